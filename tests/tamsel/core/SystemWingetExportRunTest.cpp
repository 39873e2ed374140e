// The export through the real process layer: the winget.exe stand-in answers "source export" the
// way each case needs, found through TAMSEL_WINGET_PATH.
#include "Vestrel/Tamsel/Core/SystemWingetSourceStore.h"

#include "FakeTool.h"
#include "TestSupport.h"
#include "TrustedFoldersAbove.h"
#include "WingetStandin.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Platform/ProcessToken.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <exception>

namespace {

namespace fs = std::filesystem;
using namespace Vestrel::Tamsel::Core;
using namespace std::chrono_literals;
using Lumapak::Core::InvalidOperationError;
using VkzTest::WingetCase;

const std::vector<std::string> kExport{"source", "export", "--disable-interactivity"};

// Each constant is one JSON object without a line break, so the same text can be an array element,
// a member of "Sources" or a line of its own.
const char* const kWinget =
    R"({"Name":"winget","Type":"Microsoft.PreIndexed.Package","Arg":"https://cdn.example/cache","Data":"Microsoft.Winget.Source_8wekyb3d8bbwe","Identifier":"Microsoft.Winget.Source_8wekyb3d8bbwe","TrustLevel":["Trusted"],"Explicit":false})";
const char* const kStore =
    R"({"Name":"msstore","Type":"Microsoft.Rest","Arg":"https://store.example/api","Identifier":"StoreEdgeFD","TrustLevel":["Trusted"],"Explicit":false})";

// The stand-in's answer to the export.
WingetCase Answer(std::string output, std::string error = "", int exitCode = 0, bool hang = false) {
    return WingetCase{kExport, std::move(output), std::move(error), exitCode, std::chrono::milliseconds(0), hang};
}

// What kWinget must load as, kept in step with it by hand. TrustLevel is a one-element array in
// the JSON but plain text in the record.
SourceRecord WingetSource() {
    SourceRecord source("winget", SourceKind::PreIndexed, "https://cdn.example/cache",
                        "Microsoft.Winget.Source_8wekyb3d8bbwe");
    source.TrustLevel = "Trusted";
    return source;
}
// The fourth argument is the JSON's Identifier: kStore has no "Data" member and the record still
// carries "StoreEdgeFD".
SourceRecord StoreSource() {
    SourceRecord source("msstore", SourceKind::Rest, "https://store.example/api", "StoreEdgeFD");
    source.TrustLevel = "Trusted";
    return source;
}

// The stand-in found through TAMSEL_WINGET_PATH. The process runs as a user here: the stand-in lies
// below /tmp, which an elevated search passes over.
class SystemWingetExport : public ::testing::Test {
protected:
    SystemWingetExport() : configured_("TAMSEL_WINGET_PATH", standin_.ProgramFolder().string()) {
        Lumapak::Platform::SetFakeTokenFacts(Lumapak::Platform::FakeTokenFacts{});
    }
    // The token facts outlive a single test unless they are cleared. A test that replaces them
    // with elevated facts relies on this reset as well.
    ~SystemWingetExport() override { Lumapak::Platform::SetFakeTokenFacts(std::nullopt); }

    // The export's failure message, or "" when it succeeded.
    std::string FailureOf(std::chrono::nanoseconds budget = SystemWingetSourceStore::DefaultExportBudget) {
        // Only InvalidOperationError becomes text; an exception of another type leaves the method
        // and fails the test. As no expected message is empty, an export that succeeds by mistake
        // shows up as a mismatch.
        try {
            SystemWingetSourceStore::Load(budget);
            return "";
        } catch (const InvalidOperationError& error) {
            return error.what();
        }
    }

