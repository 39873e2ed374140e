// "Softwareprofile": the installed inventory exported as a profile file, and a profile file imported
// as an installation plan: each of its environments mapped by the user to a detected target, every
// entry resolved to a target and an exact version, the whole plan confirmed before the first run.

#include "UiSteps.h"

#include "UiText.h"
#include "VKZ/UpdateManager/Core/StateStore.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"
#include "VKZ/UpdateManager/Desktop/FilePicker.h"
#include "VKZ/UpdateManager/Desktop/MainWindow.h"
#include "VKZ/UpdateManager/Desktop/PageParts.h"
#include "VKZ/UpdateManager/Desktop/Widgets.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Managers/ManagerStatus.h"
#include "Lumapak/Platform/FileSystem.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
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

Runtime::Task<void> ExportAsync(MainWindow& window, std::string name) {
    const auto installed = window.Workspace().Installed();
    // Exporting validates the text, so an empty or blank name is refused here.
    auto text = Core::StateStore::ExportProfile(ProfilePlanner::FromInventory(std::move(name), *installed));
    return window.SaveTextAsync(SuggestedFileName, std::move(text));
}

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
Runtime::Task<void> RunFrom(MainWindow& window, std::shared_ptr<const std::vector<ProfilePlanEntry>> plan,
                            std::size_t index) {
    if (index == plan->size()) {
        return window.Workspace().ScanAsync(window.ShutdownToken(), false);
    }
    const auto& entry = (*plan)[index];
    auto options = entry.Options ? std::optional<InstallOptions>(*entry.Options) : std::nullopt;
    auto run = window.Workspace().RunAsync(entry.Target, OperationType::Install, std::move(options), false);
    return Ui::Then(run, &window, [&window, plan, index](const auto& prior) {
        static_cast<void>(prior.Get());
        return RunFrom(window, plan, index + 1);
    });
}

std::string PlanText(const std::vector<ProfilePlanEntry>& plan) {
    std::vector<std::string> parts;
    parts.reserve(plan.size());
    for (const auto& entry : plan) {
        parts.push_back(PageParts::DescribePlan(entry.Target, OperationType::Install,
                                                entry.Options ? *entry.Options : InstallOptions()));
    }
    return Lumapak::Core::Text::Join(parts, "\n\n");
}

Runtime::Task<void> ImportAsync(MainWindow& window) {
    auto picked = window.Files().PickOpenFile(window, "VKZ-Softwareprofil öffnen", "");
    return Ui::Then(picked, &window, [&window](const auto& fileTask) {
        const std::optional<std::filesystem::path>& file = fileTask.Get();
        if (!file || file->empty()) {
            return Runtime::CompletedTask();
        }
        auto read = Runtime::Run([file = *file] { return ReadProfile(file); });
        return Ui::Then(read, &window, [&window](const auto& importedTask) {
            const SoftwareProfile& imported = importedTask.Get();
            auto profile = std::make_shared<const SoftwareProfile>(imported);
            auto mapped = window.MapProfileAsync(*profile);
            return Ui::Then(mapped, &window, [&window, profile](const auto& mappingTask) {
                const std::optional<Mapping>& mapping = mappingTask.Get();
                if (!mapping) {
                    return Runtime::CompletedTask();
                }
                auto& workspace = window.Workspace();
                const auto token = window.ShutdownToken();
                ProfilePlanner::CandidateFinder finder = [&workspace, token](std::string id, std::string managerId) {
                    return workspace.SearchAsync(std::move(id), std::move(managerId), token);
                };
                auto built = ProfilePlanner::BuildAsync(*profile, std::move(finder), *mapping, token);
                return Ui::Then(built, &window, [&window, profile](const auto& entriesTask) {
                    const std::vector<ProfilePlanEntry>& entries = entriesTask.Get();
                    auto plan = std::make_shared<const std::vector<ProfilePlanEntry>>(entries);
                    auto confirmed = window.ConfirmAsync(profile->Name, PlanText(*plan), true);
                    return Ui::Then(confirmed, &window, [&window, plan](const auto& confirmTask) {
                        bool confirm = confirmTask.Get();
                        return confirm ? RunFrom(window, plan, 0) : Runtime::CompletedTask();
                    });
                });
            });
        });
    });
}

// Whether the manager can install the package as the profile asks: without a scope anywhere; with
// one where the manager lets the scope be chosen, else only in the scope it runs in.
bool Fits(const Lumapak::PackageEngine::Interfaces::IPackageManager& manager, const ProfilePackage& package) {
    if (package.Scope.empty()) {
        return true;
    }
    if (PageParts::ChoosesScope(manager)) {
        return true;
    }
    return manager.ExecutionContext().Scope().value_or(std::string()) == package.Scope;
}

