// A render of "Verlauf" with a full history (500 entries, each with a target, so every card has both
// buttons) after one more action ended (a new entry first, the oldest gone), as the window renders
// after every change of the workspace, up to its layout; against the floor of a render of the same
// page with one entry, in the same run (offscreen). Each iteration renders both; the manual time is
// the full page's, the counter "ratio" is its time over the floor's and "floor_ms" the floor's time.
// The goal: under 150 ms. The page's first render of a full history (on navigating to it) is
// measured beside it ("first_ms").

#include "DesktopBench.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"
#include "VKZ/UpdateManager/Desktop/MainWindow.h"

#include "Lumapak/Core/Text/Guid.h"

#include "FloorRatio.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using VKZ::UpdateManager::MainWindow;
namespace Core = VKZ::UpdateManager::Core;

Core::HistoryEntry Entry(int i) {
    Core::HistoryEntry entry;
    entry.Id = Lumapak::Core::Text::Guid::NewGuid();
    entry.PackageId = "Vendor.Package" + std::to_string(i);
    entry.ManagerId = "winget";
    entry.Operation = "Update";
    entry.Status = i % 7 == 0 ? "Fehlgeschlagen" : "Erfolgreich";
    entry.InstalledVersion = "1.2." + std::to_string(i);
    entry.TargetVersion = "1.3." + std::to_string(i);
    entry.Log = "Protokoll von " + entry.PackageId;
    entry.Target = Core::HistoryTarget{};
    return entry;
}

std::vector<Core::HistoryEntry> Entries(int count) {
    std::vector<Core::HistoryEntry> entries;
    for (int i = 0; i < count; ++i) {
        entries.push_back(Entry(i));
    }
    return entries;
}

void Settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

// The seconds of one render of the page over `entries` and the layout and deletions the event loop
// does after it.
double RenderTimed(Core::VkzWorkspace& workspace, MainWindow& window, const std::vector<Core::HistoryEntry>& entries) {
    workspace.State()->Lock()->History = entries;
    const auto start = std::chrono::steady_clock::now();
    window.Render();
    Settle();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_FullHistoryRenderAfterAChangeAgainstOneEntry(benchmark::State& state) {
    DesktopBench::Application();
    const auto folder = std::filesystem::temp_directory_path() / "desktop-bench-history";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    {
        Core::VkzWorkspace workspace(folder);
        auto full = Entries(500);
        const auto one = Entries(1);
        MainWindow window(workspace, {});
        window.RegisterPages();
        window.show();
        window.Navigate("Verlauf");
        Settle();
        VkzBench::FloorRatio ratio;
        double firsts = 0;
        int next = 500;
        for (auto _ : state) {
            workspace.State()->Lock()->History = full;
            window.Navigate("Übersicht");
            Settle();
            const auto first = std::chrono::steady_clock::now();
            window.Navigate("Verlauf");
            Settle();
            firsts += std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();

            full.erase(full.begin());
            full.push_back(Entry(next++));
            const double own = RenderTimed(workspace, window, full);
            RenderTimed(workspace, window, one);
            const double floor = RenderTimed(workspace, window, one);
            state.SetIterationTime(own);
            ratio.Add(own, floor);
        }
        ratio.Report(state);
        state.counters["first_ms"] = benchmark::Counter(firsts * 1000, benchmark::Counter::kAvgIterations);
        window.Quit();
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_FullHistoryRenderAfterAChangeAgainstOneEntry)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

} // namespace
