// The winget.exe text back end end to end: the manager chooses it on Linux (no COM API), and every
// listing runs the winget.exe stand-in, whose argument log shows what reached the program.

#include "Lumapak/PackageEngine/WinGet/WinGetCliHelper.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/PackageEngine/Interfaces/IMultiSourceHelper.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageDetailsHelper.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/Logging/ProcessTaskLogger.h"
#include "Lumapak/PackageEngine/Packages/PackageDetails.h"
#include "Lumapak/PackageEngine/WinGet/CliLock.h"
#include "Lumapak/PackageEngine/WinGet/LocalWinGetSource.h"
#include "Lumapak/PackageEngine/WinGet/WinGetUpgradeBookkeeping.h"

#include "WinGetManagerSupport.h"
#include "WinGetTranscripts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace Lumapak::PackageEngine::WinGet;
using Lumapak::Core::Logging::LevelWarn;
using Lumapak::Core::Runtime::ManualClock;
using Lumapak::Core::Runtime::ScopedClockOverride;
using Lumapak::PackageEngine::Logging::LoggableTaskType;
using Lumapak::PackageEngine::Logging::ProcessTaskLogger;
using WinGetTest::Answer;
using WinGetTest::Row;
namespace Packages = Lumapak::PackageEngine::Packages;
namespace Interfaces = Lumapak::PackageEngine::Interfaces;

