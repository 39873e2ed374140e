// "Umgebungen": the concrete targets (Python interpreters, local .NET tool manifests) the workspace
// builds one manager each for, adding and removing them, and the re-initialisation after every
// change.

#include "UiSteps.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"
#include "VKZ/UpdateManager/Desktop/FilePicker.h"
#include "VKZ/UpdateManager/Desktop/MainWindow.h"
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

// Each chosen file is a target of its own, also one chosen twice: the pip manager's detection
// judges whether it is an interpreter at all.
Runtime::Task<void> AddInterpretersAsync(MainWindow& window) {
    return Ui::Then(window.Files().PickOpenFiles(window, "Python-Interpreter auswählen", ""), &window,
                    [&window](const auto& filesTask) {
                        const std::vector<std::filesystem::path>& files = filesTask.Get();
                        {
                            const auto state = window.Workspace().State()->Lock();
                            for (const auto& file : files) {
                                if (!file.empty()) {
                                    state->Environments.push_back({"python", file.string(), ""});
                                }
                            }
                        }
                        // Also without a choice: the user sees the targets detected afresh.
                        return window.ReinitializeAsync();
                    });
}

Runtime::Task<void> AddManifestAsync(MainWindow& window) {
    return Ui::Then(window.Files().PickOpenFile(window, "dotnet-tools.json auswählen", ""), &window,
                    [&window](const auto& manifestTask) -> Runtime::Task<void> {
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
                        if (project.filename() == ".config") {
                            project = project.parent_path();
                        }
                        {
                            const auto state = window.Workspace().State()->Lock();
                            state->Environments.push_back({"dotnet", project.string(), manifest->string()});
                        }
                        return window.ReinitializeAsync();
                    });
}

Runtime::Task<void> RemoveAsync(MainWindow& window, const EnvironmentSelection& shown) {
    {
        const auto state = window.Workspace().State()->Lock();
        auto& environments = state->Environments;
        if (const auto found = std::find(environments.begin(), environments.end(), shown);
            found != environments.end()) {
            environments.erase(found);
        }
    }
    return window.ReinitializeAsync();
}

} // namespace

void MainWindow::Environments(QVBoxLayout& host) {
    host.addWidget(TextCard("Konkrete Ziele",
                            "Python-Installationen und virtuelle Umgebungen einzeln auswählen. Lokale .NET-Tools "
                            "benötigen das konkrete dotnet-tools.json. npm verwaltet ausschließlich globale Pakete; "
                            "package.json und Lockdateien bleiben unberührt."));
    host.addWidget(Button("Python-Interpreter / venv hinzufügen",
                          [this] { RunUiTask([this] { return AddInterpretersAsync(*this); }); }));
    host.addWidget(Button("Lokales .NET-Toolmanifest hinzufügen",
                          [this] { RunUiTask([this] { return AddManifestAsync(*this); }); }));

    std::vector<EnvironmentSelection> environments;
    {
        const auto state = workspace_.State()->Lock();
        environments = state->Environments;
    }
    for (const auto& entry : environments) {
        auto* content = new QWidget;
        auto* stack = new QVBoxLayout(content);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(8);
        stack->addWidget(Label(entry.Kind + ": " + entry.Path + "\n" + entry.ManifestPath, 14, "#EFF7FC"));
        stack->addWidget(Button("Aus Verwaltung entfernen",
                                [this, entry] { RunUiTask([this, entry] { return RemoveAsync(*this, entry); }); }));
        host.addWidget(Card(content));
    }
}

Runtime::Task<void> MainWindow::ReinitializeAsync() {
    auto saved = workspace_.SaveStateAsync();
    auto initialised = Ui::Then(saved, this, [this](const auto& stored) {
        stored.Get();
        return workspace_.InitializeAsync();
    });
    auto scanned = Ui::Then(initialised, this, [this](const auto& reinitialised) {
        reinitialised.Get();
        return workspace_.ScanAsync(ShutdownToken(), false);
    });
    return Ui::Then(scanned, this, [this](const auto& rescanned) {
        rescanned.Get();
        Render();
        return Runtime::CompletedTask();
    });
}

} // namespace VKZ::UpdateManager
