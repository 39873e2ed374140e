#include "Lumapak/Core/Tools/Version.h"
#include "Lumapak/Core/Versions/SemanticVersion.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using Lumapak::Core::CoreTools::Version;
using Lumapak::Core::CoreTools::VersionStringToStruct;
using Lumapak::Core::Versions::SemanticVersion;
using Lumapak::Core::Versions::SemanticVersionFlavor;

namespace {

// Version texts as package managers print them.
const std::vector<std::string>& DottedTexts() {
    static const std::vector<std::string> texts = {
        "1.2.3",       "10.0.19041.1",   "2.4.1-rc1", "v3.11.4", "2023.10.05.1",
        "1.0.0.0.0.7", "124.0.6367.119", "0.9",       "5.2.1_2", "1234567890123456789012345678901234567890.1",
    };
    return texts;
}

const std::vector<std::string>& SemanticTexts() {
    static const std::vector<std::string> texts = {
        "1.2.3",         "1.0.0-alpha.1", "v2.0.0-rc.1+build.5", "4.7.2.1",
        "1.0.0-beta.11", "8.0.100",       "1.0.0-RC1",           "0.0.1-preview.3",
    };
    return texts;
}

void BM_DottedParse(benchmark::State& state) {
    const auto& texts = DottedTexts();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(VersionStringToStruct(texts[i++ % texts.size()]));
    }
}
BENCHMARK(BM_DottedParse);

void BM_DottedCompare(benchmark::State& state) {
    std::vector<Version> versions;
    for (const auto& text : DottedTexts()) {
        versions.push_back(VersionStringToStruct(text));
    }
    std::size_t i = 0;
    for (auto _ : state) {
        const Version& a = versions[i % versions.size()];
        const Version& b = versions[(i + 3) % versions.size()];
        ++i;
        benchmark::DoNotOptimize(a.CompareTo(b));
    }
}
BENCHMARK(BM_DottedCompare);

void BM_SemanticParse(benchmark::State& state) {
    const auto& texts = SemanticTexts();
    std::size_t i = 0;
    SemanticVersion result;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            SemanticVersion::TryParse(texts[i++ % texts.size()], SemanticVersionFlavor::NuGet, result));
    }
}
BENCHMARK(BM_SemanticParse);

void BM_SemanticCompare(benchmark::State& state) {
    std::vector<SemanticVersion> versions;
    for (const auto& text : SemanticTexts()) {
        SemanticVersion v;
        SemanticVersion::TryParse(text, SemanticVersionFlavor::NuGet, v);
        versions.push_back(v);
    }
    // Pairs sharing numbers, so the label comparison runs too.
    SemanticVersion alpha, beta;
    SemanticVersion::TryParse("1.0.0-alpha.beta.7", SemanticVersionFlavor::NuGet, alpha);
    SemanticVersion::TryParse("1.0.0-ALPHA.beta.11", SemanticVersionFlavor::NuGet, beta);
    versions.push_back(alpha);
    versions.push_back(beta);
    std::size_t i = 0;
    for (auto _ : state) {
        const SemanticVersion& a = versions[i % versions.size()];
        const SemanticVersion& b = versions[(i + 1) % versions.size()];
        ++i;
        benchmark::DoNotOptimize(a.CompareTo(b));
    }
}
BENCHMARK(BM_SemanticCompare);

} // namespace