namespace {

using Strings = std::vector<std::string>;

// "id version -> offered @source" of each row.
Strings Rows(const Interfaces::PackageList& rows) {
    Strings texts;
    for (const auto& row : rows) {
        texts.push_back(row->Id() + " " + row->Version() + " -> " + row->NewVersion() + " @" + row->Source()->Name() +
                        (row->VersionIsUnknown() ? " (unknown)" : ""));
    }
    return texts;
}

// Compares whole elements, not parts of them, so a log text must match to the last character.
// Tests that know only a part of a text search with std::any_of instead.
bool Contains(const Strings& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Scripted details source: it counts its calls, leaves a line in the task log it is handed and
// returns a preset result.
class DetailsProvider final : public ITamselPackageDetailsProvider {
public:
    bool Answer = true;
    int Calls = 0;
    bool LoadPackageDetails(Packages::PackageDetails& details,
                            Lumapak::PackageEngine::Logging::NativeTaskLogger& log) override {
        ++Calls;
        log.Log("looked up " + details.GetPackage().Id());
        // Set whatever Answer is, so a test can see that details filled in before a false result
        // are kept.
        details.Description = "scripted";
        return Answer;
    }
};

// The manager with its default back ends over the stand-in: the text back end.
class WinGetCliTest : public WinGetTest::WinGetFixture {
protected:
    // Leaves helper_ pointing at the back end the manager chose by itself. The assertions are
    // fatal because the test bodies use both pointers without checking them.
    void SetUp() override {
        manager_ = std::make_shared<WinGet>();
        manager_->Initialize();
        ASSERT_TRUE(manager_->IsReady());
        helper_ = std::dynamic_pointer_cast<WinGetCliHelper>(WinGet::ActiveBackEnd());
        ASSERT_TRUE(helper_) << "the manager's default text back end is the winget.exe one";
        // Taken last, so that runs made while the manager initializes do not count as calls of the
        // test.
        callsBefore_ = standin_.Calls().size();
    }

    // The argument vectors the stand-in saw since the manager was ready.
    std::vector<Strings> NewCalls() const {
        // The log is read afresh on each call and must only have grown since SetUp, since
        // callsBefore_ is used as an offset into it.
        const auto calls = standin_.Calls();
        return {calls.begin() + static_cast<std::ptrdiff_t>(callsBefore_), calls.end()};
    }

    // Walks the operations from newest to oldest and skips those that are not process logs, such
    // as the native log of a details lookup. Gives null when no process has been logged, so tests
    // assert on it before they read several fields.
    std::shared_ptr<ProcessTaskLogger> LastProcessLog() const {
        const auto operations = manager_->TaskLogger()->Operations();
        for (auto it = operations.rbegin(); it != operations.rend(); ++it) {
            if (auto log = std::dynamic_pointer_cast<ProcessTaskLogger>(*it)) {
                return log;
            }
        }
        return nullptr;
    }

    std::shared_ptr<WinGet> manager_;
    std::shared_ptr<WinGetCliHelper> helper_;
    std::size_t callsBefore_ = 0;
};

} // namespace

TEST_F(WinGetCliTest, InstalledRowsTakeTheirSourceOrTheLocalSourceOfTheirIdentifier) {
    // The answer is keyed by the full argument vector, so the script also states which arguments
    // the listing must pass.
    standin_.Add(Answer({"list", "--accept-source-agreements"}, WinGetTest::TranscriptText("list-en.txt")));
    bool incomplete = false;
    const auto rows = manager_->GetInstalledPackages(incomplete);
    EXPECT_FALSE(incomplete);
    // The first four rows name no source and get the local source made for their identifier. The
    // bytes E2 80 A6 are a UTF-8 ellipsis: an identifier cut short in the table is kept with its
    // ellipsis, and the local source is looked up by that same text. A listing offers nothing
    // newer, so each version appears twice.
    EXPECT_EQ(
        Rows(rows),
        (Strings{
            "84f93aee594a430d 2.2106.10.0 -> 2.2106.10.0 @" + manager_->GetLocalSource("84f93aee594a430d")->Name(),
            "8b5526fe-0870-42b7-bde0-da8c4c7ea1aa_kw\xE2\x80\xA6 1.0.7.0 -> 1.0.7.0 @" +
                manager_->GetLocalSource("8b5526fe-0870-42b7-bde0-da8c4c7ea1aa_kw\xE2\x80\xA6")->Name(),
            "CodeFlow_is1 Unknown -> Unknown @" + manager_->GetLocalSource("CodeFlow_is1")->Name() + " (unknown)",
            "DolbyLaboratories.DolbyAccessOEM_rz1teb\xE2\x80\xA6 3.9.26.0 -> 3.9.26.0 @" +
                manager_->GetLocalSource("DolbyLaboratories.DolbyAccessOEM_rz1teb\xE2\x80\xA6")->Name(),
            "Git.Git 2.31.0.0.1 -> 2.31.0.0.1 @winget",
            "Microsoft.Edge 93.0.961.52 -> 93.0.961.52 @winget",
        }));
    const auto log = LastProcessLog();
    ASSERT_TRUE(log);
    EXPECT_EQ(log->TaskType(), LoggableTaskType::ListInstalledPackages);
    EXPECT_EQ(log->ReturnCode(), 0);
    // The task log holds the lines the rows were read from (it keeps no empty line).
    auto lines = Lumapak::Core::Text::SplitOutputLines(WinGetTest::TranscriptText("list-en.txt"));
    // The log drops empty lines, so they have to go from the expected lines too before the two are
    // compared.
    std::erase(lines, "");
    EXPECT_EQ(log->StdOutLines(), lines);
}

TEST_F(WinGetCliTest, UpdateRowsDropThePinsNoticeAndHideWhatTheBookkeepingSuppresses) {
    standin_.Add(Answer({"update", "--include-unknown", "--accept-source-agreements"},
                        WinGetTest::TranscriptText("upgrade-en.txt")));
    // An unknown installed version shows the recorded upgrade; a loop of three attempts is hidden;
    // an update installed already is hidden once.
    WinGetUpgradeBookkeeping::MarkUpgradeAsDone(*Row(manager_, "Mega.MEGASync"), false, "4.6.0.9");
    // Three recorded attempts at the same version, 5.29.0, are what hides Signal. The record is
    // bound to identifier and version, and listing the updates does not use it up.
    for (int attempt = 0; attempt < 3; ++attempt) {
        WinGetUpgradeBookkeeping::RecordUpgradeAttempt("OpenWhisperSystems.Signal", "5.29.0");
    }
    WinGetUpgradeBookkeeping::MarkUpgradeAsDone(*Row(manager_, "Discord.Discord"), false, "1.0.9034");

    // Signal and Discord are missing here. The "<" in front of an installed version is kept, so "<
    // 1.4.3" differs from the offered 1.4.3 and the row stays an update.
    const auto first = Rows(helper_->GetAvailableUpdates_UnSafe());
    EXPECT_EQ(first, (Strings{
                         "Microsoft.EdgeWebView2Runtime 97.0.1072.62 -> 97.0.1072.69 @winget",
                         "Mega.MEGASync 4.6.0.9 -> 4.6.1.0 @winget (unknown)",
                         "Microsoft.WindowsSDK < 10.0.22000.832 -> 10.0.22621.2 @winget",
                         "Microsoft.WindowsAppRuntime.1.4 < 1.4.3 -> 1.4.3 @winget",
                     }));
    const auto warnings = VkzTest::LogTexts(LevelWarn);
    EXPECT_TRUE(Contains(warnings, "WinGet package OpenWhisperSystems.Signal not being shown as an update to 5.29.0, "
                                   "since it is suppressed"));
    EXPECT_TRUE(Contains(
        warnings, "WinGet package Discord.Discord not being shown as an update to 1.0.9034, since it is suppressed"));
    // The same transcript is read again. The first listing used up the mark on Discord, so it is
    // offered now, with its installed version 1.0.9017 as the table gives it, while Signal stays
    // hidden.
    const auto second = Rows(helper_->GetAvailableUpdates_UnSafe());
    EXPECT_TRUE(Contains(second, "Discord.Discord 1.0.9017 -> 1.0.9034 @winget"));
    EXPECT_FALSE(Contains(second, "OpenWhisperSystems.Signal 5.27.1 -> 5.29.0 @winget"));
}

TEST_F(WinGetCliTest, AnUpdateTableWithoutSourceColumnUsesTheDefaultSource) {
    standin_.Add(Answer({"update", "--include-unknown", "--accept-source-agreements"},
                        WinGetTest::TranscriptText("upgrade-no-source.txt")));
    const auto rows = helper_->GetAvailableUpdates_UnSafe();
    // Without this the loop below would pass on an empty listing and prove nothing.
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        EXPECT_EQ(row->Source(), manager_->Properties().DefaultSource) << row->Id();
    }
}

