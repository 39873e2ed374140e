// Starting children and talking to them, on every system: the child is one test program
// (tests/support/process-child) whose arguments say what it does.
#include "Lumapak/Platform/Process.h"
#include "Lumapak/Platform/CommandLine.h"
#include "Lumapak/Platform/ExitCode.h"
#include "Lumapak/Platform/PathText.h"

#include "ProcessRuns.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Lumapak::Platform::PathFromUtf8;
using Lumapak::Platform::PathToUtf8;
using Lumapak::Platform::Process;
using Lumapak::Platform::ProcessOutputReader;
using Lumapak::Platform::ProcessStartInfo;
using Lumapak::Platform::ProcessStateError;
using Lumapak::Platform::ReadStatus;
using PlatformTest::ReadAll;
using PlatformTest::Run;
using PlatformTest::RunToEnd;
using VkzTest::TempDir;

namespace fs = std::filesystem;

namespace {

// Drives one child program through Process to check starting, arguments, environment, waiting,
// killing and the standard streams. The child's arguments are steps it carries out in turn, so a
// case is mostly a list of steps and the output or exit code they should give. Cases that need
// only the result go through RunToEnd; those about waiting or killing hold the Process themselves,
// and the kill cases with a living child first read a line of its output as the sign that it has
// got far enough. Whether descendants still live is read off the output pipe they inherit, through
// EndsWithin.
const fs::path& ChildProgram() {
    static const fs::path program = PathFromUtf8(VKZ_PROCESS_CHILD_PROGRAM);
    return program;
}

// The child program's file name ending on this system ("" or ".exe").
std::string ProgramSuffix() { return PathToUtf8(ChildProgram().extension()); }

// The child running `steps`, with the streams redirected.
ProcessStartInfo ChildStart(std::vector<std::string> steps) {
    ProcessStartInfo info;
    info.FileName = ChildProgram();
    info.ArgumentList = std::move(steps);
    info.RedirectStandardInput = true;
    info.RedirectStandardOutput = true;
    info.RedirectStandardError = true;
    return info;
}

// A copy of the child program at `path` (with this system's program ending added).
fs::path CopyChild(const fs::path& path) {
    auto target = path;
    // This lengthens the file name itself, where the / operator would add a folder: "tool" becomes
    // "tool.exe" on Windows and stays as it is where programs have no ending.
    target += PathFromUtf8(ProgramSuffix());
    fs::create_directories(target.parent_path());
    fs::copy_file(ChildProgram(), target, fs::copy_options::overwrite_existing);
    return target;
}

// True when the stream ends within `limit`: every process holding its writing end has ended.
bool EndsWithin(ProcessOutputReader& reader, std::chrono::milliseconds limit) {
    std::stop_source stop;
    // The deadline is fixed when the lambda is made, so a thread that is slow to start does not
    // lengthen the limit.
    std::thread timer([&, deadline = std::chrono::steady_clock::now() + limit] {
        // Short sleeps instead of one long one let the timer notice within about 5 ms that the
        // stream has already ended.
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        stop.request_stop();
    });
    std::string text;
    ReadStatus status = ReadStatus::Data;
    // Output that still arrives is read and dropped; only the end of the stream or the stop leaves
    // the loop.
    while ((status = reader.Read(text, 4096, stop.get_token())) == ReadStatus::Data) {
    }
    // Releases the timer when the stream ended first. Without it the join below would last for the
    // whole limit.
    stop.request_stop();
    timer.join();
    return status == ReadStatus::EndOfStream;
}

// The program file that the child says it runs from.
fs::path ProgramRun(ProcessStartInfo info) {
    // Replaces whatever arguments the caller had set. The output must be redirected because
    // RunToEnd reads it without asking.
    info.ArgumentList = {"program"};
    info.RedirectStandardOutput = true;
    return PathFromUtf8(RunToEnd(std::move(info)).output);
}

TEST(Process, ArgumentsReachTheChildAsGiven) {
    {
        // The list stays empty because a start info with both Arguments and ArgumentList filled is
        // refused.
        auto info = ChildStart({});
        // Five arguments follow the step word: the quotes hold "b c" together, the escaped quote
        // is a plain character, the empty pair is an empty argument, and $HOME;x comes through
        // untouched because no shell reads it.
        info.Arguments = R"(args a "b c" d\"e "" $HOME;x)";
        EXPECT_EQ(RunToEnd(info).output, R"([a][b c][d"e][][$HOME;x])");
    }
    {
        auto info = ChildStart({"args", "x y", "", "`id`", "*", "\"q\""});
        EXPECT_EQ(RunToEnd(info).output, R"([x y][][`id`][*]["q"])");
    }
}