    VkzTest::WingetStandin standin_;
    VkzTest::ScopedEnv configured_;
};

// The shapes also cover CR LF after a comma, a blank line between two JSON lines, and text on
// standard error, which does not spoil an export that exits with 0.
TEST_F(SystemWingetExport, LoadsWhatWingetPrintsInEachShape) {
    struct Case {
        const char* label;
        WingetCase answer;
        std::vector<SourceRecord> expected;
    };
    const Case cases[] = {
        {"an array", Answer(std::string("[") + kWinget + ",\r\n" + kStore + "]\r\n"), {WingetSource(), StoreSource()}},
        {"a Sources object", Answer(std::string("{\"Sources\":[") + kStore + "]}"), {StoreSource()}},
        {"JSON lines", Answer(std::string(kWinget) + "\r\n\r\n" + kStore + "\r\n"), {WingetSource(), StoreSource()}},
        {"nothing on standard output, a note on standard error", Answer("", "Note: agreements\n"), {}},
    };
    for (const auto& c : cases) {
        VkzTest::WingetStandin standin;
        const VkzTest::ScopedEnv configured("TAMSEL_WINGET_PATH", standin.Program().string());
        standin.Add(c.answer);
        const auto store = SystemWingetSourceStore::Load();
        // No output must still give a list, only an empty one, so the presence of Sources is
        // checked before it is dereferenced.
        ASSERT_TRUE(store.Sources) << c.label;
        EXPECT_EQ(*store.Sources, c.expected) << c.label;
        // The log holds one entry: winget is started once per load, without a retry or a probing
        // call.
        EXPECT_EQ(standin.Calls(), std::vector<std::vector<std::string>>{kExport}) << c.label;
    }
}

// The first line is a good source and the exit code is 0, yet the load fails as a whole instead of
// returning the one source it could read. The message quotes the bad line without its CR LF.
TEST_F(SystemWingetExport, FailsOnABadLine) {
    standin_.Add(Answer(std::string(kWinget) + "\r\nFailed in attempting to update the source: winget\r\n"));
    EXPECT_EQ(FailureOf(), "WinGet source export returned a non-source line: Failed in attempting to update the "
                           "source: winget");
}

// Exit codes are printed as signed 32-bit numbers: 0x8A15000F is 2316632079, and minus 4294967296
// that gives -1978335217. Blank output counts as none, so the message then ends in a full stop
// instead of a colon. With both outputs, the error text keeps its own line break and another
// follows; the output keeps its leading blanks but loses its final CR LF.
TEST_F(SystemWingetExport, NamesTheExitCodeAndWhatWasPrintedOnFailure) {
    struct Case {
        const char* label;
        WingetCase answer;
        std::string message;
    };
    const Case cases[] = {
        {"nothing printed", Answer("", "", 1), "Failed to export WinGet sources; winget exited with code 1."},
        {"only blanks printed", Answer(" \r\n", "\t", 2),
         "Failed to export WinGet sources; winget exited with code 2."},
        {"both outputs, error first",
         Answer("  some output\r\n", "An unexpected error occurred.\r\n", static_cast<int>(0x8A15000Fu)),
         "Failed to export WinGet sources; winget exited with code -1978335217:\r\nAn unexpected error "
         "occurred.\r\n\r\n  some output"},
        {"only standard output", Answer(std::string(kWinget) + "\n", "", 3),
         std::string("Failed to export WinGet sources; winget exited with code 3:\r\n") + kWinget},
    };
    for (const auto& c : cases) {
        VkzTest::WingetStandin standin;
        const VkzTest::ScopedEnv configured("TAMSEL_WINGET_PATH", standin.Program().string());
        standin.Add(c.answer);
        EXPECT_EQ(FailureOf(), c.message) << c.label;
    }
}

// Whether a call of the stand-in still runs.
bool AnyCallRuns(const VkzTest::WingetStandin& standin) {
    // With no recorded call the answer is false, as any_of over an empty range is.
    const auto pids = standin.CallPids();
    return std::any_of(pids.begin(), pids.end(), [](int pid) { return VkzTest::IsProcessRunning(pid); });
}

TEST_F(SystemWingetExport, KillsAHangingExportAtItsBudget) {
    standin_.Add(Answer(std::string(kWinget) + "\r\n", "", 0, true));
    const auto started = std::chrono::steady_clock::now();
    try {
        SystemWingetSourceStore::Load(400ms);
        FAIL() << "the export ended";
    } catch (const InvalidOperationError& error) {
        // The budget is reported in seconds with a fraction: 400 ms reads as 0.4.
        EXPECT_EQ(std::string(error.what()), "Failed to run the WinGet source command with " +
                                                 standin_.Program().string() +
                                                 "; it did not exit within 0.4 seconds and was stopped.");
        // IsTimeout takes the exception in flight, so it has to be asked inside the handler. It
        // lets a caller tell a timeout from other failures without reading the message.
        EXPECT_TRUE(Lumapak::Core::IsTimeout(std::current_exception()));
    }
    // A wide bound, over twelve times the budget, so a slow machine passes while waiting for the
    // hanging program would not.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // A stopped process may take a moment to disappear after Load has thrown, hence polling
    // instead of a single look.
    EXPECT_TRUE(VkzTest::WaitUntil([&] { return !AnyCallRuns(standin_); })) << "the stand-in still runs";
}

TEST_F(SystemWingetExport, ReportsAProgramThatCannotStart) {
    // Found as a file, but nothing the system can run.
    const VkzTest::TempDir dir;
    VkzTest::WriteFile(dir / "winget.exe", "not a program");
    // Without an execute bit the system refuses to start the file even for root, while a search
    // that looks for a file still finds it.
    fs::permissions(dir / "winget.exe", fs::perms(0644));
    const VkzTest::ScopedEnv configured("TAMSEL_WINGET_PATH", (dir / "winget.exe").string());
    try {
        SystemWingetSourceStore::Load();
        FAIL() << "the export ran";
    } catch (const InvalidOperationError& error) {
        // What follows the prefix is the system's own wording, so only the beginning is compared.
        const std::string prefix =
            "Failed to run the WinGet source command with " + (dir / "winget.exe").string() + ": ";
        EXPECT_EQ(std::string(error.what()).substr(0, prefix.size()), prefix) << error.what();
        try {
            // This returns normally when nothing is nested, which leads to the failure below. A
            // cause of another type passes the inner handler and fails the test too.
            std::rethrow_if_nested(error);
            ADD_FAILURE() << "no cause attached";
        } catch (const std::system_error&) {
        }
    }
}

TEST_F(SystemWingetExport, APlantedProgramFirstOnPathNeverRunsElevated) {
    const fs::path root = fs::canonical(standin_.ProgramFolder().parent_path());
    // A folder everybody may write, ahead of the stand-in's on PATH, with a winget.exe that logs its runs.
    const fs::path open = root / "open";
    const EngineTest::FakeTool planted(open, "winget.exe");
    // The mode of the folder, not of the program in it, is what rules the planted copy out.
    fs::permissions(open, fs::perms(0777));
    standin_.Add(Answer(std::string("[") + kStore + "]"));
    // The fixture has set this variable, and a configured path would be taken before PATH is
    // looked at.
    const VkzTest::ScopedEnv unconfigured("TAMSEL_WINGET_PATH", std::nullopt);
    // Entries are split at semicolons here too, although the paths are in POSIX form. By order
    // alone the open folder would win.
    const VkzTest::ScopedEnv path("PATH", open.string() + ";" + standin_.ProgramFolder().string());
    const VkzTest::TrustedFoldersAbove trusted(root);
    Lumapak::Platform::SetFakeTokenFacts(
        Lumapak::Platform::FakeTokenFacts{true, Lumapak::Platform::TokenElevationTypeFull, std::nullopt, false});

    const auto store = SystemWingetSourceStore::Load();
    EXPECT_EQ(*store.Sources, std::vector<SourceRecord>{StoreSource()});
    EXPECT_EQ(standin_.Calls(), std::vector<std::vector<std::string>>{kExport});
    EXPECT_TRUE(planted.Calls().empty());
}

} // namespace