struct ListingCheckCase {
    const char* name;
    int exitCode;
    std::string output;
    std::string error;
    bool incomplete;
    // Part of an expected warning. When empty, the log is not looked at, so such a case does not
    // prove that nothing was logged.
    std::string warning;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the bytes
// of the struct.
void PrintTo(const ListingCheckCase& c, std::ostream* out) { *out << c.name; }

// WithParamInterface adds only the parameter, because WinGetCliTest already brings the test base
// class that TestWithParam would add a second time.
class ListingCheck : public WinGetCliTest, public ::testing::WithParamInterface<ListingCheckCase> {};

TEST_P(ListingCheck, ReportsAFailedListingWithExitCodeAndReason) {
    const auto& c = GetParam();
    standin_.Add(Answer({"list", "--accept-source-agreements"}, c.output, c.error, c.exitCode));
    bool incomplete = false;
    const auto rows = manager_->GetInstalledPackages(incomplete);
    // The rows are not compared; a case is judged by the incomplete flag and, where one is given,
    // by its warning.
    EXPECT_EQ(incomplete, c.incomplete);
    if (!c.warning.empty()) {
        const auto warnings = VkzTest::LogTexts(LevelWarn);
        EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [&](const std::string& text) {
            return text.find(c.warning) != std::string::npos;
        })) << c.warning;
    }
}

// Header and row keep the same column offsets: 0, 5, 13 and 21. Keep them aligned when changing a
// value.
const std::string kTable = "Name Id      Version Source\n"
                           "---------------------------\n"
                           "Git  Git.Git 2.44.0  winget\n";

