// The ignored updates store over any stored text, through the settings front on a configuration
// folder of the input's own. The first byte picks the mode: the rest is the whole
// IgnoredPackageUpdates file (a user may edit it), or one entry's value. Nothing raises, "*"
// ignores every version, a value ignores its own text, a pause of a future day ignores every
// version and stays, and an expired pause is removed by the check.

#include "FuzzSupport.h"

#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/SettingsEngine/SettingsStore.h"
#include "Lumapak/PackageEngine/IgnoredUpdates/IgnoredUpdatesDatabase.h"

#include <chrono>
#include <filesystem>

using Lumapak::Core::Runtime::ManualClock;
using Lumapak::Core::Runtime::ScopedClockOverride;
using Lumapak::Core::SettingsEngine::ScopedSettingsStoreOverride;
using Lumapak::Core::SettingsEngine::Settings;
using Lumapak::Core::SettingsEngine::SettingsStore;
using Lumapak::PackageEngine::IgnoredUpdates::IgnoredUpdatesDatabase;
namespace chrono = std::chrono;

namespace {

constexpr auto Key = Settings::K::IgnoredPackageUpdates;

bool HasEntry(std::string_view storageKey) {
    const auto stored = Settings::getDictionary(Key);
    return stored && stored->find(storageKey) != stored->end();
}

void CheckValue(const std::string& storageKey, const std::string& value, chrono::local_days today) {
    const auto pauseEnd = IgnoredUpdatesDatabase::ParsePauseEnd(value);
    const bool paused = pauseEnd && *pauseEnd > today;
    const bool ignoresOther = IgnoredUpdatesDatabase::HasUpdatesIgnored(storageKey, "\x01not-a-version");
    VKZ_FUZZ_CHECK(ignoresOther == (value == "*" || paused || value == "\x01not-a-version"), value);
    VKZ_FUZZ_CHECK(HasEntry(storageKey) == (!pauseEnd || paused), value);
    if (HasEntry(storageKey)) {
        VKZ_FUZZ_CHECK(IgnoredUpdatesDatabase::HasUpdatesIgnored(storageKey, value), value);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VkzFuzz::ByteReader in(data, size);
    const bool wholeFile = in.Bool();
    const std::string content = in.Rest();
    const auto& folder = VkzFuzz::FreshFolder();
    SettingsStore store(folder);
    ScopedSettingsStoreOverride useStore(store);
    // Noon of 2026-06-15, local time two hours ahead of UTC.
    const auto noon = chrono::sys_days(chrono::year(2026) / chrono::June / 15) + chrono::hours(12);
    ManualClock clock(noon, chrono::minutes(120));
    ScopedClockOverride useClock(clock);
    const auto today = chrono::local_days(chrono::year(2026) / chrono::June / 15);

    if (wholeFile) {
        VkzFuzz::WriteBytes(store.PathOf(Settings::ResolveKey(Key) + ".json"), content);
        const auto stored = Settings::getDictionary(Key);
        if (stored) {
            for (const auto& [storageKey, value] : *stored) {
                CheckValue(storageKey, value, today);
            }
        }
        VKZ_FUZZ_CHECK(!IgnoredUpdatesDatabase::HasUpdatesIgnored("vkz1-missing", "1.0"), "a missing entry");
    } else {
        Settings::SetDictionaryItem(Key, "vkz1-fuzz", content);
        CheckValue("vkz1-fuzz", content, today);
        IgnoredUpdatesDatabase::Remove("vkz1-fuzz");
        VKZ_FUZZ_CHECK(!HasEntry("vkz1-fuzz"), "a removed entry");
    }
    return 0;
}
