#include "Lumapak/PackageEngine/IgnoredUpdates/IgnoredUpdatesDatabase.h"
#include "Lumapak/Core/Logging/LogSink.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/SettingsEngine/SettingsStore.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using Lumapak::Core::Logging::LogSink;
using Lumapak::Core::Logging::ScopedLogSinkOverride;
using Lumapak::Core::Runtime::ManualClock;
using Lumapak::Core::Runtime::ScopedClockOverride;
using Lumapak::Core::SettingsEngine::ScopedSettingsStoreOverride;
using Lumapak::Core::SettingsEngine::Settings;
using Lumapak::Core::SettingsEngine::SettingsDictionary;
using Lumapak::Core::SettingsEngine::SettingsStore;
using Lumapak::PackageEngine::IgnoredUpdates::IgnoredUpdatesDatabase;
using namespace std::chrono;

constexpr auto Key = Settings::K::IgnoredPackageUpdates;

// 2026-06-15 12:00 UTC, local time as the test's offset makes it.
Lumapak::Core::Runtime::UtcTime Noon() { return sys_days(2026y / June / 15) + 12h; }

class IgnoredUpdatesDatabaseTest : public ::testing::Test {
protected:
    void Store(SettingsDictionary<std::string> entries) { Settings::SetDictionary(Key, entries); }
    std::optional<std::string> Entry(std::string_view key) {
        const auto stored = Settings::getDictionary(Key);
        if (!stored || stored->find(key) == stored->end()) {
            return std::nullopt;
        }
        return stored->find(key)->second;
    }
    std::vector<std::string> Lines(int severity) const {
        std::vector<std::string> lines;
        for (const auto& entry : sink.Entries()) {
            if (entry.Severity == severity) {
                lines.push_back(entry.Content);
            }
        }
        return lines;
    }

    VkzTest::TempDir folder;
    SettingsStore store{folder.Path()};
    ScopedSettingsStoreOverride useStore{store};
    LogSink sink;
    ScopedLogSinkOverride useSink{sink};
    ManualClock clock{Noon()};
    ScopedClockOverride useClock{clock};
};

TEST_F(IgnoredUpdatesDatabaseTest, ValuesIgnoreEveryUpdateOneVersionOrUntilADay) {
    struct Case {
        const char* value;
        const char* version;
        bool ignored;
        bool entryStays;
    };
    const Case cases[] = {
        {"*", "1.2.3", true, true},
        {"*", "", true, true},
        {"1.2.3", "1.2.3", true, true},
        {"1.2.3", "1.2.4", false, true},
        {"1.2.3", " 1.2.3", false, true},
        {"1.2.3", "1.2.3.0", false, true},
        {"<2099-01-01", "9.9", true, true},
        {"<9999-12-31", "9.9", true, true},
        {"<0001-01-01", "9.9", false, false},
        {"<2026-06-16", "9.9", true, true},
        // The pause ends at the start of its day: at noon of that day it is over and removed.
        {"<2026-06-15", "9.9", false, false},
        {"<2000-01-01", "9.9", false, false},
        // An expired pause is then read as a version text, which no real version equals.
        {"<2000-01-01", "<2000-01-01", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " / " + c.version);
        Store({{"vkz1-A", c.value}, {"vkz1-B", "*"}});
        EXPECT_EQ(IgnoredUpdatesDatabase::HasUpdatesIgnored("vkz1-A", c.version), c.ignored);
        EXPECT_EQ(Entry("vkz1-A").has_value(), c.entryStays);
        EXPECT_EQ(Entry("vkz1-B"), "*");
    }
}

TEST_F(IgnoredUpdatesDatabaseTest, PauseEndsAtTheStartOfTheLocalDay) {
    // 23:30 UTC is already the next day at UTC+1.
    ManualClock lateEvening(sys_days(2026y / June / 15) + 23h + 30min, minutes(60));
    ScopedClockOverride useLate(lateEvening);
    Store({{"vkz1-A", "<2026-06-16"}, {"vkz1-B", "<2026-06-17"}});
    EXPECT_FALSE(IgnoredUpdatesDatabase::HasUpdatesIgnored("vkz1-A", "2.0"));
    EXPECT_FALSE(Entry("vkz1-A").has_value());
    EXPECT_TRUE(IgnoredUpdatesDatabase::HasUpdatesIgnored("vkz1-B", "2.0"));
}

TEST_F(IgnoredUpdatesDatabaseTest, MalformedPauseIsLoggedAndJudgedAsAVersionText) {
    for (const char* value : {"<2024-13-45", "<2024-1-5", "<2024-01-01 ", "<", "<2024-02-30", "<+024-01-01"}) {
        SCOPED_TRACE(value);
        const auto before = Lines(4).size();
        Store({{"vkz1-A", value}});
        EXPECT_FALSE(IgnoredUpdatesDatabase::HasUpdatesIgnored("vkz1-A", "1.0"));
        EXPECT_TRUE(IgnoredUpdatesDatabase::HasUpdatesIgnored("vkz1-A", value));
        EXPECT_EQ(Entry("vkz1-A"), value);
        const auto errors = Lines(4);
        // Two lines per check: the sentence, then the parse error.
        ASSERT_EQ(errors.size(), before + 4);
        EXPECT_EQ(errors[before], std::string("Couldn't parse update ignoration ") + value + ":");
        EXPECT_NE(errors[before + 1].find("InvalidDataError"), std::string::npos) << errors[before + 1];
    }
}

TEST_F(IgnoredUpdatesDatabaseTest, MissingEntryOrSettingIgnoresNothing) {
    EXPECT_FALSE(IgnoredUpdatesDatabase::HasUpdatesIgnored("vkz1-A", "1.0"));
    Store({{"vkz1-B", "*"}});
    EXPECT_FALSE(IgnoredUpdatesDatabase::HasUpdatesIgnored("vkz1-A", "*"));
    EXPECT_TRUE(Lines(4).empty());
}

TEST_F(IgnoredUpdatesDatabaseTest, RemoveRewritesTheFileAndWarnsForAMissingEntry) {
    Store({{"vkz1-A", "1.0"}, {"vkz1-B", "*"}});
    EXPECT_TRUE(IgnoredUpdatesDatabase::Remove("vkz1-A"));
    {
        // A store that reads the folder afresh sees the entry gone.
        SettingsStore reread(folder.Path());
        ScopedSettingsStoreOverride useReread(reread);
        const auto stored = Settings::getDictionary(Key);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->size(), 1u);
        EXPECT_EQ(stored->find("vkz1-B")->second, "*");
    }
    EXPECT_FALSE(IgnoredUpdatesDatabase::Remove("vkz1-A"));
    EXPECT_EQ(Lines(3),
              std::vector<std::string>{
                  "Attempted to remove from ignored updates a package {ignoredId=vkz1-A} that was not found there"});
}

TEST_F(IgnoredUpdatesDatabaseTest, PauseEndReadsOnlyExactDates) {
    EXPECT_EQ(IgnoredUpdatesDatabase::ParsePauseEnd("<2024-02-29"), local_days(2024y / February / 29));
    for (const char* value :
         {"2024-02-29", "<2023-02-29", "<2024-00-10", "<0000-01-01", "<2024-02-2x", "<2024/02/29"}) {
        EXPECT_FALSE(IgnoredUpdatesDatabase::ParsePauseEnd(value).has_value()) << value;
    }
}

} // namespace
