// The WinGet manager's executables: candidates per preference, the shipped core executable, the
// version probe within its one budget (a hang and a grandchild holding the output are killed), the
// substitution of an executable that cannot run, and the elevated refusal of candidates others can
// change. The stand-in's answers here are synthesised.

#include "WinGetManagerSupport.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/Security/SecureSettings.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Platform/ProcessToken.h"
#include "SecureSettingsGrants.h"
#include "TrustedFoldersAbove.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

namespace WinGetTest {
namespace {

namespace fs = std::filesystem;
using Lumapak::Core::Runtime::ManualClock;
using Lumapak::Core::Runtime::ScopedClockOverride;
using Lumapak::Core::SettingsEngine::Settings;
using Lumapak::PackageEngine::WinGet::CliToolPreference;
using Lumapak::PackageEngine::WinGet::ExecutableProbeResult;

// Turns paths into strings so that candidate lists can be compared with literal lists and are
// readable when they differ.
std::vector<std::string> Texts(const std::vector<fs::path>& paths) {
    std::vector<std::string> texts;
    for (const auto& path : paths) {
        texts.push_back(path.string());
    }
    return texts;
}

TEST(WinGetExecutablesTest, CandidatesFollowThePreference) {
    // The second winget.exe entry is the first in another case. Candidates are compared without
    // regard to case and the first spelling is kept, so /P1/WINGET.EXE appears in no expected
    // list.
    const std::map<std::string, std::vector<std::string>> onPath = {
        {"winget.exe", {"/p1/winget.exe", "/P1/WINGET.EXE", "/p2/winget.exe"}}, {"tamsel.exe", {"/p3/tamsel.exe"}}};
    // at throws for an unknown name, so the lookup may ask for these two executables and no other.
    const WinGet::PathFinder finder = [&](std::string_view name) { return onPath.at(std::string(name)); };
    const WinGet::FileExists exists = [](const fs::path& path) { return path != "/missing/tamsel.exe"; };
    // Repeats /p2/winget.exe, which the search path also gives. Duplicates are dropped across
    // sources too, so this locator adds just /apps/winget.exe, after the entries from the path.
    const WinGet::OffPathLocator offPath = [](const WinGet::FileExists&) {
        return std::vector<fs::path>{"/apps/winget.exe", "/p2/winget.exe"};
    };
    struct Case {
        CliToolPreference preference;
        fs::path shipped;
        std::vector<std::string> expected;
    };
    // By default winget from the path comes first, then winget found off the path, the shipped
    // executable and tamsel from the path. Each other preference keeps its own part of that order.
    // A shipped path that does not exist is left out, as /missing/tamsel.exe shows.
    const std::vector<Case> cases = {
        {CliToolPreference::Default,
         "/install/tamsel.exe",
         {"/p1/winget.exe", "/p2/winget.exe", "/apps/winget.exe", "/install/tamsel.exe", "/p3/tamsel.exe"}},
        {CliToolPreference::WinGet, "/install/tamsel.exe", {"/p1/winget.exe", "/p2/winget.exe", "/apps/winget.exe"}},
        {CliToolPreference::Tamsel, "/install/tamsel.exe", {"/install/tamsel.exe", "/p3/tamsel.exe"}},
        {CliToolPreference::Tamsel, "/missing/tamsel.exe", {"/p3/tamsel.exe"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Texts(WinGet::FindCandidateExecutableFiles(finder, exists, c.shipped, c.preference, offPath)),
                  c.expected)
            << static_cast<int>(c.preference) << " " << c.shipped;
    }
    const WinGet::PathFinder nothing = [](std::string_view) { return std::vector<std::string>{}; };
    // The shipped file exists here and still is not offered, so the winget preference can leave no
    // candidate at all. The empty braces also show that the off-path locator may be absent.
    EXPECT_TRUE(
        WinGet::FindCandidateExecutableFiles(nothing, exists, "/install/tamsel.exe", CliToolPreference::WinGet, {})
            .empty());
}

TEST(WinGetExecutablesTest, TheShippedCoreExecutableIsFoundBesideTheProgramOrInItsFrontEndFolder) {
    const fs::path base = "/opt/vkz";
    // Stands in for the file system: a path exists exactly when it is in the set. The inner lambda
    // keeps its own copy of the set.
    const auto shippedWith = [&](std::set<fs::path> files) {
        return WinGet::GetBundledTamselExecutablePath(base, [files](const fs::path& p) { return files.contains(p); });
    };
    EXPECT_EQ(shippedWith({base / "tamsel.exe", base / "Frontend" / "tamsel.exe"}), base / "tamsel.exe");
    EXPECT_EQ(shippedWith({base / "Frontend" / "tamsel.exe"}), base / "Frontend" / "tamsel.exe");
    // With neither file present the path beside the program is still returned, so the result does
    // not prove that the file exists.
    EXPECT_EQ(shippedWith({}), base / "tamsel.exe");
    // Started from the front-end folder of an installation, the installation's own folder counts.
    EXPECT_EQ(WinGet::GetBundledTamselExecutablePath(base / "Frontend",
                                                     [&](const fs::path& p) { return p == base / "tamsel.exe"; }),
              base / "tamsel.exe");

    // Only the file name counts, in any case and any folder; a blank path is simply no match.
    EXPECT_TRUE(WinGet::IsTamselExecutablePath("/any/folder/TAMSEL.EXE"));
    EXPECT_FALSE(WinGet::IsTamselExecutablePath("/any/folder/winget.exe"));
    EXPECT_FALSE(WinGet::IsTamselExecutablePath("  "));
}

struct ProbeCase {
    const char* name;
    VkzTest::WingetCase answer;
    // Version, failure reason and success, in that order. A failed probe reports no version, even
    // if the program printed one before it ended with an error code.
    ExecutableProbeResult expected;
    std::string loggedError;
};

// GoogleTest uses this to show a parameter, which would otherwise appear as the raw bytes of the
// struct.
void PrintTo(const ProbeCase& c, std::ostream* out) { *out << c.name; }

class VersionProbe : public WinGetFixture, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(VersionProbe, ReadsTheVersionOrTellsWhyNot) {
    VkzTest::WingetStandin standin;
    // GetParam gives a const row, so the answer is copied before its arguments are filled in. The
    // rows leave them empty and every one gets --version here.
    auto answer = GetParam().answer;
    answer.Arguments = {"--version"};
    standin.Add(answer);
    const auto manager = std::make_shared<WinGet>(ReferenceOptions());
    EXPECT_EQ(manager->TryReadExecutableVersion(standin.Program(), ""), GetParam().expected);
    const auto errors = VkzTest::LogTexts(Lumapak::Core::Logging::LevelError);
    // The whole entry has to match, so error output of "telemetry off\n" must have been logged
    // without its line break.
    const bool logged = std::find(errors.begin(), errors.end(), GetParam().loggedError) != errors.end();
    EXPECT_EQ(logged, !GetParam().loggedError.empty());
}

// Output is trimmed before it is judged: "  v1.9.25200 \r\n" gives the bare version, and mere
// blanks fail despite exit code 0. Error output alone does not fail the probe. A non-zero exit
// code does, and trimmed error output is then added to the reason, so 5 with " broken\n" becomes
// "exit code 5: broken".
INSTANTIATE_TEST_SUITE_P(
    WinGetExecutablesTest, VersionProbe,
    ::testing::Values(
        ProbeCase{"VersionLineTrimmed", Answer({}, "  v1.9.25200 \r\n"), {"v1.9.25200", "", true}, ""},
        ProbeCase{"ErrorOutputIsLoggedButTheVersionCounts",
                  Answer({}, "v1.9.25200\n", "telemetry off\n"),
                  {"v1.9.25200", "", true},
                  "WinGet STDERR not empty: telemetry off"},
        ProbeCase{"ExitCodeWithItsError", Answer({}, "", " broken\n", 5), {"", "exit code 5: broken", false}, ""},
        ProbeCase{"ExitCodeAlone", Answer({}, "v1\n", "", 5), {"", "exit code 5", false}, ""},
        ProbeCase{"BlankOutput", Answer({}, "  \r\n  "), {"", "no version was reported", false}, ""}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(WinGetFixture, AProgramThatCannotStartFailsTheProbeWithoutRaising) {
    const auto manager = std::make_shared<WinGet>(ReferenceOptions());
    const auto result = manager->TryReadExecutableVersion(root_ / "absent" / "winget.exe", "");
    EXPECT_FALSE(result.Succeeded);
    // The wording of a failed start is left open; the probe has to return some reason instead of
    // throwing.
    EXPECT_FALSE(result.FailureReason.empty());
}

// Gone, or a zombie waiting to be reaped.
bool ProcessEnded(int pid) { return !VkzTest::IsProcessRunning(pid); }

// Runs the probe of a stand-in of its own on the pool under a manual clock and gives its result
// once the budget ran out.
class BudgetedProbe : public WinGetFixture {
protected:
    // The callback runs when the probe is already waiting and before the clock moves, which lets a
    // test bring the processes into a known state first.
    ExecutableProbeResult ProbeUntilTheBudgetEnds(const std::function<void()>& beforeAdvance) {
        // Has to be in force before the probe starts, so that the probe's budget is measured on
        // the manual clock; it stays until Get has returned.
        ScopedClockOverride clockOverride(clock_);
        const auto manager = std::make_shared<WinGet>(ReferenceOptions());
        // The lambda holds the manager and its own copy of the path, so neither depends on this
        // function's locals while the pool runs it.
        auto probe = Lumapak::Core::Runtime::Run(
            [manager, path = probed_.Program()] { return manager->TryReadExecutableVersion(path, ""); });
        // Waits until something is pending on the clock. If time moved before that, the budget
        // would start after the jump and would not run out.
        EXPECT_TRUE(clock_.WaitForPending(1));
        beforeAdvance();
        // Thirty seconds bring the probe to the end of its budget without any real waiting.
        clock_.Advance(std::chrono::seconds(30));
        return probe.Get();
    }

    // Keeps a failed expectation from leaving a process behind. The pid is used only if one was
    // reported, and a process that has already ended is not signalled.
    void KillGrandchildLeftBehind() {
        if (const auto pid = probed_.GrandchildPid(); pid && !ProcessEnded(*pid)) {
            VkzTest::KillProcess(*pid);
        }
    }

    VkzTest::WingetStandin probed_;
    ManualClock clock_;
};

TEST_F(BudgetedProbe, AHangingProgramIsKilledWithItsTreeWhenTheBudgetEnds) {
    auto answer = Answer({"--version"}, "v1\n");
    answer.Hang = true;
    answer.LeaveGrandchild = true;
    probed_.Add(answer);
    // Time moves only once the grandchild has reported its pid. Otherwise the budget could end
    // before there was a tree to kill, and the check below would have no process to look at.
    const auto result = ProbeUntilTheBudgetEnds(
        [&] { ASSERT_TRUE(VkzTest::WaitUntil([&] { return probed_.GrandchildPid().has_value(); })); });
    EXPECT_EQ(result.FailureReason, "the process did not exit in time");
    // A killed process does not vanish at once, so its end is polled for.
    EXPECT_TRUE(VkzTest::WaitUntil([&] { return ProcessEnded(*probed_.GrandchildPid()); }));
    KillGrandchildLeftBehind();
}

// Nothing hangs here: the program exits by itself, but the grandchild inherited its output, so
// reading to the end of that output would not finish.
TEST_F(BudgetedProbe, AGrandchildHoldingTheOutputAfterTheExitIsKilledWhenTheBudgetEnds) {
    auto answer = Answer({"--version"}, "v1\n");
    answer.LeaveGrandchild = true;
    probed_.Add(answer);
    // The clock waits until the grandchild is orphaned, meaning that its parent has exited. Moved
    // earlier, the budget could end with the program still running, and the reason would be the
    // one from the test above.
    const auto result =
        ProbeUntilTheBudgetEnds([&] { ASSERT_TRUE(VkzTest::WaitUntil([&] { return probed_.GrandchildOrphaned(); })); });
    EXPECT_EQ(result.FailureReason, "the process exited but something it started still holds its output open");
    EXPECT_FALSE(result.Succeeded);
    EXPECT_TRUE(VkzTest::WaitUntil([&] { return ProcessEnded(*probed_.GrandchildPid()); }));
    KillGrandchildLeftBehind();
}

// Counts entries that equal the text exactly, so an expected 1U catches a message logged twice as
// well as a missing one.
std::size_t Count(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

TEST_F(WinGetFixture, AnExecutableThatCannotRunIsReplacedByTheNextThatDoes) {
    // The arguments after the folder name are the exit code and the error output; they come back
    // in the warning as "exit code 3: damaged".
    const auto broken = BrokenWinget("first", 3, "damaged");
    SearchPath({broken.parent_path(), standin_.ProgramFolder()});
    auto manager = std::make_shared<WinGet>(ReferenceOptions());
    manager->Initialize();

    ASSERT_TRUE(manager->IsReady());
    EXPECT_EQ(manager->Status()->ExecutablePath, standin_.Program().string());
    EXPECT_EQ(ActiveExecutable(), standin_.Program());
    const auto warnings = VkzTest::LogTexts(Lumapak::Core::Logging::LevelWarn);
    EXPECT_EQ(Count(warnings, "The WinGet executable at " + broken.string() +
                                  " cannot be run (exit code 3: damaged); looking for another usable executable..."),
              1U);
    const auto notices = VkzTest::LogTexts(Lumapak::Core::Logging::LevelNotice);
    EXPECT_EQ(Count(notices, "WinGet will use " + standin_.Program().string() + ", since " + broken.string() +
                                 " cannot be run on this machine"),
              1U);
    // The failed path is not probed twice, the substitute once.
    EXPECT_EQ(standin_.Calls().size(), 1U);
}

TEST_F(WinGetFixture, ResolutionKeepsTheVersionOrTheFirstFailureForTheVersionQuery) {
    const auto broken = BrokenWinget("first", 3, "damaged");
    const auto other = BrokenWinget("second", 7, "worse");
    auto manager = std::make_shared<WinGet>(ReferenceOptions());
    SearchPath({broken.parent_path(), standin_.ProgramFolder()});
    EXPECT_EQ(manager->ResolveLaunchableExecutableFile(broken, ""), standin_.Program());
    // The probe that picked the substitute already read its version, and this call hands that over
    // instead of running the program again.
    EXPECT_EQ(manager->ConsumePendingVersion(), StandinVersion);

    SearchPath({broken.parent_path(), other.parent_path()});
    // When no candidate runs, the path first asked for comes back, not the last one tried, so
    // later errors concern the executable that was chosen.
    EXPECT_EQ(manager->ResolveLaunchableExecutableFile(broken, ""), broken);
    EXPECT_EQ(Count(VkzTest::LogTexts(Lumapak::Core::Logging::LevelWarn),
                    "The WinGet executable at " + other.string() + " cannot be run either (exit code 7: worse)"),
              1U);
    try {
        // The kept failure is the first one. The second executable's "exit code 7: worse" goes
        // into a warning only, while the error raised here says "exit code 3: damaged".
        manager->ConsumePendingVersion();
        ADD_FAILURE() << "no version was kept";
    } catch (const Lumapak::Core::InvalidOperationError& error) {
        EXPECT_NE(std::string(error.what()).find("cannot be run: exit code 3: damaged"), std::string::npos)
            << error.what();
    }
}

TEST_F(WinGetFixture, TheShippedCoreExecutableStandsInForABrokenWingetUnlessThePreferenceIsWinget) {
    const auto broken = BrokenWinget("only", 3, "damaged");
    SearchPath({broken.parent_path()});
    const auto tamsel = ShipTamsel();
    {
        // The first manager lives in its own block and is gone before the preference changes for
        // the second.
        auto manager = std::make_shared<WinGet>(ReferenceOptions());
        manager->Initialize();
        ASSERT_TRUE(manager->IsReady());
        EXPECT_EQ(manager->Status()->ExecutablePath, tamsel.string());
        EXPECT_EQ(ActiveKind(), BackEndKind::TamselCli);
    }
    // Under this preference the shipped executable is no candidate, so the same broken winget now
    // leaves the manager not ready.
    Settings::SetValue(Settings::K::WinGetCliToolPreference, "winget");
    auto manager = std::make_shared<WinGet>(ReferenceOptions());
    manager->Initialize();
    EXPECT_FALSE(manager->IsReady());
    EXPECT_EQ(Count(VkzTest::LogTexts(Lumapak::Core::Logging::LevelError),
                    "No usable WinGet executable could be found on this machine"),
              1U);
    // After the search found nothing, the version query raises the stored failure, and that text
    // has to reach the log exactly once.
    EXPECT_EQ(Count(VkzTest::LogTexts(), "InvalidOperationError: The WinGet executable at " + broken.string() +
                                             " cannot be run: exit code 3: damaged"),
              1U);
}

TEST_F(WinGetFixture, AUserSelectedExecutableIsKeptAndProbedOnlyForTheVersion) {
    // The stored manager path goes together with the secure setting for custom paths, so the grant
    // is made before the manager initialises.
    VkzTest::SecureSettingsGrants grants;
    grants.Grant(Lumapak::Core::Security::SecureSettings::K::AllowCustomManagerPaths);
    const auto broken = BrokenWinget("chosen", 4, "refused");
    Settings::SetDictionaryItem(Settings::K::ManagerPaths, "Winget", broken.string());
    auto manager = std::make_shared<WinGet>(ReferenceOptions());
    manager->Initialize();

    EXPECT_FALSE(manager->IsReady());
    EXPECT_EQ(manager->Status()->ExecutablePath, broken.string());
    EXPECT_TRUE(standin_.Calls().empty());
    EXPECT_EQ(Count(VkzTest::LogTexts(), "InvalidOperationError: The WinGet executable at " + broken.string() +
                                             " cannot be run: exit code 4: refused"),
              1U);
}

TEST_F(WinGetFixture, ElevatedOnlyCandidatesThatAdministratorsAloneCanChangeAreOffered) {
    const fs::path trusted = root_ / "trusted";
    const fs::path open = root_ / "open";
    standin_.InstallCopy(trusted / "winget.exe");
    standin_.InstallCopy(open / "winget.exe");
    // Both modes are set explicitly after copying, so the umask does not affect them. The folders
    // hold the same program and differ in whether others may write to the folder.
    fs::permissions(trusted, fs::perms(0755));
    fs::permissions(open, fs::perms(0777));
    // The open folder comes first, so an unfiltered search would offer its copy ahead of the
    // trusted one.
    SearchPath({open, trusted});
    VkzTest::TrustedFoldersAbove judged(root_.Path());
    Lumapak::Platform::FakeTokenFacts elevated;
    elevated.Administrator = true;
    elevated.ElevationType = Lumapak::Platform::TokenElevationTypeFull;
    Lumapak::Platform::SetFakeTokenFacts(elevated);
    auto manager = std::make_shared<WinGet>(ReferenceOptions());
    // The filter depends on the token at the time of this call, so the elevated facts have to be
    // in place before it.
    const auto candidates = manager->FindCandidateExecutableFiles();
    // The default facts return before the expectation runs, so the elevated token does not stay
    // behind for later tests.
    Lumapak::Platform::SetFakeTokenFacts(Lumapak::Platform::FakeTokenFacts{});

    // The expectation is the resolved path, since the candidate offered to an elevated process is
    // the file with links followed and the temporary root may itself be reached through one.
    EXPECT_EQ(Texts(candidates), (std::vector<std::string>{fs::canonical(trusted / "winget.exe").string()}));
}

} // namespace
} // namespace WinGetTest
