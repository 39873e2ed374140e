// The form "Profilumgebungen zuordnen" (MainWindow::MapProfileAsync): one choice of a detected,
// ready target per environment of a profile.

#include "UiSteps.h"

#include "VKZ/UpdateManager/Core/VkzWorkspace.h"
#include "VKZ/UpdateManager/Desktop/MainWindow.h"
#include "VKZ/UpdateManager/Desktop/PageParts.h"
#include "VKZ/UpdateManager/Desktop/Widgets.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Managers/ManagerStatus.h"

#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace VKZ::UpdateManager {

using namespace PageParts;

namespace Runtime = Lumapak::Core::Runtime;
using Core::ProfilePackage;
using Core::ProfilePlanner;
using Core::SoftwareProfile;
using Mapping = ProfilePlanner::EnvironmentMapping;

namespace {

// Whether the manager can install the package as the profile asks: without a scope anywhere; with
// one where the manager lets the scope be chosen, else only in the scope it runs in.
bool Fits(const Lumapak::PackageEngine::Interfaces::IPackageManager& manager, const ProfilePackage& package) {
    if (package.Scope.empty()) {
        return true;
    }
    if (PageParts::ChoosesScope(manager)) {
        return true;
    }
    // A manager without a scope of its own counts as the empty string here. The package's scope is
    // not empty at this point, so such a manager is turned down.
    return manager.ExecutionContext().Scope().value_or(std::string()) == package.Scope;
}

// The packages of one profile that share a mapping key and so get one target together. The
// pointers lead into the profile's own list and hold only while that profile lives and its list is
// not changed.
struct EnvironmentGroup {
    std::string Key;
    std::vector<const ProfilePackage*> Packages;
};

// The groups come in the order in which their keys first appear, and that is also the order of the
// choices in the form. Packages with the keys A, B, A give two groups: A with the first and third
// package, B with the second.
std::vector<EnvironmentGroup> GroupByEnvironment(const SoftwareProfile& profile) {
    std::vector<EnvironmentGroup> groups;
    for (const auto& package : profile.Packages) {
        auto key = ProfilePlanner::MappingKey(package);
        auto group =
            std::find_if(groups.begin(), groups.end(), [&](const EnvironmentGroup& known) { return known.Key == key; });
        if (group == groups.end()) {
            groups.push_back({std::move(key), {}});
            // Adding to the vector may move its elements, so the iterator from the search is set
            // anew before it is used. A group gets its first package right below and is therefore
            // never empty.
            group = std::prev(groups.end());
        }
        group->Packages.push_back(&package);
    }
    return groups;
}

} // namespace

