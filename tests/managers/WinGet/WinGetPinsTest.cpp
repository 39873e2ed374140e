// Pinned identifiers from "winget pin list", matched with cut ids, and cached against the pin
// database's stamp.

#include "Lumapak/PackageEngine/WinGet/WinGetPins.h"
#include "Lumapak/Platform/KnownFolders.h"

#include "TestSupport.h"
#include "WinGetTranscripts.h"

#include <gtest/gtest.h>

namespace {

using Lumapak::PackageEngine::WinGet::PinList;
using Lumapak::PackageEngine::WinGet::WinGetPinCache;
using Lumapak::PackageEngine::WinGet::WinGetPins;
using WinGetTest::Lines;

// Checks three steps around winget's pins: parsing the identifiers out of the command's output,
// matching them with a package's candidate identifiers, and caching the list while the database
// file stays unchanged. Parsing keeps the marker held in Cut, and matching relies on it to tell a
// shortened pin from a whole one. The cache tests replace the command with a counted lambda, so
// they can see whether an answer was stored or fetched anew.
const std::string Cut = "\xE2\x80\xA6";

TEST(WinGetPinsTest, ParseTakesTheIdentifierCellOfEveryPinRow) {
    EXPECT_EQ(
        WinGetPins::Parse(Lumapak::Core::Text::SplitOutputLines(WinGetTest::TranscriptText("pin-list-en.txt"))),
        (PinList{"Microsoft.PowerToys", "Microsoft.VisualStudio.2022.Communi" + Cut, "OpenJS.NodeJS", "Valve.Steam"}));
    // Lines cut at line feeds alone keep their carriage returns; the identifiers do not.
    EXPECT_EQ(WinGetPins::Parse(Lines{"Name  Id   Version\r", "------------------\r", "Tool  A.B  1.0\r\r"}),
              PinList{"A.B"});
    // A message without a table gives an empty list, not a failure.
    EXPECT_EQ(WinGetPins::Parse(Lines{"There are no pins configured."}), PinList{});
}

struct PinCase {
    const char* Name;
    PinList Pins;
    Lines Candidates;
    bool Pinned;
};

// A whole pin must equal a candidate, so Valve.Steam does not pin Valve.SteamBeta; a cut pin needs
// its remaining text as a prefix. One matching candidate is enough. A pin that is nothing but the
// marker leaves an empty prefix, which would fit any text, yet an empty candidate still does not
// match.
TEST(WinGetPinsTest, CutPinsMatchEveryCandidateThatBeginsWithThemIgnoringCase) {
    for (const auto& c : std::vector<PinCase>{
             {"equal", {"Valve.Steam"}, {"Valve.Steam"}, true},
             {"equal ignoring case", {"Valve.Steam"}, {"VALVE.steam"}, true},
             {"whole pin is no prefix", {"Valve.Steam"}, {"Valve.SteamBeta"}, false},
             {"cut pin prefix",
              {"Microsoft.VisualStudio.2022.Communi" + Cut},
              {"microsoft.visualstudio.2022.community"},
              true},
             {"cut pin other prefix",
              {"Microsoft.VisualStudio.2022.Communi" + Cut},
              {"Microsoft.VisualStudio.2022.Pro"},
              false},
             {"cut pin shorter candidate", {"Microsoft.VisualStudio" + Cut}, {"Microsoft.Visual"}, false},
             {"any candidate", {"A.A"}, {"", "B.B", "ARP\\Machine\\X64\\A", "a.a"}, true},
             {"empty candidate never matches", {"" + Cut}, {""}, false},
             {"no pins", {}, {"A.A"}, false},
         }) {
        EXPECT_EQ(WinGetPins::IsPinned(c.Pins, c.Candidates), c.Pinned) << c.Name;
    }
}

class WinGetPinCacheTest : public testing::Test {
protected:
    // The lambda reads answer_ when it runs, so a test can change the answer between reads:
    // getting the old pins back proves that the command was not run.
    std::optional<PinList> Read() {
        return cache_.Read(database_, [this]() -> std::optional<PinList> {
            ++runs_;
            return answer_;
        });
    }

    VkzTest::TempDir dir_;
    // Initialized from dir_, which therefore has to be declared first. The file does not exist
    // until a test writes it.
    std::filesystem::path database_ = dir_.Path() / "pinning.db";
    WinGetPinCache cache_;
    std::optional<PinList> answer_ = PinList{"A.A"};
    int runs_ = 0;
};

TEST_F(WinGetPinCacheTest, UnchangedDatabaseAnswersFromTheCacheAndAChangedOneRunsTheCommand) {
    VkzTest::WriteFile(database_, "one");
    EXPECT_EQ(Read(), PinList{"A.A"});
    answer_ = PinList{"B.B"};
    EXPECT_EQ(Read(), PinList{"A.A"});
    EXPECT_EQ(runs_, 1);
    VkzTest::WriteFile(database_, "three"); // another length
    EXPECT_EQ(Read(), PinList{"B.B"});
    answer_ = PinList{"C.C"};
    const auto written = std::filesystem::last_write_time(database_);
    VkzTest::WriteFile(database_, "THREE"); // the same length, written at another time
    // The length is still five, so the time alone must reveal the change; moving it five seconds
    // ahead keeps the test independent of the file system's clock resolution.
    std::filesystem::last_write_time(database_, written + std::chrono::seconds(5));
    EXPECT_EQ(Read(), PinList{"C.C"});
    EXPECT_EQ(runs_, 3);
}

// With no file there is no stamp to compare, so the second read runs the command again even though
// the first succeeded.
TEST_F(WinGetPinCacheTest, WithoutTheDatabaseEveryReadRunsTheCommand) {
    EXPECT_EQ(Read(), PinList{"A.A"});
    EXPECT_EQ(Read(), PinList{"A.A"});
    EXPECT_EQ(runs_, 2);
}

TEST_F(WinGetPinCacheTest, FailedReadIsNotReturnedAndLeavesTheCacheAsItWas) {
    VkzTest::WriteFile(database_, "one");
    const auto first = std::filesystem::last_write_time(database_);
    EXPECT_EQ(Read(), PinList{"A.A"});
    VkzTest::WriteFile(database_, "three");
    answer_ = std::nullopt;
    EXPECT_EQ(Read(), std::nullopt);
    EXPECT_EQ(Read(), std::nullopt);
    // One successful run and two failed ones: a failure is not remembered, so the next read tries
    // again.
    EXPECT_EQ(runs_, 3);
    // Back at the stamp the cache was read for: its pins again, without a run.
    VkzTest::WriteFile(database_, "one");
    // Rewriting the file restores its length but gives it a new time, so the saved time has to be
    // put back for the stamp to match.
    std::filesystem::last_write_time(database_, first);
    EXPECT_EQ(Read(), PinList{"A.A"});
    EXPECT_EQ(runs_, 3);
}

TEST(WinGetPinsPathTest, PinDatabaseLiesInAppInstallersLocalState) {
    EXPECT_EQ(WinGetPins::PinDatabasePath(),
              Lumapak::Platform::GetKnownFolder(Lumapak::Platform::KnownFolder::LocalApplicationData) / "Packages" /
                  "Microsoft.DesktopAppInstaller_8wekyb3d8bbwe" / "LocalState" / "pinning.db");
}

} // namespace