// Exit code and text are judged together. 0x8A150014 still counts as complete, while code 0 with a
// failure line on either stream does not. The reason in the warning is that line without its
// indentation, or the trimmed error text for another code; "warming up" is passed over. The codes
// are above the largest int, so the casts make them negative (0x8A15000F becomes -1978335217), and
// the warning must still show the eight hex digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListingCheck,
    ::testing::Values(
        ListingCheckCase{"NoInstalledPackageMatchedIsAnEmptyCompleteListing", static_cast<int>(0x8A150014U),
                         "No installed package found matching input criteria.\n", "", false, ""},
        ListingCheckCase{"AFailureLineWithExitCodeZeroMakesItIncomplete", 0,
                         kTable + "  Failed when searching source; results will not be included: msstore\n", "", true,
                         "Winget exited with code 0x00000000 while listing packages: Failed when searching source; "
                         "results will not be included: msstore"},
        ListingCheckCase{"AFailureLineOnStandardErrorCounts", 0, kTable,
                         "warming up\nfailed in attempting to update the source: winget\n", true,
                         "Winget exited with code 0x00000000 while listing packages: failed in attempting to update "
                         "the source: winget"},
        ListingCheckCase{"AnotherExitCodeGivesTheErrorText", static_cast<int>(0x8A15000FU), "", "  data missing  \n",
                         true, "Winget exited with code 0x8A15000F while listing packages: data missing"},
        ListingCheckCase{"ExitCodeZeroWithoutAFailureLineIsGood", 0, kTable, "", false, ""}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(WinGetCliTest, SearchPassesTheQueryAsOneArgumentWhateverItHolds) {
    // Each query would change if it were joined into a command line carelessly: a backslash at the
    // end, quotes, leading dashes that read as options, a space that splits, doubled spaces, a
    // lone quote and a letter outside ASCII.
    const Strings queries{"C:\\tools\\", "say \\\"hi\\\"", "-rf", "--source evil", "two  words", "\"", "über"};
    for (const auto& query : queries) {
        EXPECT_NO_THROW(helper_->FindPackages_UnSafe(query)) << query;
    }
    const auto calls = NewCalls();
    // Fatal, since the loop below indexes the calls by query. One run for each query also shows
    // that none was split or dropped.
    ASSERT_EQ(calls.size(), queries.size());
    for (std::size_t i = 0; i < queries.size(); ++i) {
        EXPECT_EQ(calls[i], (Strings{"search", "--query", queries[i], "--count", "100", "--accept-source-agreements"}))
            << queries[i];
    }
}

TEST_F(WinGetCliTest, QueriesWithControlCharactersAndOptionLikeSourceNamesAreRefusedBeforeAnyRun) {
    // The explicit length 5 keeps the NUL and the x after it; without it the string would end at
    // "nul". C2 85 is the UTF-8 form of U+0085, a control character above the ASCII range.
    for (const std::string& query :
         Strings{"a\tb", "line\nbreak", std::string("nul\0x", 5), "bell\x07", "c1\xC2\x85"}) {
        EXPECT_THROW(helper_->FindPackages_UnSafe(query), Lumapak::Core::InvalidOperationError);
    }
    // A source name is refused when it starts with a dash or a slash, is empty or holds a control
    // character. A space inside a name is allowed, as the next check shows.
    for (const std::string source : {"-x", "--all", "/s", "", "tab\tname"}) {
        EXPECT_THROW(WinGetCliHelper::SearchArguments("", source, 100, ""), Lumapak::Core::InvalidOperationError)
            << source;
    }
    // The source name stays one argument despite its space, while the extra proxy text is split at
    // its space into two arguments that follow the fixed ones.
    EXPECT_EQ(WinGetCliHelper::SearchArguments("q", std::string("corp source"), 7, "--proxy http://proxy:3128"),
              (Strings{"search", "--query", "q", "--source", "corp source", "--count", "7",
                       "--accept-source-agreements", "--proxy", "http://proxy:3128"}));
    // Covers the refused queries as well as the argument building: neither may start the program.
    EXPECT_TRUE(NewCalls().empty());
}

TEST_F(WinGetCliTest, SearchRowsNameTheirSource) {
    standin_.Add(Answer({"search", "--query", "windirstat", "--count", "100", "--accept-source-agreements"},
                        WinGetTest::TranscriptText("search-de.txt")));
    // Search rows have no installed version, so the found version stands on both sides of the
    // arrow.
    EXPECT_EQ(Rows(manager_->FindPackages("windirstat")),
              (Strings{"WinDirStat.WinDirStat 2.8.0 -> 2.8.0 @winget",
                       "WinDirStat.WinDirStat.Beta 2.8.1.2026-08-16 -> 2.8.1.2026-08-16 @winget"}));
}

TEST_F(WinGetCliTest, AnEmptyQueryBrowsesEveryExportedSourceInOrder) {
    standin_.Add(Answer({"source", "export"}, WinGetTest::TranscriptText("source-export.txt")));
    // Only the middle source gets a scripted table, so the single expected row must come from it.
    standin_.Add(
        Answer({"search", "--query", "", "--source", "msstore", "--count", "100", "--accept-source-agreements"},
               "Name   Id           Version\n---------------------------\nPaint  9PCFS5B6T72H Unknown\n"));
    const auto rows = helper_->FindPackages_UnSafe("");
    const auto calls = NewCalls();
    // One export plus one search for each of the three exported sources. The loop below reads
    // calls 1 to 3 and relies on this count.
    ASSERT_EQ(calls.size(), 4U);
    EXPECT_EQ(calls[0], (Strings{"source", "export"}));
    const Strings order{"winget", "msstore", "corp-source"};
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(calls[i + 1], (Strings{"search", "--query", "", "--source", order[i], "--count", "100",
                                         "--accept-source-agreements"}));
    }
    // A table without a source column gives the browsed source.
    EXPECT_EQ(Rows(rows), (Strings{"9PCFS5B6T72H Unknown -> Unknown @msstore"}));
}

