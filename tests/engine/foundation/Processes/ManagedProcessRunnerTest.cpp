/*
 * Runs a real child program through ManagedProcessRunner and checks the collected result as well
 * as the ways a run can fail: refused arguments, a failed start, cancellation and an exhausted
 * time budget. Most tests script the child through its arguments with Child and wait for the
 * result with RunFor. Where a grandchild is involved, it writes its pid to a file, AwaitPid reads
 * it, and TearDown kills it if it is still running. The remaining tests cover the pieces around a
 * run: the result's text, observing abandoned tasks, killing a process, closing standard input and
 * waiting for an exit.
 */
#include "Lumapak/Core/Processes/ManagedProcessRunner.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Processes/ProcessWaits.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Core/Runtime/UnobservedError.h"
#include "Lumapak/Core/Tools/Processes.h"
#include "Lumapak/Platform/PathText.h"

#include "ChildKill.h"
#include "Runtime/RuntimeTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

using namespace std::chrono_literals;
using Lumapak::Core::ArgumentError;
using Lumapak::Core::OperationCanceledError;
using Lumapak::Core::TimeoutError;
using Lumapak::Core::Processes::ManagedProcessRunner;
using Lumapak::Core::Processes::ProcessRunResult;
using Lumapak::Core::Runtime::CancellationToken;
using Lumapak::Core::Runtime::CancellationTokenSource;
using Lumapak::Platform::Process;
using RuntimeTest::Eventually;
using VkzTest::IsProcessRunning;
using VkzTest::TempDir;

namespace fs = std::filesystem;

namespace {

// 4 * 1024 * 1024, counted in UTF-16 units for each stream separately, not in bytes.
constexpr std::int32_t kListingLimit = 4194304;
// The exit code of a killed child, on every system (SIGKILL's on Linux).
constexpr int kKilledExitCode = 128 + 9;

// The children are the process tests' child program (tests/support/process-child), told what to
// do by the steps in their arguments.
class ManagedProcessRunnerTest : public ::testing::Test {
protected:
    // Runs after a failed assertion as well, so a grandchild that sleeps for a minute does not
    // linger when a test stops early.
    void TearDown() override {
        for (const int pid : leftovers_) {
            if (IsProcessRunning(pid)) {
                VkzTest::KillChild(pid);
            }
        }
    }

    // Only prepares the process. The caller can still change its start information before handing
    // it to the runner or starting it.
    static std::shared_ptr<Process> Child(std::vector<std::string> steps) {
        auto process = std::make_shared<Process>();
        process->StartInfo().FileName = Lumapak::Platform::PathFromUtf8(VKZ_PROCESS_CHILD_PROGRAM);
        process->StartInfo().ArgumentList = std::move(steps);
        return process;
    }

    std::string PathText(const fs::path& path) const { return Lumapak::Platform::PathToUtf8(path); }

    // Reads a pid written by a child, and makes sure that process does not outlive the test.
    int AwaitPid(const fs::path& file) {
        int pid = 0;
        // The child may not have created or filled the file yet, so reading is repeated until a
        // number can be parsed.
        EXPECT_TRUE(Eventually([&] {
            std::ifstream in(file);
            return static_cast<bool>(in >> pid);
        }));
        leftovers_.push_back(pid);
        return pid;
    }

    static ProcessRunResult RunFor(const std::shared_ptr<Process>& process, std::chrono::nanoseconds timeout,
                                   const CancellationToken& token = {}, std::int32_t limit = kListingLimit) {
        // Get blocks until the run has ended and rethrows its error, which is why tests can catch
        // a time-out around this call.
        return ManagedProcessRunner::RunAsync(process, timeout, token, nullptr, limit).Get();
    }

