// Parsing, ordering and specifier matching of Python package versions.

#include "Lumapak/Core/Versions/PythonVersion.h"
#include "Lumapak/Core/Versions/PythonVersionSpecifier.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using Lumapak::Core::Versions::PythonVersion;
using Lumapak::Core::Versions::PythonVersionSpecifier;

namespace {

// A deterministic mix of the spellings found on a package index.
std::vector<std::string> VersionTexts(std::size_t count) {
    std::mt19937 random(440);
    std::uniform_int_distribution<int> small(0, 12);
    std::uniform_int_distribution<int> kind(0, 9);
    std::vector<std::string> texts;
    texts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string t =
            std::to_string(small(random)) + "." + std::to_string(small(random)) + "." + std::to_string(small(random));
        switch (kind(random)) {
        case 0: t += "a" + std::to_string(small(random)); break;
        case 1: t += "rc" + std::to_string(small(random)); break;
        case 2: t += ".post" + std::to_string(small(random)); break;
        case 3: t += ".dev" + std::to_string(small(random)); break;
        case 4: t = "1!" + t; break;
        case 5: t += "+ubuntu." + std::to_string(small(random)); break;
        case 6: t = "v" + t + "b1.dev2"; break;
        default: break;
        }
        texts.push_back(std::move(t));
    }
    return texts;
}

std::vector<PythonVersion> ParseAll(const std::vector<std::string>& texts) {
    std::vector<PythonVersion> versions(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        PythonVersion::TryParse(texts[i], versions[i]);
    }
    return versions;
}

void BM_ParsePythonVersions(benchmark::State& state) {
    const auto texts = VersionTexts(100000);
    for (auto _ : state) {
        PythonVersion v;
        std::size_t valid = 0;
        for (const auto& t : texts) {
            valid += PythonVersion::TryParse(t, v) ? 1 : 0;
        }
        benchmark::DoNotOptimize(valid);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * texts.size()));
}
BENCHMARK(BM_ParsePythonVersions)->Unit(benchmark::kMillisecond);

void BM_ComparePythonVersions(benchmark::State& state) {
    const auto versions = ParseAll(VersionTexts(100000));
    for (auto _ : state) {
        int sum = 0;
        for (std::size_t i = 0; i < versions.size(); ++i) {
            sum += versions[i].CompareTo(versions[(i + 1) % versions.size()]) < 0 ? 1 : 0;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * versions.size()));
}
BENCHMARK(BM_ComparePythonVersions)->Unit(benchmark::kMillisecond);

void BM_SortPythonVersions(benchmark::State& state) {
    // Sorts pointers, so the figure is the ordering and not the moving of values.
    const auto versions = ParseAll(VersionTexts(100000));
    std::vector<const PythonVersion*> order(versions.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < versions.size(); ++i) {
            order[i] = &versions[i];
        }
        std::sort(order.begin(), order.end(), [](const PythonVersion* a, const PythonVersion* b) { return *a < *b; });
        benchmark::DoNotOptimize(order.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * versions.size()));
}
BENCHMARK(BM_SortPythonVersions)->Unit(benchmark::kMillisecond);

void BM_MatchFiveClauseSpecifier(benchmark::State& state) {
    PythonVersionSpecifier specifier;
    PythonVersionSpecifier::TryParse(">=1.2, !=3.*, <11.0, ~=1.4, !=1.7.2", specifier);
    // Versions that pass the first clauses reach the later ones.
    std::vector<std::string> texts = VersionTexts(10000);
    const auto versions = ParseAll(texts);
    for (auto _ : state) {
        std::size_t satisfied = 0;
        for (const auto& v : versions) {
            satisfied += specifier.IsSatisfiedBy(v) ? 1 : 0;
        }
        benchmark::DoNotOptimize(satisfied);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * versions.size()));
}
BENCHMARK(BM_MatchFiveClauseSpecifier)->Unit(benchmark::kMicrosecond);

} // namespace
