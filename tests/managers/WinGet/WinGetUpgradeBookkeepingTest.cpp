// The records that keep an update winget offers again and again from being installed over and
// over: attempt counts, the stuck threshold, the one-time suppression and the fallback version.

#include "Lumapak/PackageEngine/WinGet/WinGetUpgradeBookkeeping.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/SettingsEngine/SettingsStore.h"
#include "Lumapak/PackageEngine/Managers/ManagerProperties.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

#include "ReferenceManager.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using EngineTest::ReferenceManager;
using Lumapak::Core::SettingsEngine::ScopedSettingsStoreOverride;
using Lumapak::Core::SettingsEngine::Settings;
using Lumapak::Core::SettingsEngine::SettingsStore;
using Lumapak::PackageEngine::Packages::Package;
using Lumapak::PackageEngine::WinGet::WinGetUpgradeBookkeeping;
using Bookkeeping = WinGetUpgradeBookkeeping;

// Follows the upgrade records through the Settings dictionaries, which are keyed by package id.
// MarkUpgradeAsDone stores the version reached and, when told to count, an attempt written as the
// count, a line feed and the version. ConsumeAlreadyUpgradedSuppression then tells a listing
// whether to hide the offer: once after an upgrade, and on every call when IsStuckUpgradeLoop
// holds, that is when the count for the offered version has reached the threshold. The tests check
// the stored entries as well as the answers, so a change of the stored format shows up here.
class WinGetUpgradeBookkeepingTest : public testing::Test {
protected:
    // The id serves as the name too. Only rows built here are marked as offering an update.
    std::shared_ptr<Package> UpdateRow(const std::string& id, const std::string& installed,
                                       const std::string& offered) {
        auto row =
            std::make_shared<Package>(id, id, installed, offered, manager_->Properties().DefaultSource, manager_);
        row->SetOffersUpdate(true);
        return row;
    }
    // Passes the installed version in both places, so there is no other version an upgrade of this
    // row could be recorded with.
    std::shared_ptr<Package> InstalledRow(const std::string& id, const std::string& installed) {
        return std::make_shared<Package>(id, id, installed, installed, manager_->Properties().DefaultSource, manager_);
    }
    // No dictionary and no entry for the id both give nullopt, which keeps "nothing recorded"
    // apart from an empty record. The id is looked for first because at() throws on a missing key.
    static std::optional<std::string> Entry(Lumapak::Core::SettingsEngine::DictionaryKey<std::string> key,
                                            const std::string& id) {
        const auto dictionary = Settings::getDictionary(key);
        if (!dictionary || !dictionary->contains(id)) {
            return std::nullopt;
        }
        return dictionary->at(id);
    }

    // GoogleTest builds a new fixture object for each test, so no two tests share this manager.
    std::shared_ptr<ReferenceManager> manager_ = std::make_shared<ReferenceManager>();
};

TEST_F(WinGetUpgradeBookkeepingTest, AnInstallerThatNeverChangesItsVersionIsHiddenAfterTheThirdAttempt) {
    const auto row = UpdateRow("Vendor.Tool", "1.0", "2.0");
    std::vector<bool> hidden;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // Checked before the attempt is counted: in the third round the count is still 2, below
        // the default threshold of 3.
        EXPECT_FALSE(Bookkeeping::IsStuckUpgradeLoop(*row)) << attempt;
        Bookkeeping::MarkUpgradeAsDone(*row, true);
        EXPECT_EQ(Entry(Settings::K::WinGetUpgradeAttempts, "Vendor.Tool"), std::to_string(attempt) + "\n2.0");
        // The next scan still offers 2.0.
        hidden.push_back(Bookkeeping::ConsumeAlreadyUpgradedSuppression(*row));
        // Two calls stand for two listings after one upgrade. The first uses up the suppression
        // and the second shows the offer again, until the third attempt makes both true.
        hidden.push_back(Bookkeeping::ConsumeAlreadyUpgradedSuppression(*row));
    }
    // Each of the first two upgrades hides the update from one listing only; the third makes it stuck.
    EXPECT_EQ(hidden, (std::vector<bool>{true, false, true, false, true, true}));
    EXPECT_TRUE(Bookkeeping::IsStuckUpgradeLoop(*row));
    // The warning must be a log entry of its own with exactly this text, including the version and
    // the number of attempts.
    const auto warnings = VkzTest::LogTexts();
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "WinGet package Vendor.Tool keeps being offered as an update to 2.0 but the upgrade never "
                        "sticks after 3 attempts; suppressing it until a newer version is available"),
              warnings.end());
    // A newer offer is not stuck.
    EXPECT_FALSE(Bookkeeping::IsStuckUpgradeLoop(*UpdateRow("Vendor.Tool", "1.0", "2.1")));
}