TEST_F(WinGetCliTest, SourceListGivesNamesAndAbsoluteAddresses) {
    // Besides two good rows, one of them indented, the table holds an empty line, an address that
    // is not absolute and a row with a name alone. The last three give no source.
    standin_.Add(Answer({"source", "list"}, "Name     Argument                      Explicit\n"
                                            "-----------------------------------------------\n"
                                            "winget   https://cdn.example/cache     false\n"
                                            "\n"
                                            "  corp       https://corp.example/api      true  \n"
                                            "relative ./not-absolute                false\n"
                                            "lonely\n"));
    Strings sources;
    for (const auto& source : helper_->GetSources_UnSafe()) {
        sources.push_back(source->Name() + " " + source->Url());
    }
    EXPECT_EQ(sources, (Strings{"winget https://cdn.example/cache", "corp https://corp.example/api"}));
    const auto warnings = VkzTest::LogTexts(LevelWarn);
    // The skipped row must leave a trace: a warning that quotes the address it was dropped for.
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(),
                            [](const std::string& text) { return text.find("./not-absolute") != std::string::npos; }));
}

TEST_F(WinGetCliTest, VersionsAreTheLinesAfterTheDashes) {
    standin_.Add(Answer({"show", "--id", "Git.Git", "--exact", "--versions", "--accept-source-agreements"},
                        WinGetTest::TranscriptText("show-versions-en.txt")));
    // Goes through the manager's public details helper, so the path from there to the text back
    // end is covered too.
    const auto versions = manager_->DetailsHelper()->GetVersions(Row(manager_, "Git.Git"));
    // Guards the iterator arithmetic below, which needs at least three elements.
    ASSERT_GE(versions.size(), 3U);
    EXPECT_EQ(Strings(versions.begin(), versions.begin() + 3), (Strings{"2.44.0", "2.43.0", "2.42.0.2"}));
    EXPECT_EQ(LastProcessLog()->TaskType(), LoggableTaskType::LoadPackageVersions);
}

// Shared by the scripts and the expected calls; an answer is found by exactly these arguments in
// this order.
const Strings kPinList{"pin", "list", "--disable-interactivity", "--accept-source-agreements"};

TEST_F(WinGetCliTest, PinListGivesThePinnedIdentifiersAndLogsItsRun) {
    standin_.Add(Answer(kPinList, WinGetTest::TranscriptText("pin-list-en.txt"), "slow source\r\n"));
    const auto pins = helper_->ReadPinList();
    // An empty optional means that the pins could not be read, which is different from a list
    // without pins. It must be ruled out before the list is read.
    ASSERT_TRUE(pins);
    EXPECT_EQ(pins->size(), 4U);
    EXPECT_EQ(pins->front(), "Microsoft.PowerToys");
    EXPECT_EQ(NewCalls(), std::vector<Strings>{kPinList});
    const auto log = LastProcessLog();
    ASSERT_TRUE(log);
    EXPECT_EQ(log->TaskType(), LoggableTaskType::OtherTask);
    EXPECT_EQ(log->ReturnCode(), 0);
    // The task log keeps the table row as printed, with its column spacing, although only the
    // identifier is taken from it.
    EXPECT_TRUE(Contains(log->StdOutLines(),
                         "PowerToys                    Microsoft.PowerToys                  0.75.1  "
                         "   winget Pinning"));
    // The carriage return is removed together with the line feed.
    EXPECT_EQ(log->StdErrLines(), Strings{"slow source"});
}

TEST_F(WinGetCliTest, AFailedPinListGivesNoPins) {
    standin_.Add(Answer(kPinList, "", "broken", 1));
    // The failed run is reported to the caller as "not known" instead of as an empty list, and its
    // exit code still reaches the task log.
    EXPECT_EQ(helper_->ReadPinList(), std::nullopt);
    EXPECT_EQ(LastProcessLog()->ReturnCode(), 1);
}

