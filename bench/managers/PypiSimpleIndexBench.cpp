// The PyPI simple index as the search meets it: reading the project names from a generated index
// of about 38 MB (the announced size of the real one), reading them back from the cache file, and
// choosing the search matches among them. Each read reports its peak resident memory (the
// process's high-water mark, reset before the run) beside the input's size.

#include "Lumapak/PackageEngine/Pip/SimpleIndexNames.h"

#include "BenchSandbox.h"
#include "PeakMemory.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace Lumapak::PackageEngine::Pip;

// {"meta":{...},"projects":[{"name":"...","_last-serial":...}, ...]} grown to `bytes`.
const std::string& GeneratedIndex() {
    static const std::string index = [] {
        constexpr std::size_t kBytes = 38u << 20;
        std::string out = R"({"meta":{"_last-serial":27182818,"api-version":"1.1"},"projects":[)";
        out.reserve(kBytes + 256);
        static constexpr const char* kWords[] = {"py", "django", "flask", "data", "tools", "async", "lib", "client"};
        for (std::size_t i = 0; out.size() < kBytes; ++i) {
            if (i > 0) {
                out += ',';
            }
            out += R"({"name":")";
            out += kWords[i % 8];
            out += '-';
            out += kWords[(i / 8) % 8];
            out += '-';
            out += std::to_string(i);
            out += R"(","_last-serial":)";
            out += std::to_string(10000000 + i * 7);
            out += '}';
        }
        out += "]}";
        return out;
    }();
    return index;
}

using VkzBench::PeakMemoryMegabytes;
using VkzBench::ResetPeakMemory;

void BM_ParseSimpleIndex(benchmark::State& state) {
    const auto& index = GeneratedIndex();
    const double baseline = [] {
        ResetPeakMemory();
        return PeakMemoryMegabytes();
    }();
    std::size_t names = 0;
    for (auto _ : state) {
        auto parsed = ParseSimpleIndexProjectNames(index);
        names = parsed.size();
        benchmark::DoNotOptimize(parsed.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * index.size()));
    state.counters["names"] = static_cast<double>(names);
    state.counters["input_MB"] = static_cast<double>(index.size()) / (1 << 20);
    state.counters["peak_rss_MB"] = PeakMemoryMegabytes();
    state.counters["peak_above_input_MB"] = PeakMemoryMegabytes() - baseline;
}
BENCHMARK(BM_ParseSimpleIndex)->Unit(benchmark::kMillisecond);

void BM_ReadIndexCacheFile(benchmark::State& state) {
    const SimpleIndexCacheFile file(VkzBench::SandboxRoot() / SimpleIndexCacheFile::FileName);
    file.WriteNames(ParseSimpleIndexProjectNames(GeneratedIndex()));
    ResetPeakMemory();
    const double baseline = PeakMemoryMegabytes();
    for (auto _ : state) {
        auto names = file.ReadNames();
        benchmark::DoNotOptimize(names.data());
    }
    state.counters["peak_above_start_MB"] = PeakMemoryMegabytes() - baseline;
}
BENCHMARK(BM_ReadIndexCacheFile)->Unit(benchmark::kMillisecond);

void BM_SelectSearchMatches(benchmark::State& state) {
    static const auto names = ParseSimpleIndexProjectNames(GeneratedIndex());
    for (auto _ : state) {
        auto matches = SelectSearchMatches("Flask-Data", names);
        benchmark::DoNotOptimize(matches.data());
    }
    state.counters["names"] = static_cast<double>(names.size());
}
BENCHMARK(BM_SelectSearchMatches)->Unit(benchmark::kMillisecond);

} // namespace