// Each list goes to a real child and comes back whole: through the argument list, and through
// the argument text that JoinWindowsArguments makes of it.
TEST(Process, ArgumentListsSurviveTheRoundTripThroughAChild) {
    // In the Windows rules a backslash is special only before a quote, so the rows put one and two
    // of them in front of a quote and at the end of an argument. An argument with blanks that ends
    // in a backslash is the hard one: once quoted, the backslash must be doubled or it would
    // escape the closing quote.
    const std::vector<std::vector<std::string>> cases = {
        {"plain", "two words", "\ttab", ""},
        {"\"", "\"\"", "a\"b", "\"quoted\""},
        {"\\", "\\\\", "a\\", "a\\\\", "a\\\"b", "a\\\\\"b", "C:\\Program Files\\x\\"},
        {"trailing \\", "\\\"", " ", "  "},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         "\xE2\x82\xAC 1", "\xF0\x9F\x98\x80"},
        {"%PATH%", "a&b", "a|b", "<x>", "^", "!x!", "(y)"},
    };
    for (const auto& arguments : cases) {
        // The brackets show where each argument ends, so an empty one appears as [] and one blank
        // differs from two.
        std::string expected;
        for (const auto& argument : arguments) {
            expected += "[" + argument + "]";
        }
        std::vector<std::string> steps{"args"};
        steps.insert(steps.end(), arguments.begin(), arguments.end());
        EXPECT_EQ(RunToEnd(ChildStart(steps)).output, expected) << "list: " << expected;
        // steps already begins with the word "args", so the joined text carries the step as well
        // as its arguments.
        auto text = ChildStart({});
        text.Arguments = Lumapak::Platform::JoinWindowsArguments(steps);
        EXPECT_EQ(RunToEnd(text).output, expected) << "text: " << text.Arguments;
    }
}

// A batch file runs in the command interpreter, which reads its line by rules of its own: what it
// would take for its own (& | < > ^ ( ) and blanks) reaches the batch quoted, and what it would
// read even inside quotes is refused before anything starts.
TEST(Process, ABatchFileGetsItsArgumentsThroughTheCommandInterpreter) {
    if (ProgramSuffix().empty()) {
        GTEST_SKIP() << "batch files are run by the Windows command interpreter only";
    }
    TempDir dir;
    // The blank and the parentheses in the name make the path to the batch need quoting too, not
    // only its arguments.
    const auto batch = dir / "call (tool).cmd";
    // %* passes on everything the batch received, so the child prints what got through the
    // interpreter. The @ keeps the command line itself out of the output.
    VkzTest::WriteFile(batch, "@\"" + PathToUtf8(ChildProgram()) + "\" args %*\r\n");
    const std::vector<std::string> arguments = {"plain",
                                                "a b",
                                                "x&y",
                                                "a|b",
                                                "<in>",
                                                "^",
                                                "(1)",
                                                "",
                                                "C:\\my dir\\",
                                                "Gr\xC3\xBC\xC3\x9F"
                                                "e"};
    std::string expected;
    for (const auto& argument : arguments) {
        expected += "[" + argument + "]";
    }
    auto info = ChildStart(arguments);
    info.FileName = batch;
    EXPECT_EQ(RunToEnd(info).output, expected);

    // A percent sign is expanded even between quotes, a quote would end the quoting, and a line
    // break would end the command. The harmless "ok" in front puts the refused text in a later
    // place than the first.
    for (const char* refused : {"50%", "%PATH%", "a\"b", "a\nb"}) {
        auto start = ChildStart({"ok", refused});
        start.FileName = batch;
        Process process(start);
        EXPECT_THROW(process.Start(), std::invalid_argument) << refused;
        EXPECT_FALSE(process.HasStarted());
    }
}