TEST_F(WinGetCliTest, APinListThatCannotStartGivesNoPinsAndSaysWhy) {
    const std::filesystem::path missing = "/nonexistent-vkz-folder/winget.exe";
    WinGetCliHelper helper(*manager_, missing);
    EXPECT_EQ(helper.ReadPinList(), std::nullopt);
    const auto logs = Lumapak::Core::Logging::Logger::GetLogs();
    ASSERT_FALSE(logs.empty());
    EXPECT_NE(logs.back().Content.find("Could not read the WinGet pins: "), std::string::npos) << logs.back().Content;
}

// Gone, or a zombie waiting to be reaped.
bool ProcessEnded(int pid) { return !VkzTest::IsProcessRunning(pid); }

// Base for runs that never end by themselves. A test scripts the hang, installs the manual clock,
// starts the call on another thread, moves the clock past the limit and then checks the result,
// the process tree and the lock. Limits of 30 or 60 seconds so pass without real waiting.
class HangingRun : public WinGetCliTest {
protected:
    void Hang(std::vector<std::string> arguments) {
        // A complete versions table is printed before the hang, whatever the arguments are. A
        // stopped run must therefore discard output it has already received.
        auto answer = Answer(std::move(arguments), "Found Git [Git.Git]\nVersion\n-------\n2.44.0\n");
        answer.Hang = true;
        // The grandchild shows whether the whole process tree is ended or just the direct child.
        answer.LeaveGrandchild = true;
        standin_.Add(answer);
    }
    // Advances the clock by `budget` once the run waits on it and the grandchild exists.
    void EndTheBudget(std::chrono::seconds budget) {
        // Both waits are needed: time advanced before the run waits on the clock would not count
        // towards its limit, and a run stopped before the grandchild exists would say nothing
        // about the tree.
        ASSERT_TRUE(clock_.WaitForPending(1));
        ASSERT_TRUE(VkzTest::WaitUntil([&] { return standin_.GrandchildPid().has_value(); }));
        clock_.Advance(budget);
    }
    void ExpectTreeKilledAndLockFree() {
        // Needs a known grandchild, which the tests wait for before they advance the clock. The
        // end is polled because a process may still be going down when the call returns.
        EXPECT_TRUE(VkzTest::WaitUntil([&] { return ProcessEnded(*standin_.GrandchildPid()); }));
        // The lock is free: another thread takes it at once.
        auto other = Lumapak::Core::Runtime::Run([] { return AcquireCliLock().OwnsLock(); });
        EXPECT_TRUE(other.Get());
    }
    void TearDown() override {
        // Ends a grandchild that outlived a failed test, so that it does not stay behind on the
        // machine.
        if (const auto pid = standin_.GrandchildPid(); pid && !ProcessEnded(*pid)) {
            VkzTest::KillProcess(*pid);
        }
    }
    // A member, so it outlives the override, which is a local of the test body and is undone
    // first.
    ManualClock clock_;
};

TEST_F(HangingRun, HangingVersionsAreStoppedAfterThirtySecondsWithAnEmptyResult) {
    Hang({"show", "--id", "Git.Git", "--exact", "--versions", "--accept-source-agreements"});
    // Must be in place before the task starts, or the run would measure its limit on the real
    // clock.
    ScopedClockOverride clockOverride(clock_);
    auto versions = Lumapak::Core::Runtime::Run(
        [helper = helper_, row = Row(manager_, "Git.Git")] { return helper->GetInstallableVersions_Unsafe(row); });
    EndTheBudget(WinGetCliHelper::VersionsTimeout);
    EXPECT_TRUE(versions.Get().empty());
    EXPECT_TRUE(Contains(VkzTest::LogTexts(LevelWarn),
                         "winget show --versions for Git.Git did not finish within 30 seconds and was stopped"));
    // A versions or pin run stopped at its own limit is logged with 1; a listing ended by the
    // listing budget is logged with -1.
    EXPECT_EQ(LastProcessLog()->ReturnCode(), 1);
    ExpectTreeKilledAndLockFree();
}

