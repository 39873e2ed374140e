// Opening the diagnostics preview of a full history (500 entries with a 4 KB log each, about two
// megabytes) in the window's message dialog, up to its first painted frame, against the floor of the
// same dialog with a one-line question, in the same run (offscreen). Each iteration opens both; the
// manual time is the preview's, the counter "ratio" is the preview's time over the floor's and
// "floor_ms" the floor's time. The goal: the preview under 200 ms.

#include "DesktopBench.h"
#include "VKZ/UpdateManager/Core/StateStore.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"
#include "VKZ/UpdateManager/Desktop/MainWindow.h"

#include "FloorRatio.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>

#include <chrono>
#include <filesystem>
#include <string>

namespace {

using VKZ::UpdateManager::MainWindow;
namespace Core = VKZ::UpdateManager::Core;

// The seconds from asking for the dialog to its first painted frame; the dialog is closed after.
double OpenTimed(MainWindow& window, const std::string& message) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = window.ConfirmAsync("Diagnosevorschau – vor dem Speichern prüfen", message, true);
    QDialog* dialog = nullptr;
    while (dialog == nullptr) {
        QApplication::processEvents();
        for (QDialog* candidate : window.findChildren<QDialog*>()) {
            if (candidate->isVisible()) {
                dialog = candidate;
            }
        }
    }
    benchmark::DoNotOptimize(dialog->grab());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    dialog->reject();
    while (!answer.IsCompleted()) {
        QApplication::processEvents();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    return seconds;
}

void BM_FullHistoryPreviewOpensAgainstAQuestion(benchmark::State& state) {
    DesktopBench::Application();
    const auto folder = std::filesystem::temp_directory_path() / "desktop-bench-message-dialog";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    {
        Core::VkzWorkspace workspace(folder);
        {
            const auto locked = workspace.State()->Lock();
            for (int i = 0; i < 500; ++i) {
                Core::HistoryEntry entry;
                entry.PackageId = "Vendor.Package" + std::to_string(i);
                entry.ManagerId = "winget";
                entry.Operation = "Update";
                entry.Status = "Erfolgreich";
                for (int line = 0; entry.Log.size() < 4096; ++line) {
                    entry.Log += "Zeile " + std::to_string(line) + " des Updates von " + entry.PackageId +
                                 " mit etwas Ausgabe des Managers\r\n";
                }
                locked->History.push_back(std::move(entry));
            }
        }
        const std::string preview = Core::StateStore::DiagnosticPreview(*workspace.State(), true, true);
        MainWindow window(workspace, {});
        window.show();
        QApplication::processEvents();
        VkzBench::FloorRatio ratio;
        for (auto _ : state) {
            const double own = OpenTimed(window, preview);
            const double floor = OpenTimed(window, "Sitzungsprotokoll in den Diagnoseexport aufnehmen?");
            state.SetIterationTime(own);
            ratio.Add(own, floor);
        }
        ratio.Report(state);
        window.Quit();
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_FullHistoryPreviewOpensAgainstAQuestion)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

} // namespace
