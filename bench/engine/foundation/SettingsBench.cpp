#include "Lumapak/Core/Language/LanguageEngine.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using Lumapak::Core::SettingsEngine::Settings;
using Lumapak::Core::SettingsEngine::SettingsDictionary;

namespace {

// After the first read a value is a map lookup: no disk access.
void BM_CachedBoolean(benchmark::State& state) {
    Settings::Set(Settings::K::DisableTelemetry, true);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Settings::Get(Settings::K::DisableTelemetry));
    }
}
BENCHMARK(BM_CachedBoolean);

void BM_CachedText(benchmark::State& state) {
    Settings::SetValue(Settings::K::WinGetCliToolPreference, "winget");
    for (auto _ : state) {
        benchmark::DoNotOptimize(Settings::GetValue(Settings::K::WinGetCliToolPreference));
    }
}
BENCHMARK(BM_CachedText);

// Every dictionary read hands out a copy of its own.
void BM_CachedDictionaryCopy(benchmark::State& state) {
    SettingsDictionary<std::string> entries;
    for (int i = 0; i < state.range(0); ++i) {
        entries.insert_or_assign("winget\\Package." + std::to_string(i), "1.2." + std::to_string(i));
    }
    Settings::SetDictionary(Settings::K::IgnoredPackageUpdates, entries);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Settings::getDictionary(Settings::K::IgnoredPackageUpdates));
    }
}
BENCHMARK(BM_CachedDictionaryCopy)->Arg(10)->Arg(200);

void BM_TranslateWithArguments(benchmark::State& state) {
    const Lumapak::Core::Language::LanguageEngine german("de");
    const Lumapak::Core::Language::MessageArguments arguments{{"0", std::string("Git")}, {"1", std::string("2.45.1")}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(german.Translate("{0} is being updated to version {1}", arguments));
    }
}
BENCHMARK(BM_TranslateWithArguments);

} // namespace
