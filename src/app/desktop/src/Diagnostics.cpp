// The window's text files (the one way an export is written) and the diagnostics export with its
// two questions and the preview.

#include "UiSteps.h"
#include "VKZ/UpdateManager/Desktop/FilePicker.h"
#include "VKZ/UpdateManager/Desktop/MainWindow.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Platform/FileSystem.h"
#include "VKZ/UpdateManager/Core/StateStore.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

#include <filesystem>
#include <optional>

namespace VKZ::UpdateManager {

namespace Runtime = Lumapak::Core::Runtime;

namespace {

// Written beside the chosen file and renamed over it, so a failure while writing leaves the earlier
// file whole. The bytes are the text as given: UTF-8, no byte-order mark, line ends unchanged. The
// file is readable as any file the user saves (an existing one keeps its permissions).
void WriteChosenFile(const std::filesystem::path& file, const std::string& text) {
    if (const auto error =
            Lumapak::Platform::WriteFileAtomically(file, text, Lumapak::Platform::FileReaders::Everyone)) {
        throw Lumapak::Core::FileError("Die Datei kann nicht gespeichert werden (" + error.message() + ")", file);
    }
}

} // namespace

Runtime::Task<void> MainWindow::SaveTextAsync(std::string_view suggestedName, std::string text) {
    auto chosen = Files().PickSaveFile(*this, "Export speichern", suggestedName);
    return Ui::Then(chosen, this, [text = std::move(text)](const auto& fileTask) {
        const std::optional<std::filesystem::path>& file = fileTask.Get();
        if (!file) {
            return Runtime::CompletedTask();
        }
        // Off the UI thread: a slow disk never blocks the window.
        return Runtime::Run([file = *file, text] { WriteChosenFile(file, text); });
    });
}

Runtime::Task<void> MainWindow::DiagnosticsAsync() {
    // Declining a question only leaves its part out; the export goes on to the preview.
    auto history =
        ConfirmAsync("Diagnoseauswahl", "Paketverlauf und Operationsprotokolle in den Diagnoseexport aufnehmen?", true);
    return Ui::Then(history, this, [this](const auto& includeHistoryTask) {
        bool includeHistory = includeHistoryTask.Get();
        auto log = ConfirmAsync("Diagnoseauswahl", "Sitzungsprotokoll in den Diagnoseexport aufnehmen?", true);
        return Ui::Then(log, this, [this, includeHistory](const auto& includeLogTask) {
            bool includeLog = includeLogTask.Get();
            auto text = Core::StateStore::DiagnosticPreview(*Workspace().State(), includeHistory, includeLog);
            auto reviewed = ConfirmAsync("Diagnosevorschau – vor dem Speichern prüfen", text, true);
            return Ui::Then(reviewed, this, [this, text](const auto& saveTask) {
                bool save = saveTask.Get();
                return save ? SaveTextAsync("VKZ-Diagnose.txt", text) : Runtime::CompletedTask();
            });
        });
    });
}

} // namespace VKZ::UpdateManager
