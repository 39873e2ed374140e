/*
 * Shows the selected environments as cards and lets the user add or remove them. The add buttons
 * append what the file picker returns, and a card's button erases its entry. Each change is made
 * in the workspace's state under its lock, which is released before ReinitializeAsync carries the
 * change through to a new scan and a fresh page. Errors thrown on the way end the task and reach
 * RunUiTask.
 */
#include "EnvironmentsPage.h"

#include "UiSteps.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"
#include "VKZ/UpdateManager/Desktop/FilePicker.h"
#include "VKZ/UpdateManager/Desktop/PageParts.h"

#include "Lumapak/Core/Errors.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace VKZ::UpdateManager {

using namespace PageParts;

namespace Runtime = Lumapak::Core::Runtime;
using Core::EnvironmentSelection;

namespace {

constexpr std::string_view ManifestName = "dotnet-tools.json";

} // namespace

Runtime::Task<void> EnvironmentsPage::AddInterpretersAsync() {
    return Ui::Then(window_.Files().PickOpenFiles(window_.Window(), "Python-Interpreter auswählen", ""),
                    &window_.Window(), [this](const auto& filesTask) {
                        // Get throws when the picker failed, so nothing is added then. A cancelled
                        // dialog gives an empty list instead.
                        const std::vector<std::filesystem::path>& files = filesTask.Get();
                        {
                            // The inner block ends the lock before ReinitializeAsync is called;
                            // without it the save would start with the state still locked.
                            const auto state = window_.Workspace().State()->Lock();
                            for (const auto& file : files) {
                                if (!file.empty()) {
                                    // The third field, the manifest path, stays empty for Python.
                                    state->Environments.push_back({"python", file.string(), ""});
                                }
                            }
                        }
                        // Also without a choice: the user sees the targets detected afresh.
                        return ReinitializeAsync();
                    });
}

// Unlike the interpreters, a cancelled choice ends here without a new scan. A file of another name
// ends the task with an error before the state is touched.
Runtime::Task<void> EnvironmentsPage::AddManifestAsync() {
    return Ui::Then(window_.Files().PickOpenFile(window_.Window(), "dotnet-tools.json auswählen", ""),
                    &window_.Window(), [this](const auto& manifestTask) -> Runtime::Task<void> {
                        const std::optional<std::filesystem::path>& manifest = manifestTask.Get();
                        if (!manifest || manifest->empty()) {
                            return Runtime::CompletedTask();
                        }
                        // The tool reads exactly this name, also on file systems that ignore letter case.
                        if (manifest->filename().string() != ManifestName) {
                            throw Lumapak::Core::InvalidDataError("Bitte ein dotnet-tools.json auswählen.");
                        }
                        // A manifest in the project's ".config" folder belongs to the project folder above it.
                        auto project = manifest->parent_path();
                        // For example, /work/app/.config/dotnet-tools.json and
                        // /work/app/dotnet-tools.json both give the project /work/app.
                        if (project.filename() == ".config") {
                            project = project.parent_path();
                        }
                        {
                            const auto state = window_.Workspace().State()->Lock();
                            state->Environments.push_back({"dotnet", project.string(), manifest->string()});
                        }
                        return ReinitializeAsync();
                    });
}

// Finds the entry by value, since the list may have changed after the card was built. Of several
// equal entries only the first goes; with none left nothing is erased, but the scan still runs.
// The reference is used only before the call returns, so no continuation depends on it.
Runtime::Task<void> EnvironmentsPage::RemoveAsync(const EnvironmentSelection& shown) {
    {
        const auto state = window_.Workspace().State()->Lock();
        auto& environments = state->Environments;
        if (const auto found = std::find(environments.begin(), environments.end(), shown);
            found != environments.end()) {
            environments.erase(found);
        }
    }
    return ReinitializeAsync();
}

void EnvironmentsPage::Build(QVBoxLayout& host) {
    host.addWidget(TextCard("Konkrete Ziele",
                            "Python-Installationen und virtuelle Umgebungen einzeln auswählen. Lokale .NET-Tools "
                            "benötigen das konkrete dotnet-tools.json. npm verwaltet ausschließlich globale Pakete; "
                            "package.json und Lockdateien bleiben unberührt."));
    host.addWidget(Button("Python-Interpreter / venv hinzufügen",
                          [this] { window_.RunUiTask([this] { return AddInterpretersAsync(); }); }));
    host.addWidget(Button("Lokales .NET-Toolmanifest hinzufügen",
                          [this] { window_.RunUiTask([this] { return AddManifestAsync(); }); }));

    // Copied under the lock, so the widgets are built without holding it.
    std::vector<EnvironmentSelection> environments;
    {
        const auto state = window_.Workspace().State()->Lock();
        environments = state->Environments;
    }
    for (const auto& entry : environments) {
        auto* content = new QWidget;
        auto* stack = new QVBoxLayout(content);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(8);
        stack->addWidget(Label(entry.Kind + ": " + entry.Path + "\n" + entry.ManifestPath, 14, "#EFF7FC"));
        // The callback holds its own copy of the entry, because the local list is gone by the time
        // of a click.
        stack->addWidget(Button("Aus Verwaltung entfernen",
                                [this, entry] { window_.RunUiTask([this, entry] { return RemoveAsync(entry); }); }));
        host.addWidget(Card(content));
    }
}

Runtime::Task<void> EnvironmentsPage::ReinitializeAsync() {
    // Saved first, so the selection is kept even when the initialisation or the scan fails.
    auto saved = window_.Workspace().SaveStateAsync();
    auto initialised = Ui::Then(saved, &window_.Window(), [this](const auto& stored) {
        // The result is empty; Get is called for its error. Without it a failed save would go on
        // to the initialisation, and likewise in the two steps below.
        stored.Get();
        return window_.Workspace().InitializeAsync();
    });
    auto scanned = Ui::Then(initialised, &window_.Window(), [this](const auto& reinitialised) {
        reinitialised.Get();
        return window_.Workspace().ScanAsync(window_.ShutdownToken(), false);
    });
    return Ui::Then(scanned, &window_.Window(), [this](const auto& rescanned) {
        rescanned.Get();
        // Builds the cards anew from the state, so an added or removed entry shows only now.
        window_.Render();
        return Runtime::CompletedTask();
    });
}

} // namespace VKZ::UpdateManager