    TempDir dir_;
    std::vector<int> leftovers_;
};

TEST_F(ManagedProcessRunnerTest, CollectsExitCodeAndBothStreams) {
    auto process = Child({});
    // One command line in place of a list, so it has to be split: the quotes keep "e r" together
    // as a single argument.
    process->StartInfo().Arguments = "out out err \"e r\" exit 3";
    EXPECT_EQ(RunFor(process, 10s), (ProcessRunResult{3, "out", "e r", false}));
}

TEST_F(ManagedProcessRunnerTest, EachStreamIsBoundedByItsOwnLimitInUtf16Units) {
    const std::string a = "a";
    const std::string umlaut = "\xC3\xA4"; // one unit, two bytes
    const std::string smile = "\xF0\x9F\x98\x80"; // two units, four bytes
    const auto repeat = [](const std::string& unit, std::size_t count) {
        std::string text;
        text.reserve(unit.size() * count);
        for (std::size_t i = 0; i < count; ++i) {
            text += unit;
        }
        return text;
    };
    // The limit counts UTF-16 units. Five umlauts fit a limit of 5 although they take ten bytes.
    // Two smileys need four units, so with a limit of 3 the first uses two and the second is
    // dropped whole, leaving one unit unused. Each stream has its own allowance, but an overflow
    // on either one sets the shared truncated flag.
    const struct {
        const char* name;
        int out;
        int err;
        std::string unit;
        std::int32_t limit;
        std::string expectedOut;
        std::string expectedErr;
        bool truncated;
    } cases[] = {
        {"exactly the limit", 10, 0, a, 10, repeat(a, 10), "", false},
        {"one more", 11, 0, a, 10, repeat(a, 10), "", true},
        {"one more on standard error", 0, 11, a, 10, "", repeat(a, 10), true},
        {"the limit on both streams", kListingLimit, kListingLimit, a, kListingLimit, repeat(a, kListingLimit),
         repeat(a, kListingLimit), false},
        {"far beyond on both streams", kListingLimit + 300000, kListingLimit + 5, a, kListingLimit,
         repeat(a, kListingLimit), repeat(a, kListingLimit), true},
        {"characters, not bytes", 5, 5, umlaut, 5, repeat(umlaut, 5), repeat(umlaut, 5), false},
        {"a pair is never halved", 2, 0, smile, 3, smile, "", true},
        {"a pair that fits", 2, 0, smile, 4, repeat(smile, 2), "", false},
    };
    for (const auto& c : cases) {
        auto process = Child({"fill-both", std::to_string(c.out), std::to_string(c.err), c.unit});
        const auto result = RunFor(process, 60s, {}, c.limit);
        // Truncation is no failure. The child can only exit normally if its output is still
        // drained past the limit; otherwise it would block on a full pipe until the time ran out.
        EXPECT_EQ(result.ExitCode, 0) << c.name;
        // Compared inside EXPECT_TRUE so that a mismatch prints the size and not megabytes of
        // text.
        EXPECT_TRUE(result.StandardOutput == c.expectedOut) << c.name << ": " << result.StandardOutput.size();
        EXPECT_TRUE(result.StandardError == c.expectedErr) << c.name << ": " << result.StandardError.size();
        EXPECT_EQ(result.OutputTruncated, c.truncated) << c.name;
    }
}

TEST_F(ManagedProcessRunnerTest, TheLimitCountsDecodedTextWhereverTheReadsEnd) {
    // U+FFFD in UTF-8, the character that stands in for bytes that cannot be decoded. It takes one
    // unit.
    const std::string bad = "\xEF\xBF\xBD";
    // The child prints `bytes` (in hex) to standard output.
    const struct {
        const char* name;
        const char* bytes;
        std::int32_t limit;
        std::string expected;
        bool truncated;
    } cases[] = {
        {"a character completed over several reads", "61c3a4e282ac", 3, "a\xC3\xA4\xE2\x82\xAC", false},
        {"a cut-off sequence is the last unit kept", "6162e28278", 3, "ab" + bad, true},
        {"a cut-off sequence and what follows fit", "6162e28278", 4, "ab" + bad + "x", false},
        {"a leading byte-order mark takes no room", "efbbbf616263", 3, "abc", false},
        {"a byte-order mark, then the limit", "efbbbf616263", 2, "ab", true},
        {"a pair after the room is gone", "61f09f9880", 2, "a", true},
    };
    for (const auto& c : cases) {
        auto process = Child({"out-hex", c.bytes});
        const auto result = RunFor(process, 10s, {}, c.limit);
        EXPECT_EQ(result.StandardOutput, c.expected) << c.name;
        EXPECT_EQ(result.OutputTruncated, c.truncated) << c.name;
    }

    // The limit right at the end of a full pipe's worth, and one past it.
    for (const int extra : {0, 1}) {
        // Reaching the limit is not yet truncation: 65536 units against a limit of 65536 leave the
        // flag false, and only unit 65537 sets it.
        auto process = Child({"fill-both", std::to_string(65536 + extra), "0", "a"});
        const auto result = RunFor(process, 60s, {}, 65536);
        EXPECT_TRUE(result.StandardOutput == std::string(65536, 'a')) << extra << ": " << result.StandardOutput.size();
        EXPECT_EQ(result.OutputTruncated, extra > 0) << extra;
    }
}

TEST_F(ManagedProcessRunnerTest, StandardInputEndsAtOnce) {
    // The child reads to the end of its input (writing no byte of it) before it writes the end mark.
    auto process = Child({"input-hex", "out", "|end"});
    // If the input stayed open, the child would never get to write its mark and the run would end
    // in a time-out.
    EXPECT_EQ(RunFor(process, 10s).StandardOutput, "|end");
}

TEST_F(ManagedProcessRunnerTest, AStartThatAskedForTheShellRunsWithoutItAndRedirected) {
    auto process = Child({});
    // A reference into the process, so the checks after the run see the settings that the runner
    // changed on the caller's own object.
    auto& info = process->StartInfo();
    info.UseShellExecute = true;
    info.Arguments = "args $HOME \"a;b\" `id` %PATH%";
    info.RedirectStandardOutput = false;
    info.CreateNoWindow = false;
    // Each argument comes back in brackets. Variables, backquotes and percent signs arrive
    // untouched, and "a;b" stays one argument without its quotes.
    EXPECT_EQ(RunFor(process, 10s).StandardOutput, "[$HOME][a;b][`id`][%PATH%]");
    EXPECT_FALSE(info.UseShellExecute);
    EXPECT_TRUE(info.RedirectStandardInput && info.RedirectStandardOutput && info.RedirectStandardError);
    EXPECT_TRUE(info.CreateNoWindow);
}

TEST_F(ManagedProcessRunnerTest, TheStartCallbackSeesTheStartedProcessBeforeTheOutputIsRead) {
    auto process = Child({"out", "hi"});
    std::shared_ptr<Process> seen;
    int pid = 0;
    // The callback writes to locals by reference, so the test has to wait for the result before it
    // reads them.
    const auto result = ManagedProcessRunner::RunAsync(
                            process, 10s, {},
                            [&](const std::shared_ptr<Process>& started) {
                                seen = started;
                                pid = started->Id();
                            },
                            kListingLimit)
                            .Get();
    EXPECT_EQ(seen, process);
    EXPECT_GT(pid, 0);
    EXPECT_EQ(result.StandardOutput, "hi");
}

TEST_F(ManagedProcessRunnerTest, RefusedArgumentsAndCancelledTokensStartNothing) {
    const auto marker = dir_ / "started";
    CancellationTokenSource cancelled;
    cancelled.Cancel();
    // The cases also fix the order of the checks: in "both wrong" the time-out is reported
    // although the limit is invalid and the token is cancelled as well.
    const struct {
        const char* name;
        std::chrono::nanoseconds timeout;
        std::int32_t limit;
        bool cancel;
        const char* parameter;
    } cases[] = {
        {"zero time", 0s, 10, false, "'timeout'"},     {"negative time", -1s, 10, false, "'timeout'"},
        {"zero limit", 1s, 0, false, "'outputLimit'"}, {"negative limit", 1s, -5, false, "'outputLimit'"},
        {"both wrong", 0s, 0, true, "'timeout'"},      {"cancelled", 1s, 10, true, nullptr},
    };
    for (const auto& c : cases) {
        auto process = Child({"pid-to", PathText(marker)});
        bool called = false;
        // Called outside the try block, because errors are expected through the task and not
        // thrown by the call itself.
        auto task = ManagedProcessRunner::RunAsync(
            process, c.timeout, c.cancel ? cancelled.Token() : CancellationToken{},
            [&](const std::shared_ptr<Process>&) { called = true; }, c.limit);
        if (c.parameter != nullptr) {
            try {
                task.Get();
                ADD_FAILURE() << c.name;
            } catch (const ArgumentError& e) {
                EXPECT_NE(std::string(e.what()).find(c.parameter), std::string::npos) << c.name << ": " << e.what();
            }
        } else {
            EXPECT_THROW(task.Get(), OperationCanceledError) << c.name;
        }
        EXPECT_FALSE(process->HasStarted()) << c.name;
        EXPECT_FALSE(called) << c.name;
    }
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ManagedProcessRunnerTest, AFailedStartPropagatesUnchanged) {
    auto process = std::make_shared<Process>();
    process->StartInfo().FileName = dir_ / "missing";
    try {
        RunFor(process, 10s);
        ADD_FAILURE() << "started";
    } catch (const std::system_error& e) {
        // Compared with the portable condition, so each system's own error number for a missing
        // file matches.
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
}

TEST_F(ManagedProcessRunnerTest, AGrandchildHoldingThePipeRunsOutTheBudgetAndIsLeftAlone) {
    const auto pidFile = dir_ / "grandchild.pid";
    // The grandchild keeps the output streams open; the child ends at once.
    auto process = Child({"start", "pid-to", PathText(pidFile), "sleep", "30000", "--", "exit", "0"});
    try {
        RunFor(process, 1500ms);
        ADD_FAILURE() << "the run ended before its budget";
    } catch (const TimeoutError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The package manager exceeded its 1.5 second time budget, including output pipes.");
    }
    const int grandchild = AwaitPid(pidFile);
    EXPECT_TRUE(process->HasExited());
    EXPECT_EQ(process->ExitCode(), 0);
    // The child had already exited by itself with code 0 when the budget ran out, and its
    // surviving grandchild is not hunted down. TearDown ends it.
    EXPECT_TRUE(IsProcessRunning(grandchild));
}

TEST_F(ManagedProcessRunnerTest, CancellingDuringTheWaitKillsTheTree) {
    const auto pidFile = dir_ / "grandchild.pid";
    auto process = Child({"start", "pid-to", PathText(pidFile), "sleep", "60000", "--", "sleep", "60000"});
    CancellationTokenSource caller;
    auto task = ManagedProcessRunner::RunAsync(process, 60s, caller.Token(), nullptr, kListingLimit);
    // Cancelling has to wait until the grandchild exists, or the test would not show that the
    // whole tree is killed.
    const int grandchild = AwaitPid(pidFile);
    ASSERT_TRUE(IsProcessRunning(grandchild));
    caller.Cancel();
    EXPECT_THROW(task.Get(), OperationCanceledError);
    process->WaitForExit();
    EXPECT_EQ(process->ExitCode(), kKilledExitCode);
    // The grandchild is not this process's own child and cannot be waited for directly, so its end
    // is polled.
    EXPECT_TRUE(Eventually([&] { return !IsProcessRunning(grandchild); }));
}

TEST_F(ManagedProcessRunnerTest, ARunOutOfTimeKillsALiveChildAndNamesTheBudget) {
    // Declared before the override, so that the override is undone before the clock is destroyed.
    Lumapak::Core::Runtime::ManualClock clock;
    Lumapak::Core::Runtime::ScopedClockOverride useClock(clock);
    auto process = Child({"out", "started", "sleep", "60000"});
    std::atomic<bool> started{false};
    auto task = ManagedProcessRunner::RunAsync(
        process, 60s, {}, [&](const std::shared_ptr<Process>&) { started = true; }, kListingLimit);
    ASSERT_TRUE(Eventually([&] { return started.load(); }));
    // The time-out must be registered before the clock moves. Advancing too early would leave the
    // run waiting for a further 60 seconds that never pass on this clock.
    ASSERT_TRUE(clock.WaitForPending(1));
    clock.Advance(60s);
    try {
        task.Get();
        ADD_FAILURE() << "no time-out";
    } catch (const TimeoutError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The package manager exceeded its 60 second time budget, including output pipes.");
    }
    process->WaitForExit();
    EXPECT_EQ(process->ExitCode(), kKilledExitCode);
}

// Texts appear without quotes, so an empty one leaves nothing between the equals sign and the
// comma. Booleans are written True and False. The last check shows that the truncated flag takes
// part in equality.
TEST(ProcessRunResultText, ListsTheMembersInOrder) {
    EXPECT_EQ((ProcessRunResult{-2, "a b", "", true}).ToString(),
              "ProcessRunResult { ExitCode = -2, StandardOutput = a b, StandardError = , OutputTruncated = True }");
    EXPECT_EQ((ProcessRunResult{0, "", "e", false}).ToString(),
              "ProcessRunResult { ExitCode = 0, StandardOutput = , StandardError = e, OutputTruncated = False }");
    EXPECT_NE((ProcessRunResult{0, "", "", false}), (ProcessRunResult{0, "", "", true}));
}

TEST(ManagedProcessRunnerObserve, AnAbandonedFailureIsNeverReported) {
    std::atomic<int> reports{0};
    Lumapak::Core::Runtime::SetUnobservedErrorHandler([&](std::string_view, std::exception_ptr) { ++reports; });
    {
        // Observed while still pending, and failed only afterwards.
        Lumapak::Core::Runtime::TaskCompletionSource<int> observed;
        ManagedProcessRunner::Observe(observed.GetTask());
        observed.SetException(std::make_exception_ptr(Lumapak::Core::IoError("gone")));
    }
    EXPECT_EQ(reports, 0);
    {
        // The counterpart without Observe: the same failure is reported once, which proves that
        // the handler works and that the zero above means something.
        Lumapak::Core::Runtime::TaskCompletionSource<int> abandoned;
        abandoned.SetException(std::make_exception_ptr(Lumapak::Core::IoError("gone")));
    }
    EXPECT_EQ(reports, 1);
    // The handler refers to the local counter, so it must be removed before the test returns.
    Lumapak::Core::Runtime::SetUnobservedErrorHandler({});
}

// Neither a process that was never started nor one that has already ended may raise an error here,
// and the recorded exit code 4 must survive the attempt.
TEST_F(ManagedProcessRunnerTest, KillOwnedProcessSwallowsWhatCannotBeKilled) {
    Process neverStarted;
    ManagedProcessRunner::KillOwnedProcess(neverStarted);
    auto process = Child({"exit", "4"});
    process->Start();
    process->WaitForExit();
    ManagedProcessRunner::KillOwnedProcess(*process);
    EXPECT_EQ(process->ExitCode(), 4);
}

TEST_F(ManagedProcessRunnerTest, StartAndCloseStandardInputLetsAReaderFinish) {
    auto process = Child({"input-hex", "out", "|end"});
    // The runner is not involved here, so the redirections it would set up are made by hand.
    process->StartInfo().RedirectStandardInput = true;
    process->StartInfo().RedirectStandardOutput = true;
    Lumapak::Core::CoreTools::StartAndCloseStandardInput(*process);
    std::string text;
    // ReadText does the work in the condition and returns false at the end of the stream, so the
    // body stays empty.
    while (Lumapak::Core::Processes::ReadText(*process->StandardOutput(), text, 4096, {})) {
    }
    EXPECT_EQ(text, "|end");
    EXPECT_TRUE(process->StandardInput()->IsClosed());
}

TEST_F(ManagedProcessRunnerTest, WaitForExitAsyncEndsWithTheExitOrTheToken) {
    // Blocks on its input, which keeps it alive until the test closes the pipe.
    auto waiting = Child({"read-line"});
    waiting->StartInfo().RedirectStandardInput = true;
    waiting->Start();
    CancellationTokenSource source;
    auto cancelledWait = Lumapak::Core::Processes::WaitForExitAsync(waiting, source.Token());
    auto exitWait = Lumapak::Core::Processes::WaitForExitAsync(waiting, {});
    EXPECT_FALSE(cancelledWait.IsCompleted());
    // Ends only the wait that holds this token. The process and the second wait carry on.
    source.Cancel();
    EXPECT_THROW(cancelledWait.Get(), OperationCanceledError);
    EXPECT_FALSE(exitWait.IsCompleted());
    // The child reaches the end of its input and exits, which completes the remaining wait.
    waiting->StandardInput()->Close();
    EXPECT_NO_THROW(exitWait.Get());
    EXPECT_TRUE(waiting->HasExited());
}

} // namespace