struct AttemptsCase {
    const char* Name;
    // nullopt leaves the dictionary without an entry, which is not the same as an unreadable one.
    std::optional<std::string> Stored;
    // Kept as text because the setting holds text; the empty text leaves the default of 3.
    const char* Threshold;
    bool Stuck;
    std::string AfterAttempt; // the entry after one more attempt at 2.0
};

TEST_F(WinGetUpgradeBookkeepingTest, StoredAttemptsCountOnlyForTheVersionTheyAimedAt) {
    // The threshold " +2 " is read as 2, so two attempts are enough. "0" falls back to 3, where
    // two attempts are too few, and "-4" falls back to 3 as well, where three are enough.
    for (const auto& c : std::vector<AttemptsCase>{
             {"none yet", std::nullopt, "", false, "1\n2.0"},
             {"at the threshold", "3\n2.0", "", true, "4\n2.0"},
             {"below a raised threshold", "3\n2.0", "5", false, "4\n2.0"},
             {"threshold with blanks and sign", "2\n2.0", " +2 ", true, "3\n2.0"},
             {"zero threshold means 3", "2\n2.0", "0", false, "3\n2.0"},
             {"negative threshold means 3", "3\n2.0", "-4", true, "4\n2.0"},
             {"unreadable threshold means 3", "3\n2.0", "many", true, "4\n2.0"},
             {"another version", "9\n1.9", "", false, "1\n2.0"},
             {"a version that only begins alike", "9\n2.0.1", "", false, "1\n2.0"},
             {"unreadable count", "lots\n2.0", "", false, "1\n2.0"},
             {"line feed first", "\n2.0", "", false, "1\n2.0"},
             {"no line feed", "7", "", false, "1\n2.0"},
             {"largest count stays", "2147483647\n2.0", "", true, "2147483647\n2.0"},
         }) {
        // The attempt recorded for the row before is still stored, so each row starts from an
        // empty dictionary.
        Settings::SetDictionary(Settings::K::WinGetUpgradeAttempts, {});
        if (c.Stored) {
            Settings::SetDictionaryItem(Settings::K::WinGetUpgradeAttempts, "Vendor.Tool", *c.Stored);
        }
        Settings::SetValue(Settings::K::WinGetStuckUpgradeThreshold, c.Threshold);
        // Must be asked before the next attempt is recorded: with two attempts and a threshold of
        // 3, one more would turn the answer to true.
        EXPECT_EQ(Bookkeeping::IsStuckUpgradeLoop(*UpdateRow("Vendor.Tool", "1.0", "2.0")), c.Stuck) << c.Name;
        Bookkeeping::RecordUpgradeAttempt("Vendor.Tool", "2.0");
        EXPECT_EQ(Entry(Settings::K::WinGetUpgradeAttempts, "Vendor.Tool"), c.AfterAttempt) << c.Name;
    }
}

TEST_F(WinGetUpgradeBookkeepingTest, CountsAndVersionsReadBackFromTheFilesAfterAReload) {
    // Declared before the stores, so the folder outlives them.
    VkzTest::TempDir folder;
    const auto row = UpdateRow("Vendor.Tool", "1.0", "2.0");
    {
        SettingsStore first(folder.Path());
        // Settings goes through this store until the override leaves its scope. It is declared
        // after the store and so ends before it.
        ScopedSettingsStoreOverride useFirst(first);
        for (int attempt = 0; attempt < 2; ++attempt) {
            Bookkeeping::MarkUpgradeAsDone(*row, true);
        }
        Bookkeeping::RecordUpgradeAttempt("Vendor.Other", "1.5");
    }
    // A store that reads the folder afresh, as the next start of the program does.
    SettingsStore reread(folder.Path());
    ScopedSettingsStoreOverride useReread(reread);
    EXPECT_EQ(Entry(Settings::K::WinGetUpgradeAttempts, "Vendor.Tool"), "2\n2.0");
    EXPECT_EQ(Entry(Settings::K::WinGetUpgradeAttempts, "Vendor.Other"), "1\n1.5");
    EXPECT_EQ(Bookkeeping::GetLastInstalledVersion("Vendor.Tool"), "2.0");
    // Two attempts came back from the files, one short of the default threshold.
    EXPECT_FALSE(Bookkeeping::IsStuckUpgradeLoop(*row));
    // The stored count goes on where it stopped.
    Bookkeeping::RecordUpgradeAttempt("Vendor.Tool", "2.0");
    EXPECT_TRUE(Bookkeeping::IsStuckUpgradeLoop(*row));
}