TEST(Process, EnvironmentAndWorkingFolderAreTheStartInfos) {
    TempDir dir;
    const auto work = dir / "work";
    fs::create_directories(work);
    VkzTest::ScopedEnv inherited("VKZ_PROCESS_TEST_INHERITED", "parent");
    {
        // Untouched environment: the child gets this process's.
        auto info = ChildStart({"env", "VKZ_PROCESS_TEST_INHERITED", "out", "|", "cwd"});
        const auto run = RunToEnd(info);
        // The value "parent" has no bar in it, so the first bar parts the variable from the
        // folder.
        const auto bar = run.output.find('|');
        ASSERT_NE(bar, std::string::npos) << run.output;
        EXPECT_EQ(run.output.substr(0, bar), "parent");
        // Compared as the same place on disk and not as text, since one folder can be spelled in
        // more than one way, for instance through a link.
        EXPECT_TRUE(fs::equivalent(PathFromUtf8(run.output.substr(bar + 1)), fs::current_path())) << run.output;
    }
    {
        auto info = ChildStart({"env", "VKZ_PROCESS_TEST_INHERITED", "out", "|", "env", "EXTRA", "out", "|", "cwd"});
        info.Environment().erase("VKZ_PROCESS_TEST_INHERITED");
        info.Environment()["EXTRA"] = "given \xC3\xBC";
        info.WorkingDirectory = work;
        const auto run = RunToEnd(info);
        // The output must begin with the bar: the erased variable prints nothing, although this
        // process still has it. After that come the added variable and the second bar.
        const std::string start = "|given \xC3\xBC|";
        ASSERT_EQ(run.output.substr(0, start.size()), start);
        EXPECT_TRUE(fs::equivalent(PathFromUtf8(run.output.substr(start.size())), work)) << run.output;
    }
}

// "tool" exists both in this process's folder and in the child's working folder, so "./tool" could
// mean either. The child reports the file it runs from, which settles the question.
TEST(Process, RelativeProgramCountsFromThisProcessesFolderNotTheChilds) {
    TempDir dir;
    const auto outer = CopyChild(dir / "tool");
    CopyChild(dir / "work" / "tool");
    const auto previous = fs::current_path();
    fs::current_path(dir.Path());
    ProcessStartInfo info;
    info.FileName = fs::path(".") / outer.filename();
    info.WorkingDirectory = dir / "work";
    const auto ran = ProgramRun(info);
    // The current folder belongs to the whole process, so it is put back before the checks and
    // before any later case relies on it.
    fs::current_path(previous);
    EXPECT_TRUE(fs::equivalent(ran, outer)) << ran;
}

