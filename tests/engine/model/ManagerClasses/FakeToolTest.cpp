// The fake tool program as the manager tests meet it: the bytes it answers with, which answer a
// call finds, and the processes a hanging or gated call leaves for a test to check.

#include "FakeTool.h"
#include "TestSupport.h"

#include "Lumapak/Platform/PathText.h"
#include "Lumapak/Platform/Process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace {

using EngineTest::FakeTool;
using Lumapak::Platform::Process;
using Lumapak::Platform::ReadStatus;

// The exit code starts at -1, which no POSIX child can report, so a run that was never finished
// cannot pass for a success.
struct Run {
    std::string Output;
    std::string Error;
    int ExitCode = -1;
};

// Reads until the stream reports something other than data. For a pipe that means until the last
// process holding its writing end is gone, so this blocks while a child of the tool still has the
// output open.
std::string ReadToEnd(Process& child, bool error) {
    const auto stream = error ? child.StandardError() : child.StandardOutput();
    std::string text;
    while (stream->Read(text, 4096) == ReadStatus::Data) {
    }
    return text;
}

// Leaves the start to the caller, because the tests of waiting calls have to look at the process
// while it runs. Both streams are redirected here since ReadToEnd can read only redirected ones.
void Prepare(Process& child, const FakeTool& tool, const std::vector<std::string>& arguments) {
    child.StartInfo().FileName = tool.Path();
    child.StartInfo().ArgumentList = arguments;
    child.StartInfo().RedirectStandardOutput = true;
    child.StartInfo().RedirectStandardError = true;
}

// Runs one call to its end. The streams are drained before the wait, because a child stuck on a
// full pipe would never exit, and the exit code is read only after the wait.
Run Call(const FakeTool& tool, const std::vector<std::string>& arguments,
         const std::map<std::string, std::string>& variables = {}) {
    Process child;
    Prepare(child, tool, arguments);
    for (const auto& [name, value] : variables) {
        // Adds to the child's environment or replaces a single entry; the other variables stay as
        // they are.
        child.StartInfo().Environment()[name] = value;
    }
    child.Start();
    Run run;
    run.Output = ReadToEnd(child, false);
    run.Error = ReadToEnd(child, true);
    child.WaitForExit();
    run.ExitCode = child.ExitCode();
    return run;
}

// Line ends have to come back exactly as stored: a lone CR, CRLF and a missing final newline are
// all kept. One tool serves the table, so each answer for "list" has to replace the earlier one
// completely, including its error text and code.
TEST(FakeToolTest, AnswersWithTheStoredBytesAndExitCode) {
    const struct {
        const char* name;
        std::string output;
        int exitCode;
        std::string error;
    } cases[] = {
        {"no final newline", "App|1.0", 0, ""},
        {"progress frames", "Searching...\r50%\r100%\rApp|1.0\r\n", 0, ""},
        {"lone CR at the end", "line\r", 0, ""},
        {"blank lines", "\n\n\r\n", 0, ""},
        {"nothing", "", 0, ""},
        {"error text and code", "partial\n", 3, "Fehler: kein Netz\r\n"},
        {"code alone", "", 255, ""},
    };
    FakeTool tool;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tool.Answer("list", c.output, c.exitCode, c.error);
        const auto run = Call(tool, {"list"});
        EXPECT_EQ(run.Output, c.output);
        EXPECT_EQ(run.Error, c.error);
        EXPECT_EQ(run.ExitCode, c.exitCode);
    }
}

