// One package action from a page: the options form, the confirmation of the plan, the run through
// the workspace and the scan after it.

#include "UiSteps.h"
#include "VKZ/UpdateManager/Desktop/MainWindow.h"
#include "VKZ/UpdateManager/Desktop/PageParts.h"

#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

#include <optional>
#include <utility>

namespace VKZ::UpdateManager {

using namespace PageParts;

namespace Runtime = Lumapak::Core::Runtime;
using Lumapak::PackageEngine::Enums::OperationType;

Runtime::Task<void> MainWindow::RunPackageAsync(Core::InventoryRow row, OperationType action) {
    return Ui::Then(PlanPackageAsync(row, action), this,
                    [this, action](const Runtime::Task<std::optional<Core::RetryPlan>>& planned) {
                        auto plan = planned.Get();
                        if (!plan) {
                            return Runtime::CompletedTask();
                        }
                        auto confirmed = ConfirmAsync("Paketaktion bestätigen",
                                                      DescribePlan(plan->Target, action, *plan->Options), true);
                        return Ui::Then(confirmed, this, [this, action, plan](const Runtime::Task<bool>& answer) {
                            if (!answer.Get()) {
                                return Runtime::CompletedTask();
                            }
                            auto run = workspace_.RunAsync(plan->Target, action, *plan->Options, false);
                            // The run's own failures are in its history entry; only a refusal ends the
                            // action here, and then no scan follows.
                            return Ui::Then(run, this, [this](const Runtime::Task<Core::HistoryEntry>& ran) {
                                static_cast<void>(ran.Get());
                                return workspace_.ScanAsync(ShutdownToken(), false);
                            });
                        });
                    });
}

} // namespace VKZ::UpdateManager
