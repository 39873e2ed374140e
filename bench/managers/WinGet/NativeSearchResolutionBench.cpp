// The COM search's match resolution over 10,000 raw matches (2,500 distinct identifiers, each found
// four times), each property read costing a cross-process call (here a 20 µs sleep), on 8 workers,
// against the floor of the same reads on 8 threads with a static partition and no claim map. The
// ratio of the two medians is what the resolver costs above the reads; the goal is at most 1.15.
//
//   managers_bench --benchmark_filter=NativeSearchResolution --benchmark_repetitions=10
//       --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true

#include "Lumapak/PackageEngine/WinGet/NativeSearchMatches.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Lumapak::PackageEngine::WinGet::NativeSearchMatches;
using Lumapak::PackageEngine::WinGet::NativeSearchResult;

constexpr int kMatches = 10'000;
constexpr int kDistinct = 2'500;
constexpr int kWorkers = 8;
constexpr auto kReadLatency = std::chrono::microseconds(20);

struct RemoteMatch {
    std::string id;
    std::string name;
    std::string version;
};

std::string Read(const std::string& property) {
    std::this_thread::sleep_for(kReadLatency);
    return property;
}

const std::vector<std::pair<std::string, RemoteMatch>>& Items() {
    static const auto items = [] {
        std::vector<std::pair<std::string, RemoteMatch>> built;
        for (int i = 0; i < kMatches; ++i) {
            const std::string id = "Vendor.Package" + std::to_string(i % kDistinct);
            built.push_back({"winget", {id, "Package " + id, "1.0"}});
        }
        return built;
    }();
    return items;
}

void NativeSearchResolution(benchmark::State& state) {
    const auto& items = Items();
    for (auto _ : state) {
        auto resolution = NativeSearchMatches::ResolveSearchMatches<RemoteMatch>(
            items, [](const RemoteMatch& match) { return Read(match.id); },
            [](const RemoteMatch& match) {
                return NativeSearchResult{Read(match.name), Read(match.version)};
            },
            kWorkers);
        benchmark::DoNotOptimize(resolution);
    }
}

// The same reads: every identifier, and name and version of each identifier's first match, on 8
// threads that each take one fixed slice.
void NativeSearchResolutionFloor(benchmark::State& state) {
    const auto& items = Items();
    for (auto _ : state) {
        std::vector<std::string> ids(items.size());
        std::vector<NativeSearchResult> results(items.size());
        std::vector<std::thread> threads;
        for (int t = 0; t < kWorkers; ++t) {
            threads.emplace_back([&, t] {
                for (std::size_t i = static_cast<std::size_t>(t); i < items.size(); i += kWorkers) {
                    ids[i] = Read(items[i].second.id);
                    if (i < static_cast<std::size_t>(kDistinct)) {
                        results[i] = {Read(items[i].second.name), Read(items[i].second.version)};
                    }
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        benchmark::DoNotOptimize(results);
    }
}

} // namespace

BENCHMARK(NativeSearchResolution)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(NativeSearchResolutionFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
