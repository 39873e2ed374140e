// Save and load of a full workspace state: 500 history entries (the most the history keeps) with
// logs of some 40 lines, and 1,000 policies.

#include "VKZ/UpdateManager/Core/StateStore.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace VKZ::UpdateManager::Core;
namespace fs = std::filesystem;

// Builds one large state and times StateStore with it in both directions. Both benchmarks wrap the
// state from FullState in a WorkspaceStateMonitor: one saves it in every iteration, the other
// saves it once before its loop, so that only Load is timed. They use the same folder from
// BenchFolder, which is kept between runs, so two runs at once would work in the same place.
WorkspaceState FullState() {
    WorkspaceState state;
    std::string log;
    for (int line = 0; line < 40; ++line) {
        // The quotes outside ASCII, the angle brackets, the ampersand and the line ends are
        // characters a text format may have to encode or escape.
        log += "Installiere Paket \u00bbBeispiel\u00ab Schritt " + std::to_string(line) + " <ok> & weiter\r\n";
    }
    for (int i = 0; i < 500; ++i) {
        HistoryEntry entry;
        entry.Id = Guid::NewGuid();
        entry.Time = DateTimeOffset::Local(std::chrono::system_clock::now());
        entry.Identity = "vkz1-" + std::string(64, 'A');
        entry.PackageId = "Hersteller.Paket" + std::to_string(i);
        entry.ManagerId = "winget";
        entry.Operation = "Update";
        entry.InstalledVersion = "1.2.3";
        entry.TargetVersion = "1.2.4";
        entry.Status = "Erfolgreich verifiziert";
        entry.Log = log;
        entry.Target = HistoryTarget{"winget", InstallationContext::Default(), "", ""};
        state.AppendHistory(std::move(entry));
    }
    for (int i = 0; i < 1000; ++i) {
        // Seven digits, 1000000 to 1000999, and 57 letters make 64 characters after the prefix, as
        // in the history's identities; the keys differ, so 1,000 policies arise.
        auto& policy = state.Policies.GetOrAdd("vkz1-" + std::to_string(1'000'000 + i) + std::string(57, 'B'));
        policy.SkippedVersions.Add("2." + std::to_string(i));
        policy.AutomaticUpdates = i % 2 == 0;
    }
    return state;
}

fs::path BenchFolder() {
    auto folder = fs::temp_directory_path() / "vkz-state-bench";
    fs::create_directories(folder);
    return folder;
}

void BM_SaveFullState(benchmark::State& bench) {
    StateStore store(BenchFolder());
    auto state = std::make_shared<WorkspaceStateMonitor>(FullState());
    for (auto _ : bench) {
        // Get waits for the save to end, so that its whole time counts and no two saves overlap.
        store.SaveAsync(state).Get();
    }
    bench.SetLabel(std::to_string(fs::file_size(store.StatePath())) + " bytes");
}
BENCHMARK(BM_SaveFullState)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_LoadFullState(benchmark::State& bench) {
    StateStore store(BenchFolder());
    store.SaveAsync(std::make_shared<WorkspaceStateMonitor>(FullState())).Get();
    for (auto _ : bench) {
        benchmark::DoNotOptimize(store.Load());
    }
}
BENCHMARK(BM_LoadFullState)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
