/*
 * Offers two actions on software profiles: saving the installed inventory as a profile file, and
 * turning such a file into installations. The import is a chain of steps, each started when the
 * one before has ended: pick a file, read it, map its environments, build the plan, confirm it,
 * then run its entries and scan. Nothing is installed before the confirmation. Leaving the picker,
 * the mapping or the confirmation ends the chain quietly, while an error in a step fails the task
 * that the page handed to the window.
 */
#include "ProfilesPage.h"

#include "UiSteps.h"

#include "UiText.h"
#include "VKZ/UpdateManager/Core/StateStore.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"
#include "VKZ/UpdateManager/Desktop/FilePicker.h"
#include "VKZ/UpdateManager/Desktop/PageParts.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/Platform/FileSystem.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace VKZ::UpdateManager {

using namespace PageParts;

namespace Runtime = Lumapak::Core::Runtime;
using Core::ProfilePackage;
using Core::ProfilePlanEntry;
using Core::ProfilePlanner;
using Core::SoftwareProfile;
using Lumapak::PackageEngine::Enums::OperationType;
using Lumapak::PackageEngine::Packages::InstallOptions;
using Mapping = ProfilePlanner::EnvironmentMapping;

namespace {

constexpr std::string_view SuggestedFileName = "VKZ-Softwareprofil.vkzprofile.json";

// The whole text is made before the save step starts, so an error in making it means that no file
// is asked for or written.
Runtime::Task<void> ExportAsync(PageContext& window, std::string name) {
    const auto installed = window.Workspace().Installed();
    // Exporting validates the text, so an empty or blank name is refused here.
    auto text = Core::StateStore::ExportProfile(ProfilePlanner::FromInventory(std::move(name), *installed));
    return window.SaveTextAsync(SuggestedFileName, std::move(text));
}

// The bytes are read first and decoded to text afterwards, and the profile's import gets only that
// text. A file that cannot be read raises with its path and a message for the user.
SoftwareProfile ReadProfile(const std::filesystem::path& file) {
    std::string bytes;
    if (const auto error = Lumapak::Platform::ReadWholeFile(file, bytes)) {
        Lumapak::Core::ThrowFileFailure(file, error, "Das Profil kann nicht gelesen werden");
    }
    return Core::StateStore::ImportProfile(Lumapak::Core::Text::DecodeText(bytes));
}

// The plan's entries from `index` on, one after another, each run awaited before the next starts;
// a scan follows the last. A refused run ends the chain there: later entries and the scan do not
// start.
Runtime::Task<void> RunFrom(PageContext& window, std::shared_ptr<const std::vector<ProfilePlanEntry>> plan,
                            std::size_t index) {
    // The index runs one past the last entry to reach the scan: a plan of two entries calls this
    // with 0, 1 and 2, and 2 scans. An empty plan scans at once.
    if (index == plan->size()) {
        return window.Workspace().ScanAsync(window.ShutdownToken(), false);
    }
    const auto& entry = (*plan)[index];
    // The plan is shared and constant, so the run gets its own copy of the options, or none when
    // the entry has none.
    auto options = entry.Options ? std::optional<InstallOptions>(*entry.Options) : std::nullopt;
    auto run = window.Workspace().RunAsync(entry.Target, OperationType::Install, std::move(options), false);
    // The step holds the shared plan, which keeps the entries alive until the last run has ended.
    return Ui::Then(run, &window.Window(), [&window, plan, index](const auto& prior) {
        // Get is called for what it raises: a failed run throws here, before the next entry is
        // started. The value itself is not used.
        static_cast<void>(prior.Get());
        return RunFrom(window, plan, index + 1);
    });
}

// The text the user confirms, one paragraph per entry in the order in which they will run, with a
// blank line between them. An entry without options is described with default ones.
std::string PlanText(const std::vector<ProfilePlanEntry>& plan) {
    std::vector<std::string> parts;
    parts.reserve(plan.size());
    for (const auto& entry : plan) {
        parts.push_back(PageParts::DescribePlan(entry.Target, OperationType::Install,
                                                entry.Options ? *entry.Options : InstallOptions()));
    }
    return Lumapak::Core::Text::Join(parts, "\n\n");
}

// The steps are nested so that each can use what the earlier ones produced. Whatever outlives its
// step is held by a shared pointer or copied, because the references taken from a task's result
// are not kept for later steps.
Runtime::Task<void> ImportAsync(PageContext& window) {
    auto picked = window.Files().PickOpenFile(window.Window(), "VKZ-Softwareprofil öffnen", "");
    return Ui::Then(picked, &window.Window(), [&window](const auto& fileTask) {
        const std::optional<std::filesystem::path>& file = fileTask.Get();
        // No file means that the picker was left without a choice, which is no error.
        if (!file || file->empty()) {
            return Runtime::CompletedTask();
        }
        // The path is copied into the work, which may still run when this step and its reference
        // are gone.
        auto read = Runtime::Run([file = *file] { return ReadProfile(file); });
        return Ui::Then(read, &window.Window(), [&window](const auto& importedTask) {
            const SoftwareProfile& imported = importedTask.Get();
            // The mapping form, the planner and the confirmation's title all use the profile, so
            // it is shared among the steps that follow.
            auto profile = std::make_shared<const SoftwareProfile>(imported);
            auto mapped = window.MapProfileAsync(*profile);
            return Ui::Then(mapped, &window.Window(), [&window, profile](const auto& mappingTask) {
                const std::optional<Mapping>& mapping = mappingTask.Get();
                // The user left the form without confirming it. Missing choices do not come this
                // way; they raise from Get above.
                if (!mapping) {
                    return Runtime::CompletedTask();
                }
                auto& workspace = window.Workspace();
                const auto token = window.ShutdownToken();
                // The planner reaches the workspace only through this function. It carries the
                // shutdown token, so a search for candidates can be cancelled as the window
                // closes.
                ProfilePlanner::CandidateFinder finder = [&workspace, token](std::string id, std::string managerId) {
                    return workspace.SearchAsync(std::move(id), std::move(managerId), token);
                };
                auto built = ProfilePlanner::BuildAsync(*profile, std::move(finder), *mapping, token);
                return Ui::Then(built, &window.Window(), [&window, profile](const auto& entriesTask) {
                    const std::vector<ProfilePlanEntry>& entries = entriesTask.Get();
                    // One list serves both the text to confirm and the runs, so exactly the
                    // confirmed entries are installed, in the order shown.
                    auto plan = std::make_shared<const std::vector<ProfilePlanEntry>>(entries);
                    auto confirmed = window.ConfirmAsync(profile->Name, PlanText(*plan), true);
                    return Ui::Then(confirmed, &window.Window(), [&window, plan](const auto& confirmTask) {
                        bool confirm = confirmTask.Get();
                        return confirm ? RunFrom(window, plan, 0) : Runtime::CompletedTask();
                    });
                });
            });
        });
    });
}

} // namespace

void ProfilesPage::Build(QVBoxLayout& host) {
    host.addWidget(
        TextCard("Softwareprofile",
                 "Profile enthalten Paket-IDs, Quellen und Zielversionen. Zugangsdaten und lokale "
                 "Interpreterpfade werden nicht exportiert. Vor jeder Installation wird ein Plan angezeigt."));
    auto* name = new QLineEdit(QStringLiteral("VKZ Standard-PC"));
    name->setPlaceholderText(Ui::Text("Profilname"));
    host.addWidget(name);
    host.addWidget(Button("Installierten Bestand als Profil exportieren", [this, name] {
        // The name is read at the click and travels as a copy, so later typing in the field does
        // not change a running export.
        window_.RunUiTask([this, text = name->text().toStdString()] { return ExportAsync(window_, text); });
    }));
    host.addWidget(Button("Profil importieren und Installationsplan prüfen",
                          [this] { window_.RunUiTask([this] { return ImportAsync(window_); }); }));
}

} // namespace VKZ::UpdateManager