// "search app --exact" has an answer for its whole text and gets it; "search other" has none and
// falls back to the one for "search". A call that finds nothing still succeeds, with no output and
// code 0.
TEST(FakeToolTest, TheWholeArgumentTextWinsOverTheFirstArgumentAndEveryCallIsLogged) {
    FakeTool tool;
    tool.Answer("search", "by first\n");
    tool.Answer("search app --exact", "by whole\n");
    tool.Answer("--source=main", "first argument as written\n");
    const struct {
        std::vector<std::string> arguments;
        std::string output;
    } cases[] = {
        {{"search", "app", "--exact"}, "by whole\n"},
        {{"search", "other"}, "by first\n"},
        // The key of "--source=main" is "--source_main"; the first argument is looked up unchanged.
        {{"--source=main", "x"}, ""},
        {{"unanswered"}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        const auto run = Call(tool, c.arguments);
        EXPECT_EQ(run.Output, c.output);
        EXPECT_EQ(run.ExitCode, 0);
    }
    // The log joins the arguments with single blanks and keeps the order of the calls. A call
    // without arguments is logged as an empty text, not left out.
    EXPECT_EQ(tool.Calls(),
              (std::vector<std::string>{"search app --exact", "search other", "--source=main x", "unanswered", ""}));
    EXPECT_EQ(tool.CallCount("search other"), 1);
}

// The joined text of a call cannot tell "two words" from two arguments, so the vectors are
// recorded separately. The empty items at the front and at the end are the ones a careless split
// would lose.
TEST(FakeToolTest, TheArgumentVectorsKeepBlanksLineFeedsAndEmptyItems) {
    FakeTool tool;
    const std::vector<std::vector<std::string>> calls = {
        {"install", "two words", "-Command", "line\nfeed\r\n"},
        {"", "after an empty one"},
        {"before an empty one", ""},
        {"Grüße", "\t"},
    };
    for (const auto& call : calls) {
        Call(tool, call);
    }
    EXPECT_EQ(tool.CallArguments(), calls);
}

// "list --all" has no answer for its whole text, but the one for its first argument still goes
// before the answer to any call.
TEST(FakeToolTest, TheAnswerToAnyCallServesOnlyCallsWithoutOneOfTheirOwn) {
    FakeTool tool;
    tool.Answer(FakeTool::AnyCall, "any\n", 4);
    tool.Answer("list", "list\n");
    const auto listed = Call(tool, {"list", "--all"});
    EXPECT_EQ(listed.Output, "list\n");
    EXPECT_EQ(listed.ExitCode, 0);
    const auto other = Call(tool, {"/usr/bin/some tool", "--flag"});
    EXPECT_EQ(other.Output, "any\n");
    EXPECT_EQ(other.ExitCode, 4);
}

// The order is the call's own answer, then the one for its number, then the one for any call.
// Calls one and three get theirs, and the second falls through to "any".
TEST(FakeToolTest, TheAnswerToTheNthCallServesThatCallUnlessItsArgumentsHaveOne) {
    FakeTool tool;
    tool.Answer(FakeTool::NthCall(1), "first\n");
    tool.Answer(FakeTool::NthCall(3), "third\n", 3);
    tool.Answer("answered", "own\n");
    tool.Answer(FakeTool::AnyCall, "any\n");
    EXPECT_EQ(Call(tool, {"install", "a"}).Output, "first\n");
    EXPECT_EQ(Call(tool, {"install", "b"}).Output, "any\n");
    const auto third = Call(tool, {"install", "c"});
    EXPECT_EQ(third.Output, "third\n");
    EXPECT_EQ(third.ExitCode, 3);
    // Starts the numbering again, which makes "answered" the first call and lets it show that its
    // own answer beats NthCall(1). It is counted all the same: "install d" is the second call and
    // gets "any", not "first".
    tool.ForgetCalls();
    EXPECT_EQ(Call(tool, {"answered"}).Output, "own\n");
    EXPECT_EQ(Call(tool, {"install", "d"}).Output, "any\n");
    EXPECT_EQ(tool.Calls(), (std::vector<std::string>{"answered", "install d"}));
}

// The elevator writes its own answer first and then runs its arguments as a program. The exit code
// is that program's 5, not the 0 stored for the elevator, and variables given to the elevator
// reach the program.
TEST(FakeToolTest, ACallThatRunsItsArgumentsPassesOnTheProgramsOutputAndCode) {
    FakeTool elevator("elevate");
    elevator.Answer(FakeTool::AnyCall, "elevating\n");
    elevator.RunsItsArguments(FakeTool::AnyCall);
    FakeTool tool("tool");
    tool.Answer("install app", "installed\r\n", 5, "warning\n");
    const auto program = Lumapak::Platform::PathToUtf8(tool.Path());

    const auto run = Call(elevator, {program, "install", "app"}, {{"VKZ_FAKE_SEEN", "passed on"}});
    EXPECT_EQ(run.Output, "elevating\ninstalled\r\n");
    EXPECT_EQ(run.Error, "warning\n");
    EXPECT_EQ(run.ExitCode, 5);
    // Each tool logs its own view of the same run: the elevator's text starts with the program's
    // path, the inner tool's has only the arguments after it.
    EXPECT_EQ(elevator.Calls(), std::vector<std::string>{program + " install app"});
    EXPECT_EQ(tool.Calls(), std::vector<std::string>{"install app"});
    EXPECT_EQ(tool.Environment("install app")["VKZ_FAKE_SEEN"], "passed on");
}

// Creating a file that exists must leave its content alone, and deleting one that does not exist
// must not fail the call; hence the file with content and the name that was never there.
TEST(FakeToolTest, ACallCreatesAndDeletesTheFilesItWasGiven) {
    const VkzTest::TempDir folder;
    const auto made = folder.Path() / Lumapak::Platform::PathFromUtf8("Neue Verknüpfung.lnk");
    const auto kept = folder / "kept.lnk";
    const auto gone = folder / "gone.lnk";
    VkzTest::WriteFile(kept, "content");
    VkzTest::WriteFile(gone, "");
    FakeTool tool;
    tool.Touches("install", {made, kept});
    tool.Removes("install", {gone, folder / "never there.lnk"});
    EXPECT_EQ(Call(tool, {"install"}).ExitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(made));
    EXPECT_EQ(VkzTest::ReadFile(kept), "content");
    EXPECT_FALSE(std::filesystem::exists(gone));
}

// The failure is set after the answer but served before it. It replaces the whole reply, with no
// output and code 1, and is used up by that call.
TEST(FakeToolTest, AFailureOnceComesBeforeTheAnswerAndOnlyOnce) {
    FakeTool tool;
    tool.Answer("update app", "done\n");
    tool.FailOnce("update app", "locked\r\n");
    const auto first = Call(tool, {"update", "app"});
    EXPECT_EQ(first.Output, "");
    EXPECT_EQ(first.Error, "locked\r\n");
    EXPECT_EQ(first.ExitCode, 1);
    const auto second = Call(tool, {"update", "app"});
    EXPECT_EQ(second.Output, "done\n");
    EXPECT_EQ(second.ExitCode, 0);
}

// The records are kept by joined argument text, so the second "install a b" replaces the first and
// "other" touches neither. The value holds an equals sign and a line feed to show that entries are
// not split at either.
TEST(FakeToolTest, RecordsTheEnvironmentOfTheLastCallOfEachArgumentText) {
    FakeTool tool;
    Call(tool, {"install", "a b"}, {{"VKZ_FAKE_SEEN", "first"}});
    Call(tool, {"install", "a b"}, {{"VKZ_FAKE_SEEN", "x=y; with\nnewline"}});
    Call(tool, {"other"}, {{"VKZ_FAKE_SEEN", "other"}});
    const auto variables = tool.Environment("install a b");
    ASSERT_TRUE(variables.contains("VKZ_FAKE_SEEN"));
    EXPECT_EQ(variables.at("VKZ_FAKE_SEEN"), "x=y; with\nnewline");
    EXPECT_TRUE(tool.Environment("never called").empty());
}

TEST(FakeToolTest, AHangingCallRecordsItsOwnAndItsChildsIdsAndATreeKillEndsBoth) {
    FakeTool tool;
    tool.Answer("installed", "row\n");
    tool.Hang("installed");
    Process child;
    Prepare(child, tool, {"installed"});
    child.Start();
    // The ids are written by the running call, so they have to be waited for. Two of them mean
    // that both the call and its child have got that far.
    ASSERT_TRUE(VkzTest::WaitUntil([&] { return tool.HangingProcessIds("installed").size() == 2; }));
    const auto ids = tool.HangingProcessIds("installed");
    EXPECT_EQ(ids[0], child.Id());
    EXPECT_TRUE(VkzTest::IsProcessRunning(ids[1]));
    // A short bounded wait that must run out, which shows that the call really hangs.
    EXPECT_FALSE(child.WaitForExit(std::chrono::milliseconds(200)));

    child.Kill(true);
    child.WaitForExit();
    // The child belongs to the tool and not to this test, so its end can only be polled for, not
    // waited on.
    EXPECT_TRUE(VkzTest::WaitUntil([&] { return !VkzTest::IsProcessRunning(ids[1]); }));
    // Read last: a child that survived the kill would keep the pipe open and block this line.
    EXPECT_EQ(ReadToEnd(child, false), "row\n");
}

TEST(FakeToolTest, ALingeringCallEndsButItsChildHoldsTheOutputUntilReleased) {
    FakeTool tool;
    tool.Answer("probe", "marker\n");
    tool.Linger("probe");
    Process child;
    Prepare(child, tool, {"probe"});
    child.Start();
    // Returns although the output is still open, because only the call itself has ended. Reading
    // the output at this point would block on the child that holds it.
    child.WaitForExit();
    EXPECT_EQ(child.ExitCode(), 0);
    const auto ids = tool.HangingProcessIds("probe");
    ASSERT_EQ(ids.size(), 2U);
    EXPECT_EQ(ids[0], child.Id());
    EXPECT_TRUE(VkzTest::IsProcessRunning(ids[1]));

    // Must come before the read below, which ends only when the child has let go of the output.
    tool.Release("probe");
    EXPECT_EQ(ReadToEnd(child, false), "marker\n");
    EXPECT_TRUE(VkzTest::WaitUntil([&] { return !VkzTest::IsProcessRunning(ids[1]); }));
}

TEST(FakeToolTest, TheToolGoingAwayEndsTheWaitsItsCallsAreIn) {
    // Declared outside the block, together with the gated process, because both are examined after
    // the tool has been destroyed.
    std::vector<int> ids;
    Process gated;
    {
        const VkzTest::TempDir folder;
        const FakeTool tool(folder.Path(), "tool");
        tool.Linger("linger");
        tool.Gate("gate");
        Process lingering;
        Prepare(lingering, tool, {"linger"});
        lingering.Start();
        Prepare(gated, tool, {"gate"});
        gated.Start();
        ASSERT_TRUE(VkzTest::WaitUntil([&] {
            return tool.HangingProcessIds("linger").size() == 2 && tool.HangingProcessIds("gate").size() == 1;
        }));
        // Copied while the tool still exists; it cannot be asked once the block is left.
        ids = tool.HangingProcessIds("linger");
    }
    // Checked at once and without polling, so the child has to be gone by the time the tool's
    // destruction is over.
    EXPECT_FALSE(VkzTest::IsProcessRunning(ids[1])) << "the lingering call's child outlived its tool";
    EXPECT_TRUE(gated.WaitForExit(std::chrono::seconds(10)));
}

// A gated call records one id, as it has no child, and holds back both its output and its exit
// until Go. Only then do "upgraded" and code 2 arrive.
TEST(FakeToolTest, AGatedCallWaitsForGoBeforeItAnswers) {
    FakeTool tool;
    tool.Answer("upgrade", "upgraded\n", 2);
    tool.Gate("upgrade");
    Process child;
    Prepare(child, tool, {"upgrade"});
    child.Start();
    ASSERT_TRUE(VkzTest::WaitUntil([&] { return tool.HangingProcessIds("upgrade").size() == 1; }));
    EXPECT_EQ(tool.HangingProcessIds("upgrade").front(), child.Id());
    EXPECT_FALSE(child.WaitForExit(std::chrono::milliseconds(200)));

    tool.Go("upgrade");
    EXPECT_EQ(ReadToEnd(child, false), "upgraded\n");
    child.WaitForExit();
    EXPECT_EQ(child.ExitCode(), 2);
}

} // namespace