// Builds the form, shows it and answers through a completion source once the dialog has closed.
// The profile is read only while the form is built; what runs later works on the copied keys and
// candidates. The task gives the mapping, an empty optional when the dialog was not confirmed, or
// an error when a target is lacking or was not chosen. A profile without packages still shows the
// form, and confirming it gives an empty mapping.
Runtime::Task<std::optional<Mapping>> MainWindow::MapProfileAsync(const SoftwareProfile& profile) {
    // A refusal before the form shows ends the task as a later one would.
    auto show = [this, &profile]() -> Runtime::Task<std::optional<Mapping>> {
        const auto managers = workspace_.Managers();
        // Owned here until the dialog takes it over, so a refusal halfway through the groups
        // deletes the widgets made so far.
        auto form = std::make_unique<QWidget>();
        auto* stack = new QVBoxLayout(form.get());
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(12);
        stack->addWidget(Label("Ordne jede Profilumgebung einem erkannten Ziel auf diesem PC zu. Der vollständige Plan "
                               "wird vor der ersten Installation geprüft.",
                               14));

        // One environment's key, the managers offered for it and the index picked among them.
        // Selected indexes Candidates, and -1 means that nothing is picked yet.
        struct Choice {
            std::string Key;
            std::vector<ProfilePlanner::ManagerPtr> Candidates;
            int Selected = -1;
        };
        // Shared, because the boxes' handlers and the step after the dialog use the choices when
        // this call has long returned.
        auto choices = std::make_shared<std::vector<Choice>>();
        const auto groups = GroupByEnvironment(profile);
        choices->reserve(groups.size());
        for (const auto& group : groups) {
            // The first package stands for the whole group where the manager's id and the
            // environment's name are needed.
            const ProfilePackage& reference = *group.Packages.front();
            Choice choice{group.Key, {}, -1};
            std::vector<std::string> items;
            for (const auto& state : managers) {
                const auto& manager = *state.Manager;
                // One target has to serve the whole group. If two of its packages ask for
                // different scopes, a manager that cannot choose the scope fits one of them at
                // most and is not offered.
                if (manager.Id() != reference.ManagerId || !manager.IsReady() ||
                    !std::all_of(group.Packages.begin(), group.Packages.end(),
                                 [&](const ProfilePackage* package) { return Fits(manager, *package); })) {
                    continue;
                }
                const auto status = manager.Status();
                // The text and the candidate are added in the same pass, so the box's index is
                // also the candidate's index. A manager without a status is still offered, only
                // with an empty path.
                items.push_back(state.Environment + " · " + (status ? status->ExecutablePath : std::string()));
                choice.Candidates.push_back(state.Manager);
            }
            // One environment without a target refuses the whole profile before any dialog shows.
            // The throw ends in the catch below and reaches the caller as a failed task.
            if (choice.Candidates.empty()) {
                throw Lumapak::Core::InvalidDataError(reference.ManagerId + " / " + reference.Environment +
                                                      ": Kein geeignetes Ziel erkannt. Bitte die Umgebung zuerst "
                                                      "hinzufügen.");
            }
            stack->addWidget(
                Label(reference.ManagerId + " · " +
                          (reference.Environment.empty() ? std::string("Standardumgebung") : reference.Environment),
                      16, "#EFF7FC"));
            QComboBox* box = Widgets::PlaceholderComboBox(items, "Ziel bewusst auswählen");
            box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            // The choice is kept as it changes, so it is known once the dialog has gone.
            const std::size_t index = choices->size();
            // The handler keeps an index and not a reference, as this group's choice is added to
            // the vector only further down. With the box as the context, the connection ends when
            // the box does.
            QObject::connect(box, &QComboBox::currentIndexChanged, box,
                             [choices, index](int selected) { (*choices)[index].Selected = selected; });
            stack->addWidget(box);
            choices->push_back(std::move(choice));
        }
        // A stack keeps its items at their own height; the dialog's spare height stays below them.
        stack->addStretch(1);

        auto result = std::make_shared<Runtime::TaskCompletionSource<std::optional<Mapping>>>();
        // From here on the form belongs to the dialog. The step after it sets the result in each
        // of its branches; a branch without that would leave the caller waiting for good.
        Ui::Then(ShowPlanDialogAsync("Profilumgebungen zuordnen", form.release()), this,
                 [result, choices](const Runtime::Task<bool>& shown) {
                     // A failed or cancelled dialog counts as a declined one. The order matters:
                     // Get is reached only for a task that has a value.
                     if (shown.IsFaulted() || shown.IsCanceled() || !shown.Get()) {
                         result->TrySetResult(std::optional<Mapping>());
                         return;
                     }
                     Mapping mapping;
                     for (const auto& choice : *choices) {
                         if (choice.Selected < 0 ||
                             static_cast<std::size_t>(choice.Selected) >= choice.Candidates.size()) {
                             // The dialog is already closed here, so a missing choice fails the
                             // task instead of returning to the form. No partial mapping is handed
                             // out.
                             result->TrySetException(std::make_exception_ptr(Lumapak::Core::InvalidDataError(
                                 "Bitte für jede Profilumgebung ein konkretes Ziel auswählen.")));
                             return;
                         }
                         // Grouping made the keys unique, so emplace never meets a key that is
                         // already there.
                         mapping.emplace(choice.Key, choice.Candidates[static_cast<std::size_t>(choice.Selected)]);
                     }
                     result->TrySetResult(std::optional<Mapping>(std::move(mapping)));
                 });
        return result->GetTask();
    };
    try {
        // Callers get a task in either case and need to handle failure in one place only.
        return show();
    } catch (...) {
        return Runtime::FromException<std::optional<Mapping>>(std::current_exception());
    }
}

} // namespace VKZ::UpdateManager
