// Custom commands: how their lines are joined for each interpreter, how the shell runs them, and
// how a failing one stops the operation it belongs to.

#include "Lumapak/PackageEngine/Operations/PrePostOperation.h"
#include "Lumapak/PackageEngine/Operations/CustomCommandShell.h"
#include "Lumapak/Platform/PathText.h"
#include "OperationTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace OperationTest;
using namespace VkzTest;
using namespace Lumapak::PackageEngine::Operations;

// Every row fits one rule: a carriage return counts as a line feed, and then each pair of line
// feeds, taken from the left, becomes one break. A CRLF is such a pair and gives one break, two
// CRLFs give two, and three bare line feeds also give two, one for the pair and one for the rest.
// A break at the end is kept, and an ampersand already in the text is left as it is.
TEST(CustomCommandShellTest, LinesAreJoinedForEachInterpreter) {
    const struct {
        const char* text;
        const char* cmd;
        const char* sh;
    } cases[] = {
        {"A\r\nB", "A&B", "A\nB"},
        {"A\rB", "A&B", "A\nB"},
        {"A\nB", "A&B", "A\nB"},
        {"A\n\n\nB", "A&&B", "A\n\nB"},
        {"A\r\n\r\nB", "A&&B", "A\n\nB"},
        {"A\r\n", "A&", "A\n"},
        {"echo a & echo b", "echo a & echo b", "echo a & echo b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Both interpreters are checked on every host, since joining only handles text and starts
        // nothing.
        EXPECT_EQ(JoinCommandLines(c.text, CommandShell::WindowsCommandProcessor), c.cmd);
        EXPECT_EQ(JoinCommandLines(c.text, CommandShell::PosixShell), c.sh);
    }
}

TEST(CustomCommandShellTest, EachInterpreterIsCalledByItsFullPath) {
    // The POSIX shell gets the script as one element of the argument vector, so the line feed and
    // any quotes reach it untouched. For cmd.exe the vector stays empty and the whole command line
    // is one raw string after /C.
    EXPECT_EQ(InvocationFor("A\nB", CommandShell::PosixShell), (ShellInvocation{"/bin/sh", "", {"-c", "A\nB"}}));
    {
        // The value ends in a backslash on purpose: the expected path has a single one before
        // System32. The inner block puts the variable back before the next override begins.
        ScopedEnv root("SystemRoot", "D:\\Win\\");
        EXPECT_EQ(InvocationFor("A&B", CommandShell::WindowsCommandProcessor),
                  (ShellInvocation{"D:\\Win\\System32\\cmd.exe", "/C A&B", {}}));
    }
    // With SystemRoot unset the path falls back to the usual Windows directory, so the interpreter
    // still has a full path and is not looked up by its bare name.
    ScopedEnv root("SystemRoot", std::nullopt);
    EXPECT_EQ(InvocationFor("A", CommandShell::WindowsCommandProcessor).FileName, "C:\\Windows\\System32\\cmd.exe");
}

// The file check follows symbolic links, so it also holds on systems where /bin/sh is a link to
// another shell.
TEST(CustomCommandShellTest, TheHostRunsItsOwnInterpreter) {
#ifdef _WIN32
    EXPECT_EQ(HostCommandShell(), CommandShell::WindowsCommandProcessor);
#else
    EXPECT_EQ(HostCommandShell(), CommandShell::PosixShell);
#endif
    // The interpreter is where the host calls it.
    EXPECT_TRUE(std::filesystem::is_regular_file(
        Lumapak::Platform::PathFromUtf8(InvocationFor("exit 0", HostCommandShell()).FileName)));
}

class PrePostOperationTest : public ::testing::Test {
protected:
    // The tests compare whole log lines and messages, so the language has to be fixed before an
    // operation is built.
    void SetUp() override { UseEnglish(); }
};

// Compares whole lines, including the letter of the line type and the colon in front. A text that
// is only part of a longer line does not count.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The commands for each interpreter: cmd.exe has no "true" and "false", and its "echo" leaves the
// exit code as it was, so a nested cmd.exe sets it there.
TEST_F(PrePostOperationTest, EveryLineRunsAndTheLastOneDecides) {
    // A failing line does not stop the ones after it, and the exit code of the last line becomes
    // the operation's status: "false" followed by an echo succeeds, an echo followed by "exit 1"
    // fails. The last row also shows that text on standard error does not make a command fail and
    // is stored with the letter S.
    const struct {
        const char* posixShell;
        const char* windowsCommandProcessor;
        OperationStatus status;
        const char* exitLine;
        std::vector<std::string> shown;
    } cases[] = {
        {"false\r\necho after",
         "cmd /c exit 1\r\ncmd /c echo after",
         OperationStatus::Succeeded,
         "I:Exit code is 0",
         {"I:after"}},
        {"echo one\r\n\r\nexit 1", "echo one\r\n\r\nexit 1", OperationStatus::Failed, "I:Exit code is 1", {"I:one"}},
        {"echo first\ntrue\nfalse",
         "echo first\ncmd /c exit 0\ncmd /c exit 1",
         OperationStatus::Failed,
         "I:Exit code is 1",
         {"I:first"}},
        {"echo oops>&2\necho fine",
         "echo oops>&2\ncmd /c echo fine",
         OperationStatus::Succeeded,
         "I:Exit code is 0",
         {"S:oops", "I:fine"}},
    };
    for (const auto& c : cases) {
        const auto command = ForHostShell(c.posixShell, c.windowsCommandProcessor);
        SCOPED_TRACE(command);
        auto operation = std::make_shared<PrePostOperation>(command);
        // Get waits until the run is over, so the status and the log below are final.
        operation->MainThread().Get();
        EXPECT_EQ(operation->Status(), c.status);
        const auto lines = Lines(operation->GetRawOutput());
        EXPECT_TRUE(Has(lines, c.exitLine)) << testing::PrintToString(lines);
        EXPECT_TRUE(Has(lines, "I:Running command " + operation->Command()));
        for (const auto& line : c.shown) {
            EXPECT_TRUE(Has(lines, line)) << line;
        }
    }
}

// The operation is only constructed, not run: its texts are filled in from the command at that
// point, before anything starts.
TEST_F(PrePostOperationTest, FailureMessageNamesTheCommand) {
    auto operation = std::make_shared<PrePostOperation>("exit 1");
    EXPECT_EQ(operation->Metadata().FailureMessage, "The custom operation exit 1 failed to run");
    EXPECT_EQ(operation->Metadata().Status, "Running custom operation exit 1");
    EXPECT_TRUE(operation->QueueEnabled());
}

TEST_F(PrePostOperationTest, CancelKillsTheShellAndWhatItStarted) {
    // cmd.exe starts no background job: the tests' child program starts one that prints "child <its
    // id>" and sleeps, while it sleeps too. The first line keeps cmd.exe from taking the program's
    // quotes off.
    const auto child = "\"" + Lumapak::Platform::PathToUtf8(ChildProgram()) + "\"";
    auto operation = std::make_shared<PrePostOperation>(
        ForHostShell("sleep 30 &\necho \"child $!\"\nwait",
                     "echo starting\n" + child + " start out \"child \" pid sleep 30000 -- sleep 30000"));
    // The helper returns the id of the process the shell started, which is what has to be watched
    // afterwards. Without a real id the checks below would say nothing, hence the assert.
    const int pid = RunAndCancelOnceChildStarted(operation);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(operation->Status(), OperationStatus::Canceled);
    // A canceled run must not report an exit code. Searching backwards from position 0 can only
    // match at the start of the line, so this is a test for a prefix.
    for (const auto& line : Lines(operation->GetRawOutput())) {
        EXPECT_EQ(line.rfind("I:Exit code is", 0), std::string::npos) << line;
    }
    // The child may take a moment to disappear after the kill. The loop gives it about two
    // seconds, 200 times 10 milliseconds, far less than the 30 seconds the POSIX child sleeps, so
    // a child that simply ran to its end cannot pass for a killed one.
    for (int i = 0; i < 200 && IsProcessRunning(pid); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(IsProcessRunning(pid));
}

// The operation a command belongs to goes on or stops after a failing command as its entry says.
TEST_F(PrePostOperationTest, FailingCommandAbortsOnlyWhenItMustSucceed) {
    // The attempts tell where the outer operation stopped. A failing pre-command that must succeed
    // ends it before its own work, so there are 0 attempts. A failing post-command comes after
    // that work, so there is 1 attempt although the status is still Failed.
    const struct {
        const char* name;
        bool pre;
        const char* command;
        bool mustSucceed;
        OperationStatus outer;
        int attempts;
    } cases[] = {
        {"failing pre-command that must succeed", true, "exit 2", true, OperationStatus::Failed, 0},
        {"failing pre-command that may fail", true, "exit 2", false, OperationStatus::Succeeded, 1},
        {"succeeding pre-command that must succeed", true, "exit 0", true, OperationStatus::Succeeded, 1},
        {"failing post-command that must succeed", false, "exit 2", true, OperationStatus::Failed, 1},
        {"failing post-command that may fail", false, "exit 2", false, OperationStatus::Succeeded, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto command = std::make_shared<PrePostOperation>(c.command);
        std::vector<AbstractOperation::InnerOperation> inner{{command, c.mustSucceed, false}};
        // The third argument of Make takes the operations that run before the body and the fourth
        // those that run after it.
        auto outer = c.pre ? ScriptedOperation::Make("outer", false, inner, {})
                           : ScriptedOperation::Make("outer", false, {}, inner);
        outer->MainThread().Get();
        EXPECT_EQ(outer->Status(), c.outer);
        EXPECT_EQ(outer->attempts.load(), c.attempts);
        // The command's own status depends on its exit code alone. Whether it must succeed matters
        // only to the operation around it.
        const bool failed = std::string(c.command) != "exit 0";
        EXPECT_EQ(command->Status(), failed ? OperationStatus::Failed : OperationStatus::Succeeded);
    }
}

// Run on its own, a command stores such a line with the letter S. Here it has to arrive in the
// outer log as information, and the S form must be absent, so a line that was copied twice would
// fail too.
TEST_F(PrePostOperationTest, StandardErrorOfASucceededCommandIsInformationInItsOwnersLog) {
    auto command = std::make_shared<PrePostOperation>("echo notice>&2");
    auto outer = ScriptedOperation::Make("outer", false, {{command, true, false}}, {});
    outer->MainThread().Get();
    EXPECT_EQ(outer->Status(), OperationStatus::Succeeded);
    const auto lines = Lines(outer->GetRawOutput());
    EXPECT_TRUE(Has(lines, "I:notice")) << testing::PrintToString(lines);
    EXPECT_FALSE(Has(lines, "S:notice"));
}

} // namespace