TEST_F(WinGetUpgradeBookkeepingTest, StuckUpgradeThresholdReadsTheSetting) {
    // Holds only while no threshold is stored when the test starts. The second read shows that a
    // new value takes effect without a restart.
    EXPECT_EQ(Bookkeeping::StuckUpgradeThreshold(), 3);
    Settings::SetValue(Settings::K::WinGetStuckUpgradeThreshold, "7");
    EXPECT_EQ(Bookkeeping::StuckUpgradeThreshold(), 7);
}

TEST_F(WinGetUpgradeBookkeepingTest, APhantomUpgradeCountsAsStuckAtOnceUnlessItsVersionIsUnknown) {
    // A threshold other than the default shows that the phantom's count is taken from the setting:
    // the entry reads "4\n2.0", not "3\n2.0".
    Settings::SetValue(Settings::K::WinGetStuckUpgradeThreshold, "4");
    const auto row = UpdateRow("Vendor.Tool", "1.0", "2.0");
    Bookkeeping::SuppressPhantomUpgrade(*row);
    EXPECT_EQ(Entry(Settings::K::WinGetUpgradeAttempts, "Vendor.Tool"), "4\n2.0");
    EXPECT_TRUE(Bookkeeping::IsStuckUpgradeLoop(*row));
    // A count belongs to a version text, and "Unknown" would match every later offer without a
    // known version, so nothing is stored.
    Bookkeeping::SuppressPhantomUpgrade(*UpdateRow("Vendor.Other", "1.0", "Unknown"));
    EXPECT_EQ(Entry(Settings::K::WinGetUpgradeAttempts, "Vendor.Other"), std::nullopt);
}

// A version given by the caller comes first, so A.A records "1.5" although 2.0 was offered. An
// empty one counts as not given and B.B records the offer. C.C has no update and records its
// installed version.
TEST_F(WinGetUpgradeBookkeepingTest, UpgradeIsRecordedToTheGivenTheOfferedOrTheInstalledVersion) {
    Bookkeeping::MarkUpgradeAsDone(*UpdateRow("A.A", "1.0", "2.0"), false, "1.5");
    Bookkeeping::MarkUpgradeAsDone(*UpdateRow("B.B", "1.0", "2.0"), false, "");
    Bookkeeping::MarkUpgradeAsDone(*InstalledRow("C.C", "3.0"), false);
    EXPECT_EQ(Entry(Settings::K::WinGetAlreadyUpgradedPackages, "A.A"), "1.5");
    EXPECT_EQ(Entry(Settings::K::WinGetAlreadyUpgradedPackages, "B.B"), "2.0");
    EXPECT_EQ(Entry(Settings::K::WinGetAlreadyUpgradedPackages, "C.C"), "3.0");
    // Uncounted upgrades record no attempt.
    EXPECT_EQ(Entry(Settings::K::WinGetUpgradeAttempts, "A.A"), std::nullopt);
    EXPECT_EQ(Entry(Settings::K::WinGetUpgradeAttempts, "C.C"), std::nullopt);
}

TEST_F(WinGetUpgradeBookkeepingTest, AnUnknownReportedVersionFallsBackToTheLastUpgrade) {
    for (const auto* unknown : {"", "Unknown"}) {
        EXPECT_TRUE(Bookkeeping::IsUnknownVersion(unknown));
    }
    // The comparison is exact, so a different letter case is taken as a real version.
    EXPECT_FALSE(Bookkeeping::IsUnknownVersion("unknown"));
    // Asked before any upgrade is recorded, so there is nothing to fall back to and the answer
    // stays "Unknown".
    EXPECT_EQ(Bookkeeping::ResolveReportedInstalledVersion("A.A", "Unknown"), "Unknown");
    Bookkeeping::MarkUpgradeAsDone(*UpdateRow("A.A", "Unknown", "2.0"), false);
    EXPECT_EQ(Bookkeeping::ResolveReportedInstalledVersion("A.A", "Unknown"), "2.0");
    EXPECT_EQ(Bookkeeping::ResolveReportedInstalledVersion("A.A", ""), "2.0");
    // A version winget does report is believed, even though 2.0 was recorded.
    EXPECT_EQ(Bookkeeping::ResolveReportedInstalledVersion("A.A", "1.9"), "1.9");
    EXPECT_EQ(Bookkeeping::GetLastInstalledVersion("B.B"), "Unknown");
}

} // namespace