TEST(Process, AProgramFoundInARelativePathFolderIsTheOneRunInAnotherWorkingFolder) {
    TempDir dir;
    const auto outer = CopyChild(dir / "bin" / "vkz-probe");
    CopyChild(dir / "work" / "bin" / "vkz-probe");
    // A relative entry on the PATH is ambiguous in the same way: "bin" exists under this process's
    // folder and under the child's, each with its own vkz-probe. The one under this process's
    // folder must be run.
    VkzTest::ScopedEnv path("PATH", "bin");
    const auto previous = fs::current_path();
    fs::current_path(dir.Path());
    ProcessStartInfo info;
    info.FileName = "vkz-probe";
    info.WorkingDirectory = dir / "work";
    fs::path ran;
    // Caught here so that the folder is put back even when the start fails. ran then stays empty,
    // which the last check looks at before it compares the files.
    try {
        ran = ProgramRun(info);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    fs::current_path(previous);
    EXPECT_TRUE(!ran.empty() && fs::equivalent(ran, outer)) << ran;
}

TEST(Process, BareNamesAreFoundOnThePathOnly) {
    TempDir dir;
    const auto onPath = CopyChild(dir / "bin" / "vkz-probe");
    // This copy lies in the folder that becomes the current one but in no folder of the PATH, so
    // its bare name must not be found.
    CopyChild(dir / "vkz-here");
    // A missing folder and an empty entry are passed over.
    const auto separator = ProgramSuffix().empty() ? ":" : ";";
    // Two separators in a row make the empty entry. POSIX shells read such an entry as the current
    // folder, which would find vkz-here.
    VkzTest::ScopedEnv path("PATH", PathToUtf8(dir / "missing") + separator + separator + PathToUtf8(dir / "bin"));
    const auto previous = fs::current_path();
    fs::current_path(dir.Path());
    ProcessStartInfo info;
    info.FileName = "vkz-probe";
    const auto found = ProgramRun(info);
    ProcessStartInfo here;
    here.FileName = "vkz-here";
    Process notSearched(here);
    // Kept for later, so that the checks run once the current folder is back.
    std::error_code error;
    try {
        notSearched.Start();
    } catch (const std::system_error& e) {
        error = e.code();
    }
    fs::current_path(previous);
    EXPECT_TRUE(fs::equivalent(found, onPath)) << found;
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(notSearched.HasStarted());
}

TEST(Process, ExitCodes) {
    // 300 is 256 + 44, so where only the low 8 bits pass, 44 arrives. ReportedExitCode supplies
    // the number to expect on the system at hand.
    for (const int code : {0, 3, 300}) {
        // Linux passes only the low 8 bits of 300.
        EXPECT_EQ(RunToEnd(ChildStart({"exit", std::to_string(code)})).exitCode,
                  Lumapak::Platform::ReportedExitCode(code))
            << code;
    }
}

// The kinds of refusal are kept apart by exception: something missing on disk is a system_error, a
// start info that cannot be used as it stands is a ProcessStateError, and an unknown encoding name
// is an invalid_argument. After each of them the process must count as not started.
TEST(Process, RefusedStarts) {
    TempDir dir;
    const auto expectSystemError = [&](ProcessStartInfo info, std::errc code) {
        Process process(std::move(info));
        try {
            process.Start();
            ADD_FAILURE() << "started " << process.StartInfo().FileName;
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), code) << e.what();
        }
        EXPECT_FALSE(process.HasStarted());
    };
    ProcessStartInfo missing;
    missing.FileName = dir / "missing";
    expectSystemError(missing, std::errc::no_such_file_or_directory);
    ProcessStartInfo noFolder;
    noFolder.FileName = ChildProgram();
    noFolder.WorkingDirectory = dir / "nowhere";
    expectSystemError(noFolder, std::errc::no_such_file_or_directory);

    const auto expectStateError = [&](ProcessStartInfo info) {
        Process process(std::move(info));
        EXPECT_THROW(process.Start(), ProcessStateError);
        EXPECT_FALSE(process.HasStarted());
    };
    ProcessStartInfo shell;
    shell.FileName = ChildProgram();
    shell.UseShellExecute = true;
    expectStateError(shell);
    expectStateError(ProcessStartInfo{});
    // The program name is valid here, so the refusal can come only from giving the arguments in
    // both forms.
    ProcessStartInfo both;
    both.FileName = ChildProgram();
    both.Arguments = "a";
    both.ArgumentList = {"b"};
    expectStateError(both);

    // The encoding name is judged by Start itself and not by the first read, so a wrong one shows
    // before there is a child to clean up.
    ProcessStartInfo encoding;
    encoding.FileName = ChildProgram();
    encoding.RedirectStandardOutput = true;
    encoding.StandardOutputEncoding = "no-such-encoding";
    Process badEncoding(encoding);
    EXPECT_THROW(badEncoding.Start(), std::invalid_argument);
    EXPECT_FALSE(badEncoding.HasStarted());
}

TEST(Process, StateErrorsBeforeTheStartAndAfterIt) {
    Process unstarted;
    EXPECT_THROW(unstarted.Id(), ProcessStateError);
    EXPECT_THROW(unstarted.HasExited(), ProcessStateError);
    EXPECT_THROW(unstarted.ExitCode(), ProcessStateError);
    EXPECT_THROW(unstarted.Kill(true), ProcessStateError);
    EXPECT_THROW(unstarted.StandardOutput(), ProcessStateError);

    ProcessStartInfo info;
    info.FileName = ChildProgram();
    // The child waits for a line on its input, so the checks that follow meet a process that is
    // still running. Closing the input is what lets it end.
    info.ArgumentList = {"read-line"};
    info.RedirectStandardInput = true;
    Process process(info);
    ASSERT_TRUE(process.Start());
    EXPECT_THROW(process.Start(), ProcessStateError);
    // Only the input was redirected, so there is no output reader to hand out, even though the
    // process runs.
    EXPECT_THROW(process.StandardOutput(), ProcessStateError);
    EXPECT_FALSE(process.HasExited());
    EXPECT_THROW(process.ExitCode(), ProcessStateError);
    process.StandardInput()->Close();
    process.WaitForExit();
    EXPECT_TRUE(process.HasExited());
    EXPECT_EQ(process.ExitCode(), 1); // the read saw the end of its input
}