struct EnvironmentGroup {
    std::string Key;
    std::vector<const ProfilePackage*> Packages;
};

std::vector<EnvironmentGroup> GroupByEnvironment(const SoftwareProfile& profile) {
    std::vector<EnvironmentGroup> groups;
    for (const auto& package : profile.Packages) {
        auto key = ProfilePlanner::MappingKey(package);
        auto group =
            std::find_if(groups.begin(), groups.end(), [&](const EnvironmentGroup& known) { return known.Key == key; });
        if (group == groups.end()) {
            groups.push_back({std::move(key), {}});
            group = std::prev(groups.end());
        }
        group->Packages.push_back(&package);
    }
    return groups;
}

} // namespace

void MainWindow::Profiles(QVBoxLayout& host) {
    host.addWidget(
        TextCard("Softwareprofile",
                 "Profile enthalten Paket-IDs, Quellen und Zielversionen. Zugangsdaten und lokale "
                 "Interpreterpfade werden nicht exportiert. Vor jeder Installation wird ein Plan angezeigt."));
    auto* name = new QLineEdit(QStringLiteral("VKZ Standard-PC"));
    name->setPlaceholderText(Ui::Text("Profilname"));
    host.addWidget(name);
    host.addWidget(Button("Installierten Bestand als Profil exportieren", [this, name] {
        RunUiTask([this, text = name->text().toStdString()] { return ExportAsync(*this, text); });
    }));
    host.addWidget(Button("Profil importieren und Installationsplan prüfen",
                          [this] { RunUiTask([this] { return ImportAsync(*this); }); }));
}

Runtime::Task<std::optional<Mapping>> MainWindow::MapProfileAsync(const SoftwareProfile& profile) {
    // A refusal before the form shows ends the task as a later one would.
    auto show = [this, &profile]() -> Runtime::Task<std::optional<Mapping>> {
        const auto managers = workspace_.Managers();
        auto form = std::make_unique<QWidget>();
        auto* stack = new QVBoxLayout(form.get());
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(12);
        stack->addWidget(Label("Ordne jede Profilumgebung einem erkannten Ziel auf diesem PC zu. Der vollständige Plan "
                               "wird vor der ersten Installation geprüft.",
                               14));

        struct Choice {
            std::string Key;
            std::vector<ProfilePlanner::ManagerPtr> Candidates;
            int Selected = -1;
        };
        auto choices = std::make_shared<std::vector<Choice>>();
        const auto groups = GroupByEnvironment(profile);
        choices->reserve(groups.size());
        for (const auto& group : groups) {
            const ProfilePackage& reference = *group.Packages.front();
            Choice choice{group.Key, {}, -1};
            std::vector<std::string> items;
            for (const auto& state : managers) {
                const auto& manager = *state.Manager;
                if (manager.Id() != reference.ManagerId || !manager.IsReady() ||
                    !std::all_of(group.Packages.begin(), group.Packages.end(),
                                 [&](const ProfilePackage* package) { return Fits(manager, *package); })) {
                    continue;
                }
                const auto status = manager.Status();
                items.push_back(state.Environment + " · " + (status ? status->ExecutablePath : std::string()));
                choice.Candidates.push_back(state.Manager);
            }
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
            QObject::connect(box, &QComboBox::currentIndexChanged, box,
                             [choices, index](int selected) { (*choices)[index].Selected = selected; });
            stack->addWidget(box);
            choices->push_back(std::move(choice));
        }
        // A stack keeps its items at their own height; the dialog's spare height stays below them.
        stack->addStretch(1);

        auto result = std::make_shared<Runtime::TaskCompletionSource<std::optional<Mapping>>>();
        Ui::Then(ShowPlanDialogAsync("Profilumgebungen zuordnen", form.release()), this,
                 [result, choices](const Runtime::Task<bool>& shown) {
                     if (shown.IsFaulted() || shown.IsCanceled() || !shown.Get()) {
                         result->TrySetResult(std::optional<Mapping>());
                         return;
                     }
                     Mapping mapping;
                     for (const auto& choice : *choices) {
                         if (choice.Selected < 0 ||
                             static_cast<std::size_t>(choice.Selected) >= choice.Candidates.size()) {
                             result->TrySetException(std::make_exception_ptr(Lumapak::Core::InvalidDataError(
                                 "Bitte für jede Profilumgebung ein konkretes Ziel auswählen.")));
                             return;
                         }
                         mapping.emplace(choice.Key, choice.Candidates[static_cast<std::size_t>(choice.Selected)]);
                     }
                     result->TrySetResult(std::optional<Mapping>(std::move(mapping)));
                 });
        return result->GetTask();
    };
    try {
        return show();
    } catch (...) {
        return Runtime::FromException<std::optional<Mapping>>(std::current_exception());
    }
}

} // namespace VKZ::UpdateManager