TEST_F(HangingRun, AHangingPinListIsStoppedAfterSixtySecondsWithNoPins) {
    Hang(kPinList);
    ScopedClockOverride clockOverride(clock_);
    auto pins = Lumapak::Core::Runtime::Run([helper = helper_] { return helper->ReadPinList(); });
    ASSERT_TRUE(clock_.WaitForPending(1));
    ASSERT_TRUE(VkzTest::WaitUntil([&] { return standin_.GrandchildPid().has_value(); }));
    // Half a minute is not the limit: the run still waits.
    clock_.Advance(std::chrono::seconds(30));
    // Real time, so that a run which wrongly took 30 seconds as its limit has a chance to finish
    // before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(pins.IsCompleted());
    // Adds the rest of the limit: 30 seconds have passed, so 60 - 30 = 30 more reach it exactly.
    clock_.Advance(WinGetCliHelper::PinListTimeout - std::chrono::seconds(30));
    EXPECT_EQ(pins.Get(), std::nullopt);
    const auto log = LastProcessLog();
    EXPECT_EQ(log->TaskType(), LoggableTaskType::OtherTask);
    EXPECT_EQ(log->ReturnCode(), 1);
    EXPECT_TRUE(Contains(log->StdErrLines(), "winget pin list did not finish in time"));
    ExpectTreeKilledAndLockFree();
}

TEST_F(HangingRun, AHangingListingDiesWithTheListingBudgetAndFreesTheLock) {
    Hang({"list", "--accept-source-agreements"});
    ScopedClockOverride clockOverride(clock_);
    auto listing = Lumapak::Core::Runtime::Run([helper = helper_] { return helper->GetInstalledPackages_UnSafe(); });
    // The cast is explicit because chrono does not convert a finer unit to whole seconds by
    // itself.
    EndTheBudget(std::chrono::duration_cast<std::chrono::seconds>(
        Lumapak::PackageEngine::ManagerClasses::PackageManager::ListingTimeout));
    // Unlike versions and pins, a listing does not turn the timeout into an empty result; the
    // error comes out of the task.
    EXPECT_THROW(listing.Get(), Lumapak::Core::TimeoutError);
    EXPECT_EQ(LastProcessLog()->ReturnCode(), -1);
    const auto errors = VkzTest::LogTexts(Lumapak::Core::Logging::LevelError);
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& text) {
        return text.starts_with("winget list --accept-source-agreements did not complete:");
    }));
    ExpectTreeKilledAndLockFree();
}

TEST_F(WinGetCliTest, DetailsComeFromTheProviderInATaskLogOfTheirOwn) {
    // The provider's result decides only the return code of the task log, 0 or 1; the details must
    // be the same in both rounds.
    for (const bool answer : {true, false}) {
        auto provider = std::make_shared<DetailsProvider>();
        provider->Answer = answer;
        WinGetCliHelper helper(*manager_, standin_.Program(), provider);
        const auto row = Row(manager_, "Git.Git");
        Packages::PackageDetails details(*row);
        helper.GetPackageDetails_UnSafe(details);
        EXPECT_EQ(provider->Calls, 1);
        EXPECT_EQ(details.Description, std::optional<std::string>("scripted"));
        // The provider does not set this. The path is built from the identifier: its first letter
        // in lower case, then its parts as folders, so Git.Git gives g/Git/Git.
        EXPECT_EQ(details.ManifestUrl, std::optional<std::string>(
                                           "https://github.com/microsoft/winget-pkgs/tree/master/manifests/g/Git/Git"));
        // Read directly from the newest operation, since LastProcessLog would skip a native log.
        const auto log = std::dynamic_pointer_cast<Lumapak::PackageEngine::Logging::NativeTaskLogger>(
            manager_->TaskLogger()->Operations().back());
        ASSERT_TRUE(log);
        EXPECT_EQ(log->TaskType(), LoggableTaskType::LoadPackageDetails);
        EXPECT_EQ(log->ReturnCode(), answer ? 0 : 1);
    }
}

TEST_F(WinGetCliTest, ElevatedListingsTellTheirTaskLogWhereTheTemporaryFolderWent) {
    standin_.Add(Answer({"list", "--accept-source-agreements"}, kTable));
    Lumapak::Platform::FakeTokenFacts elevated;
    elevated.Administrator = true;
    // Set after SetUp, so only the listing below runs as elevated, not the manager's
    // initialization.
    Lumapak::Platform::SetFakeTokenFacts(elevated);
    EXPECT_EQ(helper_->GetInstalledPackages_UnSafe().size(), 1U);
    const auto errors = LastProcessLog()->StdErrLines();
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& line) {
        return line.starts_with("[WARN] Redirecting %TEMP% folder to ") &&
               line.ends_with(", since Lumapak was run as admin");
    }));
}