TEST(Process, WaitsEndByTimeStopOrExit) {
    ProcessStartInfo info;
    info.FileName = ChildProgram();
    // The child lives until the test writes a line and then exits with 7, so the waits before that
    // can end only by time or by the stop.
    info.ArgumentList = {"read-line", "exit", "7"};
    info.RedirectStandardInput = true;
    Process process(info);
    process.Start();
    std::atomic<int> exitedCalls{0};
    process.OnExited([&] { ++exitedCalls; });
    // Adds 100 instead of 1, so that a removed callback that ran after all could not be taken for
    // the real one.
    const auto removed = process.OnExited([&] { exitedCalls += 100; });
    process.RemoveExitedCallback(removed);

    EXPECT_FALSE(process.WaitForExit(20ms));
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    EXPECT_FALSE(process.WaitForExit(stop.get_token()));
    stopper.join();
    EXPECT_EQ(exitedCalls, 0);

    process.StandardInput()->Write("go\n");
    EXPECT_TRUE(process.WaitForExit(10s));
    EXPECT_EQ(process.ExitCode(), 7);
    // The callback may come from another thread and a little after WaitForExit returns, hence the
    // atomic counter and the wait for it.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (exitedCalls != 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(exitedCalls, 1);
    int late = 0;
    // After the exit a new callback runs before OnExited returns, and the 0 stands in place of an
    // id because nothing is left to remove.
    EXPECT_EQ(process.OnExited([&] { ++late; }), 0u);
    EXPECT_EQ(late, 1);
}

// What a child started is seen through the output pipe it holds: the pipe ends only once it has
// ended too.
TEST(Process, KillingTheTreeReachesWhatALiveChildStarted) {
    // The words between "start" and "--" are the steps of the grandchild; those after it are the
    // child's own. The line is printed after the start step, so once it has been read the
    // grandchild exists and the kill has something to find.
    auto info = ChildStart({"start", "sleep", "60000", "--", "out", "started\n", "sleep", "60000"});
    Process process(info);
    process.Start();
    std::string line;
    ASSERT_EQ(process.StandardOutput()->Read(line, 4096), ReadStatus::Data);
    ASSERT_EQ(line, "started\n");
    process.Kill(true);
    process.WaitForExit();
    // 137 is 128 + 9, the number of SIGKILL.
    EXPECT_EQ(process.ExitCode(), 137);
    EXPECT_TRUE(EndsWithin(*process.StandardOutput(), 10s)) << "the grandchild still holds the output";
}

// The start steps are nested, and each takes the words up to its own "--". The outer one makes the
// middle process, whose only step is to start the sleeper. The child sleeps a little before it
// prints, which gives the middle process time to end and leave the sleeper an orphan.
TEST(Process, KillingTheTreeReachesOrphansOfALiveChild) {
    // The middle process ends at once, so its child hangs off no living parent.
    auto info = ChildStart(
        {"start", "start", "sleep", "60000", "--", "--", "sleep", "500", "out", "started\n", "sleep", "60000"});
    Process process(info);
    process.Start();
    std::string line;
    ASSERT_EQ(process.StandardOutput()->Read(line, 4096), ReadStatus::Data);
    process.Kill(true);
    process.WaitForExit();
    EXPECT_TRUE(EndsWithin(*process.StandardOutput(), 10s)) << "the orphan still holds the output";
}

TEST(Process, KillingOnlyTheChildLeavesItsDescendants) {
    auto info = ChildStart({"start", "sleep", "60000", "--", "out", "started\n", "sleep", "60000"});
    Process process(info);
    process.Start();
    std::string line;
    ASSERT_EQ(process.StandardOutput()->Read(line, 4096), ReadStatus::Data);
    process.Kill(false);
    process.WaitForExit();
    EXPECT_EQ(process.ExitCode(), 137);
    // Here the stream must not end, because the grandchild still holds it. The limit is short
    // since a passing test waits all of it out.
    EXPECT_FALSE(EndsWithin(*process.StandardOutput(), 300ms));
    // Reaches what is left in the group although the child itself has gone, and true is expected
    // because the grandchild was still there. It also keeps the sleeper from outliving the test.
    EXPECT_TRUE(process.KillLeftInGroup());
    EXPECT_TRUE(EndsWithin(*process.StandardOutput(), 10s));
}

TEST(Process, AnExitedChildIsNotKilledNorWhatItLeftBehind) {
    auto info = ChildStart({"start", "sleep", "60000", "--"});
    Process process(info);
    process.Start();
    process.WaitForExit();
    // The child has already been waited for, and the number of an ended process can be given to
    // another. So this kill must leave everything alone: it throws nothing, the exit code stays 0,
    // and the sleeper goes on holding the pipe.
    process.Kill(true);
    EXPECT_EQ(process.ExitCode(), 0);
    EXPECT_FALSE(EndsWithin(*process.StandardOutput(), 300ms));
    EXPECT_TRUE(process.KillLeftInGroup());
    EXPECT_TRUE(EndsWithin(*process.StandardOutput(), 10s));
}

TEST(Process, OutputToTheEndEvenWhenLarge) {
    // 4 MiB on each stream: both pipes must be drained for the child to finish.
    const auto run = RunToEnd(ChildStart({"fill", "out", "4194304", "o", "fill", "err", "4194305", "e"}));
    // The streams differ in letter and by one byte in length, so mixed-up or cut-short output
    // would show.
    EXPECT_EQ(run.output, std::string(4194304, 'o'));
    EXPECT_EQ(run.error, std::string(4194305, 'e'));
}

TEST(Process, StandardInputReachesTheChildEncoded) {
    const struct {
        const char* encoding;
        // The bytes that the child should receive for "a" and the euro sign: 61 and then e2 82 ac
        // in UTF-8, but 61 and the single byte 80 in windows-1252. Write is given UTF-8 in both
        // cases.
        const char* hex;
    } cases[] = {{"", "61e282ac"}, {"windows-1252", "6180"}};
    for (const auto& c : cases) {
        auto info = ChildStart({"input-hex"});
        info.StandardInputEncoding = c.encoding;
        Process process(info);
        process.Start();
        ASSERT_TRUE(process.StandardInput()->Write("a\xE2\x82\xAC"));
        // Closed before the output is read. A child that reads its input to the end would
        // otherwise wait for more while this thread waits for its output.
        process.StandardInput()->Close();
        EXPECT_TRUE(process.StandardInput()->IsClosed());
        EXPECT_EQ(ReadAll(*process.StandardOutput()), c.hex) << c.encoding;
    }
}

// On Linux a write to a pipe that nobody can read raises SIGPIPE, which by default ends the
// writer. The case passes only if the failure arrives as an exception and the test process lives
// on.
TEST(Process, WritingToAChildThatClosedItsInputFailsWithoutEndingUs) {
    auto info = ChildStart({"close-input", "out", "closed\n", "sleep", "5000"});
    Process process(info);
    process.Start();
    std::string line;
    ASSERT_EQ(process.StandardOutput()->Read(line, 4096), ReadStatus::Data);
    // The line is printed after the close step, so from here on the pipe has lost its reader.
    ASSERT_EQ(line, "closed\n");
    const std::string block(1 << 16, 'x');
    try {
        // 64 blocks of 65536 bytes make 4 MiB, far more than a pipe usually holds, so the writes
        // cannot all disappear into its buffer unnoticed.
        for (int i = 0; i < 64; ++i) {
            process.StandardInput()->Write(block);
        }
        ADD_FAILURE() << "the writes went through";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::broken_pipe);
    }
    // The child would otherwise sleep on after the case is decided.
    process.Kill(true);
}

} // namespace
