/*
 * Drives scripted operations through complete runs and compares the exact order of statuses,
 * output lines and events, together with attempt counts and the state left behind. The tests
 * replace hooks of a ScriptedOperation (attempt, refusal, verification, extra pre-operations) with
 * lambdas, start it with MainThread and wait for the returned task. An EventRecorder attached
 * beforehand collects what the table-driven tests compare with sequences joined from shared
 * fragments. Where a test must act in the middle of a run, the attempt parks in Hold, the test
 * waits for Started, acts, and then calls Release. Pre- and post-operations are scripted
 * operations too, and their lines show up in the log of the outer one.
 */
#include "OperationTestSupport.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Logging/SecretRedaction.h"
#include "Lumapak/PackageEngine/Operations/OperationPreconditionException.h"
#include "Lumapak/Platform/StoredEnvironment.h"
#include "TestSupport.h"

#include <cstdlib>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace OperationTest;
using Lumapak::Core::BugError;
using Lumapak::Core::InvalidDataError;
using Lumapak::Core::InvalidOperationError;
using Lumapak::Core::OperationCanceledError;
using Lumapak::Core::Logging::Logger;
using Lumapak::PackageEngine::Operations::OperationPreconditionException;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Strings = std::vector<std::string>;

namespace {

using Ptr = std::shared_ptr<ScriptedOperation>;
using Inner = AbstractOperation::InnerOperation;

// Ends only the progress line of a failure; the error line written just before it carries the bare
// failure text.
const std::string kClickHere = " - Click here for more details";
// Besides being an expected line, its presence in a case's event list decides whether that case
// expects RequiresRestart to be true.
const std::string kRestart =
    "line I:This operation finished, but the computer must be restarted before the changes take effect";
// The last line of a cancelled run, written after the "finished" event.
const std::string kCanceled = "line E:Operation canceled by user";

// Joins the fragments in the order given and keeps duplicates, so a fragment may be repeated once
// per retry. Concat({kStart, kAttempt}) gives 4 + 3 = 7 events; an empty part adds nothing.
Strings Concat(std::initializer_list<Strings> parts) {
    Strings out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// The first events of every run of "op" whose metadata passes the check (no queue).
const Strings kStart = {"status InQueue", "line V:op info", "line P:op status", "enqueued"};
// The line comes before the status, and the status before the "starting" event. A cancellation
// triggered by the line therefore leaves Running out, while a handler that throws on "starting"
// fails a run that is already Running.
const Strings kAttempt = {"line I:Starting operation...", "status Running", "starting"};
// Holds no "status Running": the status stays as it is between attempts, so only "starting" marks
// the new one.
const Strings kRetry = {"line V:", "line V:-----------------------", "line V:Retrying operation automatically",
                        "line V:", "starting"};
// The status changes before any event is raised, so handlers of "succeeded" and "finished" already
// see the final status. The closing line comes last.
const Strings kSucceeded = {"status Succeeded", "succeeded", "finished", "line I:op succeeded"};
// Uses kClickHere, which has to stay defined above it: the globals of one source file are
// initialized in the order of their definitions.
const Strings kFailed = {"status Failed", "failed", "finished", "line E:op failed", "line P:op failed" + kClickHere};
// The internal-error path raises the run-finished notification before OperationFailed.
const Strings kInternalEnd = {"status Failed", "finished", "failed", "line E:op failed",
                              "line P:op failed" + kClickHere};

// The expected lines are literal English texts, so the language is fixed before each test.
class LifecycleTest : public ::testing::Test {
protected:
    void SetUp() override { UseEnglish(); }
};

// Writes one line before answering, which shows where an attempt's own output falls: after
// "starting" and before the final status.
OperationVeredict Working(ScriptedOperation& op, OperationVeredict verdict) {
    op.Line("working", LineType::Information);
    return verdict;
}

// One scripted run and its expected outcome. The setup also receives a list for its event
// subscriptions, which lives until the case is over. The attempts count calls of the attempt hook,
// retries included, and is 0 when the run ends before reaching it.
struct RunCase {
    const char* name;
    std::function<void(ScriptedOperation&, std::vector<Runtime::EventSubscription>&)> setup;
    OperationStatus status;
    Strings events;
    int attempts;
};

} // namespace

// Every path of a run that needs no outside trigger: the statuses, lines and events in order, the
// number of attempts, and a MainThread task that completes normally whatever the outcome.
TEST_F(LifecycleTest, RunPathsRaiseTheirEventsInOrder) {
    // Builds a handler that takes whatever arguments an event passes and throws, so the same
    // helper serves both OperationStarting and RunFinished.
    const auto fails = [](const char* text) {
        return [text](auto&&...) -> OperationVeredict { throw InvalidOperationError(text); };
    };
    const RunCase cases[] = {
        {"success",
         [](ScriptedOperation& op, auto&) {
             op.attempt = [](auto& o, int) { return Working(o, OperationVeredict::Success); };
         },
         OperationStatus::Succeeded, Concat({kStart, kAttempt, {"line I:working"}, kSucceeded}), 1},
        {"failure verdict",
         [](ScriptedOperation& op, auto&) {
             op.attempt = [](auto& o, int) { return Working(o, OperationVeredict::Failure); };
         },
         OperationStatus::Failed, Concat({kStart, kAttempt, {"line I:working"}, kFailed}), 1},
        {"canceled verdict",
         [](ScriptedOperation& op, auto&) { op.attempt = [](auto&, int) { return OperationVeredict::Canceled; }; },
         OperationStatus::Canceled, Concat({kStart, kAttempt, {"status Canceled", "finished", kCanceled}}), 1},
        {"restart required, confirmed",
         [](ScriptedOperation& op, auto&) {
             // A required restart is not a status of its own. The run ends as Succeeded like any
             // other, and the restart notice follows as one more line after the success line.
             op.attempt = [](auto&, int) { return OperationVeredict::RestartRequired; };
         },
         OperationStatus::Succeeded, Concat({kStart, kAttempt, kSucceeded, {kRestart}}), 1},
        {"restart required, unconfirmed",
         [](ScriptedOperation& op, auto&) {
             // The verification is asked for this verdict as well. When it answers false, neither
             // "succeeded" nor "failed" is raised, only "finished", and the restart notice is
             // still written.
             op.attempt = [](auto&, int) { return OperationVeredict::RestartRequired; };
             op.verify = [] { return false; };
         },
         OperationStatus::Unconfirmed,
         Concat({kStart,
                 kAttempt,
                 {"status Unconfirmed", "finished",
                  "line I:Process completed; the resulting installation state is unconfirmed.", kRestart}}),
         1},
        {"success, unconfirmed", [](ScriptedOperation& op, auto&) { op.verify = [] { return false; }; },
         OperationStatus::Unconfirmed,
         Concat({kStart,
                 kAttempt,
                 {"status Unconfirmed", "finished",
                  "line I:Process completed; the resulting installation state is unconfirmed."}}),
         1},
        {"auto retry three times, then success",
         [](ScriptedOperation& op, auto&) {
             // The attempt number n starts at 1: attempts 1, 2 and 3 ask for a retry and the 4th
             // succeeds, which gives three retry blocks and four attempts.
             op.attempt = [](auto&, int n) {
                 return n <= 3 ? OperationVeredict::AutoRetry : OperationVeredict::Success;
             };
         },
         OperationStatus::Succeeded, Concat({kStart, kAttempt, kRetry, kRetry, kRetry, kSucceeded}), 4},
        {"auto retry twice, then failure",
         [](ScriptedOperation& op, auto&) {
             // A failure verdict ends the retrying: attempts 1 and 2 repeat, the 3rd fails, and no
             // further retry block follows.
             op.attempt = [](auto&, int n) {
                 return n <= 2 ? OperationVeredict::AutoRetry : OperationVeredict::Failure;
             };
         },
         OperationStatus::Failed, Concat({kStart, kAttempt, kRetry, kRetry, kFailed}), 3},
        {"refused before start",
         [](ScriptedOperation& op, auto&) { op.refusal = [] { return std::optional<std::string>("Not today"); }; },
         OperationStatus::Failed, Concat({kStart, {"line E:Not today"}, kFailed}), 0},
        {"attempt raises: its text, a failed attempt, no retry",
         [](ScriptedOperation& op, auto&) {
             // The text is split at its line break into two error lines, and only the first
             // carries the exception's type name. The run then ends in the order of an ordinary
             // failure, not in that of an internal error.
             op.attempt = [](auto&, int) -> OperationVeredict { throw InvalidDataError("broken\nsecond line"); };
         },
         OperationStatus::Failed,
         Concat({kStart, kAttempt, {"line E:InvalidDataError: broken", "line E:second line"}, kFailed}), 1},
        {"attempt raises a precondition: its message only",
         [](ScriptedOperation& op, auto&) {
             // For this exception type the message is written without the type name in front,
             // unlike the case above.
             op.attempt = [](auto&, int) -> OperationVeredict {
                 throw OperationPreconditionException("Close the app first");
             };
         },
         OperationStatus::Failed, Concat({kStart, kAttempt, {"line E:Close the app first"}, kFailed}), 1},
        {"empty title", [](ScriptedOperation& op, auto&) { op.Metadata().Title = ""; }, OperationStatus::Failed,
         Concat({{"line E:An internal error occurred:", "line E:InvalidDataError: Metadata.Title was not set!"},
                 kInternalEnd}),
         0},
        {"status line is checked first",
         [](ScriptedOperation& op, auto&) {
             // Both texts are emptied but only Status is named in the error, so the check stops at
             // the first empty field. It runs before anything else, which is why the list has no
             // InQueue status and no opening lines.
             op.Metadata().FailureTitle = "";
             op.Metadata().Status = "";
         },
         OperationStatus::Failed,
         Concat({{"line E:An internal error occurred:", "line E:InvalidDataError: Metadata.Status was not set!"},
                 kInternalEnd}),
         0},
        {"a missing title passes the check", [](ScriptedOperation& op, auto&) { op.Metadata().Title = std::nullopt; },
         OperationStatus::Succeeded, Concat({kStart, kAttempt, kSucceeded}), 1},
        {"precondition outside an attempt: message only",
         [](ScriptedOperation& op, auto&) {
             // Thrown outside an attempt, the exception keeps its bare message without the
             // internal-error heading, yet the run closes in the internal-error order, with
             // "finished" ahead of "failed".
             op.refusal = []() -> std::optional<std::string> {
                 throw OperationPreconditionException("Run as a regular user");
             };
         },
         OperationStatus::Failed, Concat({kStart, {"line E:Run as a regular user"}, kInternalEnd}), 0},
        {"starting handler raises: the run fails, no attempt",
         [fails](ScriptedOperation& op, auto& keep) {
             // The failing handler is called after the status has turned Running but before the
             // attempt hook, hence the full kAttempt fragment together with an attempt count of 0.
             keep.push_back(op.OperationStarting().Subscribe(fails("not prepared")));
         },
         OperationStatus::Failed,
         Concat({kStart,
                 kAttempt,
                 {"line E:An internal error occurred:", "line E:InvalidOperationError: not prepared"},
                 kInternalEnd}),
         0},
        {"verification raises",
         [](ScriptedOperation& op, auto&) { op.verify = []() -> bool { throw InvalidDataError("no listing"); }; },
         OperationStatus::Failed,
         Concat({kStart,
                 kAttempt,
                 {"line E:An internal error occurred:", "line E:InvalidDataError: no listing"},
                 kInternalEnd}),
         1},
        {"a verdict outside the known ones",
         [](ScriptedOperation& op, auto&) {
             // The cast makes a value that matches none of the verdicts. The attempt itself
             // counts, and the run then ends through the internal-error path instead of guessing a
             // result.
             op.attempt = [](auto&, int) { return static_cast<OperationVeredict>(42); };
         },
         OperationStatus::Failed,
         Concat({kStart,
                 kAttempt,
                 {"line E:An internal error occurred:", "line E:BugError: The verdict 42 cannot end a run."},
                 kInternalEnd}),
         1},
        {"a listener failing while an internal error is handled",
         [fails](ScriptedOperation& op, auto& keep) {
             // Two errors in one run: the empty title starts the internal-error handling, and the
             // listener then breaks its "finished" event. The handling reports the second error
             // and goes on, so "failed" and both closing lines still appear, and the status is set
             // only once.
             op.Metadata().Title = "";
             keep.push_back(op.RunFinished().Subscribe(fails("listener broke")));
         },
         OperationStatus::Failed,
         {"line E:An internal error occurred:", "line E:InvalidDataError: Metadata.Title was not set!", "status Failed",
          "finished", "line E:An internal error occurred while handling an internal error:",
          "line E:InvalidOperationError: listener broke", "failed", "line E:op failed",
          "line P:op failed" + kClickHere},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto op = ScriptedOperation::Make();
        std::vector<Runtime::EventSubscription> keep;
        // Attached before the setup, so the recorder is subscribed ahead of any throwing handler.
        // The expected lists contain the very event in which such a handler throws.
        EventRecorder recorder(*op);
        c.setup(*op, keep);
        op->MainThread().Wait(); // raises if the task faulted
        EXPECT_EQ(op->Status(), c.status);
        EXPECT_THAT(recorder.Events(), ElementsAreArray(c.events));
        EXPECT_EQ(op->attempts.load(), c.attempts);
        // The end of the run is counted exactly once on every path, including runs refused by the
        // metadata check and runs whose listener fails.
        EXPECT_EQ(op->completedRuns.load(), 1);
        // Derived from the expected events instead of a column of its own: true just for the cases
        // that list the restart notice.
        EXPECT_EQ(op->RequiresRestart(), std::find(c.events.begin(), c.events.end(), kRestart) != c.events.end());
        EXPECT_FALSE(op->RunPending());
        // After the run the operation hands out a token that cannot be cancelled, so nothing
        // obtained from it now is tied to the finished run.
        EXPECT_EQ(op->CancellationToken().CanBeCanceled(), false);
    }
}

// An exception from an attempt is shown in the operation's output and must also reach the
// application's log.
TEST_F(LifecycleTest, AttemptErrorsGoToTheEngineLog) {
    auto op = ScriptedOperation::Make();
    op->attempt = [](auto&, int) -> OperationVeredict { throw InvalidDataError("tool output unreadable"); };
    op->MainThread().Wait();
    const auto logs = Logger::GetLogs();
    // The log is shared and may hold entries of other tests, so the whole of it is searched for
    // the text used only here. Severity and text have to match on the same entry.
    const bool logged = std::any_of(logs.begin(), logs.end(), [](const auto& entry) {
        return entry.Severity == Lumapak::Core::Logging::LevelError &&
               entry.Content.find("tool output unreadable") != std::string::npos;
    });
    EXPECT_TRUE(logged);
}

TEST_F(LifecycleTest, ProgressLinesAreShownButNotStoredAndSecretsNeverLeaveRedacted) {
    // Registered before the line is written. The event and GetOutput then carry the replacement
    // marker, while GetRawOutput returns the line as it was written.
    Lumapak::Core::Logging::SecretRedaction::Register("hunter2");
    auto op = ScriptedOperation::Make();
    EventRecorder recorder(*op);
    op->attempt = [](auto& o, int) {
        // A progress line reaches the listeners but neither of the two stored outputs.
        o.Line("50%", LineType::ProgressIndicator);
        o.Line("login with hunter2", LineType::Information);
        return OperationVeredict::Success;
    };
    op->MainThread().Wait();
    EXPECT_THAT(recorder.StartingWith("line P:50%"), ElementsAre("line P:50%"));
    EXPECT_THAT(recorder.StartingWith("line I:login"), ElementsAre("line I:login with <vertraulich>"));
    EXPECT_THAT(Lines(op->GetOutput()),
                ElementsAre("V:op info", "I:Starting operation...", "I:login with <vertraulich>", "I:op succeeded"));
    EXPECT_THAT(Lines(op->GetRawOutput()),
                ElementsAre("V:op info", "I:Starting operation...", "I:login with hunter2", "I:op succeeded"));
    // The four stored lines are the info line, the starting line, the login line and the success
    // line. The progress lines "op status" and "50%" are not counted.
    EXPECT_EQ(op->OutputLineCount(), 4u);
}

TEST_F(LifecycleTest, StartedTwiceSharesTheRunAndARunAfterTheEndStartsAnother) {
    auto op = ScriptedOperation::Make();
    op->attempt = [](ScriptedOperation& o, int n) {
        // Only the first attempt parks. The attempt number keeps counting across runs, so the
        // second run gets n = 2 and passes straight through.
        if (n == 1) {
            o.Hold();
        }
        return OperationVeredict::Success;
    };
    auto first = op->MainThread();
    // Without this wait the second MainThread call could come before the attempt, and the test
    // would not show that a run in full progress is joined.
    op->Started().Wait();
    auto joined = op->MainThread();
    // Equal task identifiers show that the second caller got the task of the running run and that
    // no other run was lined up.
    EXPECT_EQ(first.Id(), joined.Id());
    op->Release();
    joined.Wait();
    EXPECT_TRUE(first.IsCompleted());
    EXPECT_EQ(op->attempts.load(), 1);

    auto second = op->MainThread();
    EXPECT_NE(second.Id(), first.Id());
    second.Wait();
    EXPECT_EQ(op->attempts.load(), 2);
    EXPECT_EQ(op->completedRuns.load(), 2);
    // The output is not cleared between runs: the lines of the second run are added after those of
    // the first.
    EXPECT_THAT(Lines(op->GetOutput()), ElementsAre("V:op info", "I:Starting operation...", "I:op succeeded",
                                                    "V:op info", "I:Starting operation...", "I:op succeeded"));
}

// ---- Cancellation ----------------------------------------------------------------------------

TEST_F(LifecycleTest, CancelBeforeTheRunMarksTheOperationAndTheNextRunStillWorks) {
    auto op = ScriptedOperation::Make();
    EventRecorder recorder(*op);
    // With no run under way, Cancel changes the status and raises that one event. There is no
    // "cancel-requested", because nothing is running that would have to stop.
    op->Cancel();
    EXPECT_EQ(op->Status(), OperationStatus::Canceled);
    EXPECT_THAT(recorder.Events(), ElementsAre("status Canceled"));
    // The earlier cancellation does not carry over: the new run passes through all its usual
    // events from InQueue on and succeeds.
    op->MainThread().Wait();
    EXPECT_EQ(op->Status(), OperationStatus::Succeeded);
    EXPECT_THAT(recorder.Events(), ElementsAreArray(Concat({{"status Canceled"}, kStart, kAttempt, kSucceeded})));
}

// A run that was asked for but has not started yet counts as under way: Cancel reaches it even
// though the last run ended Succeeded.
TEST_F(LifecycleTest, CancelRightAfterMainThreadCancelsTheNewRun) {
    auto op = ScriptedOperation::Make();
    op->attempt = [](ScriptedOperation& o, int n) {
        // Attempt 1 belongs to the preparing run and must not block. Only an attempt of the second
        // run holds, which keeps that run from succeeding before Cancel is called.
        if (n > 1) {
            o.Hold();
        }
        return OperationVeredict::Success;
    };
    op->MainThread().Wait();
    ASSERT_EQ(op->Status(), OperationStatus::Succeeded);
    // Attached after the first run, so that run's "succeeded" event cannot spoil the count checked
    // at the end.
    EventRecorder recorder(*op);
    auto task = op->MainThread();
    // Called on purpose without waiting for Started, so the run may not have begun yet. Release
    // then frees the attempt in case the run got that far first.
    op->Cancel();
    op->Release();
    task.Wait();
    EXPECT_EQ(op->Status(), OperationStatus::Canceled);
    // Cancel's own status change is raised from this thread after it has cancelled the token, so
    // it may come before or after the run's last line: only the run's end is fixed.
    auto events = recorder.Events();
    // Removes at most one late status event, so the comparison below holds for either order of the
    // two threads.
    if (!events.empty() && events.back() == "status Canceled") {
        events.pop_back();
    }
    // Stops the test before back() is called on a list that might be empty, which would be
    // undefined behaviour.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back(), kCanceled);
    EXPECT_EQ(recorder.Count("succeeded"), 0);
}

namespace {
// A run cancelled from the test's thread while an attempt is parked. The holder is the operation
// whose attempt waits: the outer one itself, or its pre-operation.
struct CancelCase {
    const char* name;
    // Builds the operation; the test cancels it once `holder` waits in Hold().
    std::function<Ptr(Ptr& holder)> build;
    Strings events;
    int attempts;
};
} // namespace

TEST_F(LifecycleTest, CancelDuringARunEndsItCanceledAndNeverSucceeded) {
    // The attempt gives its verdict no matter what happened during the hold, so a Canceled result
    // has to come from the run and not from a cooperative attempt.
    const auto holdThen = [](OperationVeredict verdict) {
        return [verdict](ScriptedOperation& o, int) {
            o.Hold();
            return verdict;
        };
    };
    const CancelCase cases[] = {
        {"while running (the attempt even answers Success)",
         [&](Ptr& holder) {
             // The three values of an inner operation are the operation, whether its failure ends
             // the outer run, and whether it is skipped when it has already succeeded. The
             // post-operation is here to prove that it is not started after a cancellation.
             auto op = ScriptedOperation::Make("op", false, {}, {{ScriptedOperation::Make("post"), true, false}});
             op->attempt = holdThen(OperationVeredict::Success);
             holder = op;
             return op;
         },
         Concat({kStart, kAttempt, {"status Canceled", "cancel-requested", "status Canceled", "finished", kCanceled}}),
         1},
        {"during a retry",
         [&](Ptr& holder) {
             auto op = ScriptedOperation::Make();
             op->attempt = [](ScriptedOperation& o, int n) {
                 // The second attempt asks for a retry again after the cancellation. The count of
                 // 2 shows that this wish is ignored and no third attempt is made.
                 if (n == 1) {
                     return OperationVeredict::AutoRetry;
                 }
                 o.Hold();
                 return OperationVeredict::AutoRetry;
             };
             holder = op;
             return op;
         },
         Concat({kStart,
                 kAttempt,
                 kRetry,
                 {"status Canceled", "cancel-requested", "status Canceled", "finished", kCanceled}}),
         2},
        {"an attempt raising after the cancellation",
         [&](Ptr& holder) {
             auto op = ScriptedOperation::Make();
             // The error raised after the cancellation is still written as a line, but it does not
             // turn the result into Failed.
             op->attempt = [](ScriptedOperation& o, int) -> OperationVeredict {
                 o.Hold();
                 throw OperationCanceledError("The operation was canceled.");
             };
             holder = op;
             return op;
         },
         Concat({kStart,
                 kAttempt,
                 {"status Canceled", "cancel-requested", "line E:OperationCanceledError: The operation was canceled.",
                  "status Canceled", "finished", kCanceled}}),
         1},
        {"during a pre-operation (still queued: no cancel-requested)",
         [&](Ptr& holder) {
             auto pre = ScriptedOperation::Make("pre");
             pre->attempt = holdThen(OperationVeredict::Success);
             // The parked attempt is that of the pre-operation, so the outer operation is still
             // InQueue when it is cancelled. The cancellation line appears twice in the list:
             // first forwarded from the pre-operation, then as the outer run's own last line.
             holder = pre;
             auto op = ScriptedOperation::Make("op", false, {{pre, true, false}});
             return op;
         },
         {"status InQueue", "line V:op info", "line P:op status", "enqueued",
          "line V:", "line I:Running PreOperation (1/1)...", "line V:pre info", "line P:pre status",
          "line I:Starting operation...", "status Canceled", "line E:Operation canceled by user", "status Canceled",
          "finished", kCanceled},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ptr holder;
        auto op = c.build(holder);
        EventRecorder recorder(*op);
        auto task = op->MainThread();
        // Cancelling only after the holder is parked makes the event order exact. An earlier
        // Cancel could end the run at some checkpoint before the attempt.
        holder->Started().Wait();
        op->Cancel();
        // Checked while the attempt is still parked: the status has already changed when Cancel
        // returns and does not wait for the attempt to finish.
        EXPECT_EQ(op->Status(), OperationStatus::Canceled);
        holder->Release();
        task.Wait();
        EXPECT_EQ(op->Status(), OperationStatus::Canceled);
        EXPECT_THAT(recorder.Events(), ElementsAreArray(c.events));
        EXPECT_EQ(op->attempts.load(), c.attempts);
        // Where the holder is a pre-operation, this shows that cancelling the outer operation
        // reaches the inner one.
        EXPECT_EQ(holder->Status(), OperationStatus::Canceled);
        for (const auto& post : op->PostOperations()) {
            // The downcast is valid because the operations of these cases are all built by
            // ScriptedOperation::Make.
            EXPECT_EQ(std::static_pointer_cast<ScriptedOperation>(post.Operation)->attempts.load(), 0);
        }
    }
}

namespace {
// Like CancelCase, but the cancellation comes from a handler or hook of the run itself, so no
// second thread takes part and no hold is needed.
struct CheckpointCase {
    const char* name;
    // Arranges for `op` to be cancelled from inside its own run at one check point.
    std::function<void(const Ptr& op, std::vector<Runtime::EventSubscription>&)> arrange;
    Strings events;
    int attempts;
};

// Cancels the operation when it writes `text` (of any type).
void CancelOnLine(const Ptr& op, std::vector<Runtime::EventSubscription>& keep, std::string text) {
    // The text is moved into the handler because the handler outlives this call, and the
    // subscription goes to the caller's list to last through the run.
    keep.push_back(op->LogLineAdded().Subscribe(
        [text = std::move(text)](AbstractOperation* const& sender, const std::string& line, const LineType&) {
            // Compares the whole line. An empty text therefore matches the blank line, which is
            // how one case cancels before the first pre-operation is announced.
            if (line == text) {
                sender->Cancel();
            }
        }));
}

// The status appears twice: Cancel sets it at once, and the run sets it again when it ends.
// Without a "cancel-requested" event this is the ending of a run that had not reached Running.
const Strings kCanceledEnd = {"status Canceled", "status Canceled", "finished", kCanceled};
// Once the operation is Running, Cancel also raises "cancel-requested", between the two status
// events.
const Strings kCanceledWhileRunning = {"status Canceled", "cancel-requested", "status Canceled", "finished", kCanceled};
} // namespace

// Cancellation seen at each check point of a run, triggered from inside the run so that the point
// is exact: the run ends Canceled right there, nothing after the check runs, and a run whose
// attempt answered Success is never reported as succeeded.
TEST_F(LifecycleTest, CancelAtEachCheckPointEndsTheRunThere) {
    const CheckpointCase cases[] = {
        {"when the run sets InQueue",
         [](const Ptr& op, auto& keep) {
             // The status is tested first because Cancel raises this same event again with
             // Canceled. Without the test the handler would call Cancel from inside its own
             // Cancel.
             keep.push_back(op->StatusChanged().Subscribe([](AbstractOperation* const& s, const OperationStatus& st) {
                 if (st == OperationStatus::InQueue) {
                     s->Cancel();
                 }
             }));
         },
         Concat({{"status InQueue"}, kCanceledEnd}), 0},
        {"when it is enqueued",
         [](const Ptr& op, auto& keep) {
             keep.push_back(op->Enqueued().Subscribe([](AbstractOperation* const& s) { s->Cancel(); }));
         },
         Concat({kStart, kCanceledEnd}), 0},
        {"while the refusal is asked (a refusal text is then not written)",
         [](const Ptr& op, auto&) {
             // Captures a plain pointer: a shared pointer stored in the operation's own hook would
             // make the operation own itself and never be freed.
             op->refusal = [raw = op.get()] {
                 raw->Cancel();
                 return std::optional<std::string>("Not today");
             };
         },
         Concat({kStart, kCanceledEnd}), 0},
        {"the refusal gives up because of the cancellation",
         [](const Ptr& op, auto&) {
             // Here the cancellation error leaves no line in the log, in contrast to one thrown by
             // an attempt, which is written as an error line.
             op->refusal = [raw = op.get()]() -> std::optional<std::string> {
                 raw->Cancel();
                 throw OperationCanceledError("The operation was canceled.");
             };
         },
         Concat({kStart, kCanceledEnd}), 0},
        {"before the first pre-operation",
         [](const Ptr& op, auto& keep) {
             op->attemptPreOperations = [] {
                 return std::vector<Inner>{{ScriptedOperation::Make("pre"), true, false}};
             };
             // The blank line is the first thing written when there are pre-operations. Cancelling
             // on it ends the run before "Running PreOperation (1/1)..." appears.
             CancelOnLine(op, keep, "");
         },
         Concat({kStart, {"line V:"}, kCanceledEnd}), 0},
        {"as a pre-operation is announced: it is refused and canceled",
         [](const Ptr& op, auto& keep) {
             op->attemptPreOperations = [] {
                 return std::vector<Inner>{{ScriptedOperation::Make("pre"), true, false}};
             };
             // One line later than the case above: the announcement is already out, but no line of
             // the pre-operation follows because it is never started.
             CancelOnLine(op, keep, "Running PreOperation (1/1)...");
         },
         Concat({kStart, {"line V:", "line I:Running PreOperation (1/1)..."}, kCanceledEnd}), 0},
        {"just before the attempt (the status never turns Running)",
         [](const Ptr& op, auto& keep) { CancelOnLine(op, keep, "Starting operation..."); },
         Concat({kStart, {"line I:Starting operation..."}, kCanceledEnd}), 0},
        {"as a post-operation is announced",
         [](const Ptr& op, auto& keep) { CancelOnLine(op, keep, "Running PostOperation (1/1)..."); },
         Concat({kStart,
                 kAttempt,
                 {"line I:--------------------------------", "line V:", "line I:Running PostOperation (1/1)..."},
                 kCanceledWhileRunning}),
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Added to every case, so each checkpoint also proves that a cancelled run starts no
        // post-operation, even the one where its announcement was already written.
        auto post = ScriptedOperation::Make("post");
        auto op = ScriptedOperation::Make("op", false, {}, {{post, true, false}});
        EventRecorder recorder(*op);
        std::vector<Runtime::EventSubscription> keep;
        c.arrange(op, keep);
        op->MainThread().Wait();
        EXPECT_EQ(op->Status(), OperationStatus::Canceled);
        EXPECT_THAT(recorder.Events(), ElementsAreArray(c.events));
        EXPECT_EQ(op->attempts.load(), c.attempts);
        EXPECT_EQ(post->attempts.load(), 0);
        EXPECT_EQ(op->completedRuns.load(), 1);
        EXPECT_FALSE(op->RunPending());
    }
}

TEST_F(LifecycleTest, CancelAfterTheEndOnlyChangesAnUnconfirmedResult) {
    const std::pair<OperationVeredict, OperationStatus> cases[] = {
        {OperationVeredict::Success, OperationStatus::Succeeded},
        {OperationVeredict::Failure, OperationStatus::Failed},
        {OperationVeredict::Canceled, OperationStatus::Canceled},
    };
    for (const auto& [verdict, status] : cases) {
        auto op = ScriptedOperation::Make();
        // The verdict gets a capture with its own initializer because a lambda could not capture a
        // structured binding directly before C++20.
        op->attempt = [verdict = verdict](auto&, int) { return verdict; };
        op->MainThread().Wait();
        // Attached only after the run has ended, so an empty list means that the late Cancel
        // raised nothing at all.
        EventRecorder recorder(*op);
        op->Cancel();
        EXPECT_EQ(op->Status(), status);
        EXPECT_TRUE(recorder.Events().empty());
    }
    auto unconfirmed = ScriptedOperation::Make();
    // Unconfirmed is the one finished result tried here that a later Cancel replaces. Succeeded
    // and Failed above stay as they are.
    unconfirmed->verify = [] { return false; };
    unconfirmed->MainThread().Wait();
    ASSERT_EQ(unconfirmed->Status(), OperationStatus::Unconfirmed);
    unconfirmed->Cancel();
    EXPECT_EQ(unconfirmed->Status(), OperationStatus::Canceled);
}

TEST_F(LifecycleTest, TheRunsTokenIsHandedOutOnlyDuringTheRun) {
    auto op = ScriptedOperation::Make();
    Runtime::CancellationToken seen;
    op->attempt = [&seen](ScriptedOperation& o, int) {
        // Keeps a copy of the run's token, taken from inside the attempt. Waiting for Started
        // below makes sure that the copy has been stored before the test's thread reads it.
        seen = o.CancellationToken();
        o.Hold();
        return OperationVeredict::Success;
    };
    EXPECT_FALSE(op->CancellationToken().CanBeCanceled());
    auto task = op->MainThread();
    op->Started().Wait();
    EXPECT_TRUE(seen.CanBeCanceled());
    EXPECT_FALSE(seen.IsCancellationRequested());
    op->Cancel();
    // The copy taken earlier sees the cancellation, so code that fetched the token at the start of
    // an attempt need not fetch it again.
    EXPECT_TRUE(seen.IsCancellationRequested());
    op->Release();
    task.Wait();
    EXPECT_FALSE(op->CancellationToken().CanBeCanceled());
}

TEST_F(LifecycleTest, DisposeCancelsAndForbidsAnotherRun) {
    auto op = ScriptedOperation::Make();
    op->attempt = [](ScriptedOperation& o, int) {
        o.Hold();
        return OperationVeredict::Success;
    };
    auto task = op->MainThread();
    op->Started().Wait();
    // Acts as a cancellation on the run under way and does not wait for it: the attempt is still
    // parked here and needs the Release that follows.
    op->Dispose();
    op->Release();
    task.Wait();
    EXPECT_EQ(op->Status(), OperationStatus::Canceled);
    // The refusal comes out of the call itself and not through a returned task, so a caller has to
    // expect it at the start.
    EXPECT_THROW(op->MainThread(), InvalidOperationError);
    op->Dispose(); // a second call does nothing

    auto idle = ScriptedOperation::Make("idle", true);
    // Puts the operation into the queue without running it. Dispose must then remove it by itself,
    // since no run will end and do so; an index of -1 means it is not in the queue.
    AbstractOperation::EnqueueByPriority(*idle);
    idle->Dispose();
    EXPECT_EQ(AbstractOperation::IndexInQueue(*idle), -1);
    EXPECT_EQ(idle->Status(), OperationStatus::Canceled);
}

TEST_F(LifecycleTest, AnOperationAlreadyInTheQueueFailsItsRun) {
    auto op = ScriptedOperation::Make("op", true);
    // Takes the queue place by hand, so the run finds its own operation already queued. It fails
    // through the internal-error path before the InQueue status is set.
    AbstractOperation::EnqueueByPriority(*op);
    EventRecorder recorder(*op);
    op->MainThread().Wait();
    EXPECT_EQ(op->Status(), OperationStatus::Failed);
    EXPECT_THAT(recorder.Events(),
                ElementsAreArray(Concat({{"line E:An internal error occurred:",
                                          "line E:InvalidOperationError: This operation was already on the queue"},
                                         kInternalEnd})));
    // The failing run also clears the place that was taken before it started, so the operation
    // does not stay behind in the queue.
    EXPECT_EQ(AbstractOperation::IndexInQueue(*op), -1);
    EXPECT_EQ(op->attempts.load(), 0);
}

// A listener that breaks on every error line also breaks the writing of the internal error: that
// error escapes to the run's task, but the run still ends (its hook, its token) and never keeps
// its place in the queue, where it would hold back every operation behind it.
TEST_F(LifecycleTest, AnErrorEscapingTheInternalErrorHandlingStillEndsTheRun) {
    auto op = ScriptedOperation::Make("op", true);
    op->MainThread().Wait(); // an earlier run succeeded
    ASSERT_EQ(op->Status(), OperationStatus::Succeeded);
    // The refusal text is an error line, so it triggers the listener below. The error this causes
    // is reported with error lines of its own, which trigger the listener again, and that second
    // error is the one that escapes.
    op->refusal = [] { return std::optional<std::string>("Not today"); };
    auto breaking =
        op->LogLineAdded().Subscribe([](AbstractOperation* const&, const std::string&, const LineType& type) {
            if (type == LineType::Error) {
                throw InvalidOperationError("listener broke");
            }
        });
    auto task = op->MainThread();
    // Get rethrows what escaped from the run. The checks after it show that status, run count,
    // token and queue were settled all the same.
    EXPECT_THROW(task.Get(), InvalidOperationError);
    EXPECT_EQ(op->Status(), OperationStatus::Failed);
    // Two runs ended: the successful one at the start and this one, although its error escaped.
    EXPECT_EQ(op->completedRuns.load(), 2);
    EXPECT_FALSE(op->RunPending());
    EXPECT_FALSE(op->CancellationToken().CanBeCanceled());
    EXPECT_EQ(AbstractOperation::IndexInQueue(*op), -1);
    EXPECT_TRUE(AbstractOperation::IsIdle());
}

TEST_F(LifecycleTest, MainThreadNeedsSharedOwnership) {
    // An object on the stack is owned by no shared pointer. MainThread throws from the call
    // itself, so no run is started on it.
    ScriptedOperation local;
    EXPECT_THROW(local.MainThread(), InvalidOperationError);
}

TEST_F(LifecycleTest, EnvironmentRefreshWritesOneLinePerChangedVariable) {
    auto op = ScriptedOperation::Make();
    op->environmentChanges = {"Path", "JAVA_HOME"};
    EXPECT_THAT(op->RefreshPersistedEnvironment(), ElementsAre("Path", "JAVA_HOME"));
    EXPECT_THAT(Lines(op->GetOutput()), ElementsAre("I:The environment variable Path was updated",
                                                    "I:The environment variable JAVA_HOME was updated"));
    // The list is emptied but stays set, which stands for a refresh that found no change. The next
    // test leaves it unset, and the refresh then compares the stored environment.
    op->environmentChanges->clear();
    EXPECT_TRUE(op->RefreshPersistedEnvironment().empty());
    EXPECT_EQ(op->OutputLineCount(), 2u);
}

TEST_F(LifecycleTest, EnvironmentRefreshFollowsTheStoredEnvironment) {
    using namespace Lumapak::Platform;
    VkzTest::TempDir store;
    // Covers the whole test because the refresh changes the environment of the test process
    // itself, as the getenv check below shows.
    VkzTest::ScopedEnv variable("VKZ_OPERATION_TOOL", std::nullopt);
    // Both hives are pointed at the same temporary folder, so the result depends on nothing stored
    // on the machine running the test.
    SetStoredEnvironmentFolder(EnvironmentHive::Machine, store.Path());
    SetStoredEnvironmentFolder(EnvironmentHive::User, store.Path());
    // The write returns a value that tests false on success, hence ASSERT_FALSE. The empty store
    // is the starting point against which the later change is noticed.
    ASSERT_FALSE(WriteStoredEnvironment(EnvironmentHive::User, {}));
    auto op = ScriptedOperation::Make();
    EXPECT_TRUE(op->RefreshPersistedEnvironment().empty()); // the first refresh records the stored state
    ASSERT_FALSE(
        WriteStoredEnvironment(EnvironmentHive::User, {{"VKZ_OPERATION_TOOL", StoredValueKind::String, "/opt/tool"}}));
    EXPECT_THAT(op->RefreshPersistedEnvironment(), ElementsAre("VKZ_OPERATION_TOOL"));
    // The refresh does more than report the name: it also sets the new value in the running
    // process.
    EXPECT_STREQ(std::getenv("VKZ_OPERATION_TOOL"), "/opt/tool");
    EXPECT_THAT(Lines(op->GetOutput()), ElementsAre("I:The environment variable VKZ_OPERATION_TOOL was updated"));
    // The folders are set through free functions and not on the operation, so they would stay in
    // force for later tests unless taken back here.
    SetStoredEnvironmentFolder(EnvironmentHive::Machine, std::nullopt);
    SetStoredEnvironmentFolder(EnvironmentHive::User, std::nullopt);
}

TEST_F(LifecycleTest, IdentifierIsASevenDigitNumber) {
    const auto a = ScriptedOperation::Make();
    const auto b = ScriptedOperation::Make();
    for (const auto& op : {a, b}) {
        const int id = std::stoi(op->Metadata().Identifier);
        EXPECT_GE(id, 1000000);
        EXPECT_LT(id, 9999999);
        // std::stoi stops at the first character that is not a digit, so the length check is what
        // rules out trailing text after a number in range.
        EXPECT_EQ(op->Metadata().Identifier.size(), 7u);
    }
}

// ---- Inner operations ------------------------------------------------------------------------

namespace {
// A run with inner operations. The lines are those stored by the outer operation, each with its
// type letter in front, so progress lines do not appear. The statuses are those of the outer
// operation only.
struct InnerCase {
    const char* name;
    std::function<Ptr()> build;
    OperationStatus status;
    Strings lines;
    Strings statuses;
};

// An operation whose attempt writes nothing, so the only lines it adds to the outer log are those
// of its own run. The verdict is captured by value because the attempt is called after this
// function has returned.
Ptr WithVerdict(const char* name, OperationVeredict verdict) {
    auto op = ScriptedOperation::Make(name);
    op->attempt = [verdict](auto&, int) { return verdict; };
    return op;
}

// The three lines from "V:pre info" to "I:pre succeeded" are written by the pre-operation and
// forwarded; the others come from the outer run. The separator follows the result here, whereas
// post-operations have it in front.
const Strings kPreOk = {"I:Running PreOperation (1/1)...",
                        "V:pre info",
                        "I:Starting operation...",
                        "I:pre succeeded",
                        "I:PreOperation 1 out of 1 finished with result Succeeded",
                        "I:--------------------------------",
                        "V:"};
const Strings kPostHead = {"I:--------------------------------", "V:", "I:Running PostOperation (1/1)...",
                           "V:post info", "I:Starting operation..."};
} // namespace

TEST_F(LifecycleTest, PreAndPostOperationsRunInOrderWithTheirLinesForwarded) {
    const InnerCase cases[] = {
        {"pre and post succeed",
         [] {
             return ScriptedOperation::Make("op", false,
                                            {{WithVerdict("pre", OperationVeredict::Success), true, false}},
                                            {{WithVerdict("post", OperationVeredict::Success), true, false}});
         },
         OperationStatus::Succeeded,
         Concat({{"V:op info", "V:"},
                 kPreOk,
                 {"I:Starting operation..."},
                 kPostHead,
                 {"I:post succeeded", "I:PostOperation 1 out of 1 finished with result Succeeded", "I:op succeeded"}}),
         {"InQueue", "Running", "Succeeded"}},
        {"a necessary pre-operation fails: no attempt, straight from InQueue to Failed",
         [] {
             // The second value marks the pre-operation as necessary, so its failure ends the run:
             // the outer operation never turns Running, and only the aborting message names the
             // cause.
             return ScriptedOperation::Make("op", false,
                                            {{WithVerdict("pre", OperationVeredict::Failure), true, false}});
         },
         OperationStatus::Failed,
         {"V:op info", "V:", "I:Running PreOperation (1/1)...", "V:pre info", "I:Starting operation...", "E:pre failed",
          "E:PreOperation 1 out of 1 failed, and was tagged as necessary. Aborting...", "E:op failed"},
         {"InQueue", "Failed"}},
        {"an optional pre-operation fails: the run goes on",
         [] {
             // The same failure without the mark is just reported as a result, and the attempt
             // follows as usual.
             return ScriptedOperation::Make("op", false,
                                            {{WithVerdict("pre", OperationVeredict::Failure), false, false}});
         },
         OperationStatus::Succeeded,
         {"V:op info", "V:", "I:Running PreOperation (1/1)...", "V:pre info", "I:Starting operation...", "E:pre failed",
          "I:PreOperation 1 out of 1 finished with result Failed", "I:--------------------------------",
          "V:", "I:Starting operation...", "I:op succeeded"},
         {"InQueue", "Running", "Succeeded"}},
        {"an already succeeded pre-operation is skipped",
         [] {
             auto pre = WithVerdict("pre", OperationVeredict::Success);
             // Run on its own first, so it has already succeeded when the outer run reaches it.
             // The skip mark then replaces its whole block with a single line, and none of its own
             // lines are forwarded.
             pre->MainThread().Wait();
             return ScriptedOperation::Make("op", false, {{pre, true, true}});
         },
         OperationStatus::Succeeded,
         {"V:op info", "V:", "I:PreOperation 1 out of 1 already succeeded, skipping it", "I:Starting operation...",
          "I:op succeeded"},
         {"InQueue", "Running", "Succeeded"}},
        {"skipping applies only to a pre-operation that succeeded",
         [] {
             return ScriptedOperation::Make("op", false,
                                            {{WithVerdict("pre", OperationVeredict::Success), true, true}});
         },
         OperationStatus::Succeeded,
         Concat({{"V:op info", "V:"}, kPreOk, {"I:Starting operation...", "I:op succeeded"}}),
         {"InQueue", "Running", "Succeeded"}},
        {"a necessary post-operation fails",
         [] {
             // The attempt itself succeeded, but the result is decided only after the
             // post-operations: the log has no "op succeeded" line, and the status goes from
             // Running to Failed.
             return ScriptedOperation::Make("op", false, {},
                                            {{WithVerdict("post", OperationVeredict::Failure), true, false}});
         },
         OperationStatus::Failed,
         Concat({{"V:op info", "I:Starting operation..."},
                 kPostHead,
                 {"E:post failed", "E:PostOperation 1 out of 1 failed, and was tagged as necessary. Aborting...",
                  "E:op failed"}}),
         {"InQueue", "Running", "Failed"}},
        {"an optional post-operation fails",
         [] {
             return ScriptedOperation::Make("op", false, {},
                                            {{WithVerdict("post", OperationVeredict::Failure), false, true}});
         },
         OperationStatus::Succeeded,
         Concat({{"V:op info", "I:Starting operation..."},
                 kPostHead,
                 {"E:post failed", "I:PostOperation 1 out of 1 finished with result Failed", "I:op succeeded"}}),
         {"InQueue", "Running", "Succeeded"}},
        {"post-operations do not run after a failed attempt",
         [] {
             auto op = ScriptedOperation::Make("op", false, {},
                                               {{WithVerdict("post", OperationVeredict::Success), true, false}});
             // After a failed attempt even the separator in front of the post-operations is
             // missing, so that whole phase is left out.
             op->attempt = [](auto&, int) { return OperationVeredict::Failure; };
             return op;
         },
         OperationStatus::Failed,
         {"V:op info", "I:Starting operation...", "E:op failed"},
         {"InQueue", "Running", "Failed"}},
        {"the run's own pre-operations follow the fixed ones",
         [] {
             auto op =
                 ScriptedOperation::Make("op", false, {{WithVerdict("pre", OperationVeredict::Success), true, false}});
             auto extra = WithVerdict("extra", OperationVeredict::Success);
             // The operations delivered by the hook are counted together with the fixed ones,
             // giving "1/2" and "2/2". The hook captures a shared pointer, which keeps the extra
             // operation alive until it is asked for.
             op->attemptPreOperations = [extra] { return std::vector<Inner>{{extra, true, false}}; };
             return op;
         },
         OperationStatus::Succeeded,
         {"V:op info", "V:", "I:Running PreOperation (1/2)...", "V:pre info", "I:Starting operation...",
          "I:pre succeeded", "I:PreOperation 1 out of 2 finished with result Succeeded",
          "I:--------------------------------", "V:", "I:Running PreOperation (2/2)...", "V:extra info",
          "I:Starting operation...", "I:extra succeeded", "I:PreOperation 2 out of 2 finished with result Succeeded",
          "I:--------------------------------", "V:", "I:Starting operation...", "I:op succeeded"},
         {"InQueue", "Running", "Succeeded"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto op = c.build();
        EventRecorder recorder(*op);
        op->MainThread().Wait();
        EXPECT_EQ(op->Status(), c.status);
        EXPECT_THAT(Lines(op->GetOutput()), ElementsAreArray(c.lines));
        Strings statuses;
        for (const auto& e : recorder.StartingWith("status ")) {
            // Cuts off the seven characters of "status ", so "status InQueue" becomes "InQueue".
            statuses.push_back(e.substr(7));
        }
        EXPECT_THAT(statuses, ElementsAreArray(c.statuses));
    }
}

TEST_F(LifecycleTest, ExtraPreOperationsAreAskedOncePerRun) {
    auto op = ScriptedOperation::Make();
    // The first run makes attempts 1 and 2 because of the retry, but asks for the extra
    // pre-operations once. The second run starts with attempt 3, succeeds at once and asks a
    // second time.
    op->attempt = [](auto&, int n) { return n == 1 ? OperationVeredict::AutoRetry : OperationVeredict::Success; };
    op->MainThread().Wait();
    EXPECT_EQ(op->attemptPreOperationCalls.load(), 1);
    op->MainThread().Wait();
    EXPECT_EQ(op->attemptPreOperationCalls.load(), 2);
}

TEST_F(LifecycleTest, InnerOperationsNeitherQueueNorWaitForASlot) {
    // With the default limit of 1 the outer operation holds the only slot: an inner operation that
    // queued would wait behind it for ever.
    auto inner = ScriptedOperation::Make("pre", true);
    // The operation is created as one that queues; this mark has to override that while it runs
    // inside another.
    inner->SetRunsAsInnerOperation(true);
    // Starts at a value no queue length can have, so a pre-operation that never ran would not pass
    // for one that saw an empty queue.
    int queueLengthInside = -1;
    inner->attempt = [&](auto&, int) {
        queueLengthInside = AbstractOperation::QueueLength();
        return OperationVeredict::Success;
    };
    auto op = ScriptedOperation::Make("op", true, {{inner, true, false}});
    op->MainThread().Wait();
    EXPECT_EQ(op->Status(), OperationStatus::Succeeded);
    // The one entry seen from inside the pre-operation is the outer operation. A queued inner one
    // would have made it two.
    EXPECT_EQ(queueLengthInside, 1);
    EXPECT_EQ(AbstractOperation::QueueLength(), 0);
}

TEST_F(LifecycleTest, AnInnerOperationRefusedAfterCancellationIsCanceledToo) {
    auto outer = ScriptedOperation::Make();
    auto inner = ScriptedOperation::Make("inner");
    outer->Cancel();
    // The inner operation is refused and cancelled in the same step, so the caller does not have
    // to cancel it after a refusal.
    EXPECT_FALSE(outer->TrySetActiveInnerOperation(inner));
    EXPECT_EQ(inner->Status(), OperationStatus::Canceled);
    auto fresh = ScriptedOperation::Make("fresh");
    // The opposite case: an operation that was not cancelled accepts the inner one and leaves its
    // status alone, since accepting does not start it.
    EXPECT_TRUE(ScriptedOperation::Make("other")->TrySetActiveInnerOperation(fresh));
    EXPECT_EQ(fresh->Status(), OperationStatus::InQueue);
}

namespace {
struct RetypeCase {
    const char* name;
    std::function<Ptr()> inner;
    std::string expected;
};
} // namespace

// Lines an inner operation wrote to standard error take their final type in the outer log: the
// type they ended with in the inner log, else Error when the inner operation failed, Information
// when it did not.
TEST_F(LifecycleTest, StandardErrorLinesOfInnerOperationsGetTheirFinalType) {
    const auto writing = [](const char* name, OperationVeredict verdict) {
        auto op = ScriptedOperation::Make(name);
        op->attempt = [verdict](auto& o, int) {
            o.Line("warning: disk almost full", LineType::StandardError);
            return verdict;
        };
        return op;
    };
    const RetypeCase cases[] = {
        {"inner succeeded", [&] { return writing("pre", OperationVeredict::Success); }, "I:warning: disk almost full"},
        {"inner failed", [&] { return writing("pre", OperationVeredict::Failure); }, "E:warning: disk almost full"},
        {"inner succeeded but the line ended as an error inside it",
         [&] {
             // A chain of three: "deep" fails, so its line becomes an error in the log of "pre".
             // "pre" itself succeeds because "deep" is optional, yet the outer log must keep the
             // error type and not derive Information from that success.
             return ScriptedOperation::Make("pre", false,
                                            {{writing("deep", OperationVeredict::Failure), false, false}});
         },
         "E:warning: disk almost full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto op = ScriptedOperation::Make("op", false, {{c.inner(), false, false}});
        EventRecorder recorder(*op);
        op->MainThread().Wait();
        const auto lines = Lines(op->GetOutput());
        // Exactly one match means that the line already forwarded was changed in place; adding a
        // corrected copy would leave a second one.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), c.expected), 1) << ::testing::PrintToString(lines);
        // A leading S marks a line still typed as standard error, and none may be left once the
        // inner run has ended.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l[0] == 'S'; }), 0);
        EXPECT_EQ(recorder.Count("retyped"), 1);
    }
    // Without any standard error line there is nothing to change, so the "retyped" event must not
    // be raised either.
    auto quiet = ScriptedOperation::Make("op", false, {{WithVerdict("pre", OperationVeredict::Success), false, false}});
    EventRecorder recorder(*quiet);
    quiet->MainThread().Wait();
    EXPECT_EQ(recorder.Count("retyped"), 0);
}

TEST_F(LifecycleTest, ForwardingEndsWithTheInnerRun) {
    auto inner = WithVerdict("pre", OperationVeredict::Success);
    auto op = ScriptedOperation::Make("op", false, {{inner, true, false}});
    op->MainThread().Wait();
    const auto before = op->OutputLineCount();
    inner->Line("later", LineType::Information);
    EXPECT_EQ(op->OutputLineCount(), before);
    // Checks the cause behind the unchanged count: the outer operation has removed its
    // subscription and does not merely ignore late lines.
    EXPECT_EQ(inner->LogLineAdded().SubscriberCount(), 0u);
}

// Handlers run with no lock of the operation held: they may read the operation, write lines to it
// and even cancel it from inside its own events.
TEST_F(LifecycleTest, HandlersMayCallBackIntoTheOperation) {
    auto op = ScriptedOperation::Make("op", true, {{WithVerdict("pre", OperationVeredict::Success), true, false}});
    std::atomic<int> calls{0};
    // Calls the getters that read an operation's state and drops their results. What matters is
    // that the calls return, since a handler called under a non-recursive lock would block here.
    const auto touch = [&](AbstractOperation* sender) {
        (void)sender->GetOutput();
        (void)sender->OutputLineCount();
        (void)sender->CancellationToken();
        (void)sender->RunPending();
        (void)AbstractOperation::QueueLength();
        ++calls;
    };
    std::vector<Runtime::EventSubscription> keep;
    keep.push_back(
        op->StatusChanged().Subscribe([&](AbstractOperation* const& s, const OperationStatus&) { touch(s); }));
    keep.push_back(op->LogLineAdded().Subscribe(
        [&](AbstractOperation* const& s, const std::string&, const LineType&) { touch(s); }));
    keep.push_back(
        op->Enqueued().Subscribe([&](AbstractOperation* const& s) { s->Line("noted", LineType::Information); }));
    // Cancels after the status has turned Running but before the attempt hook is called, which is
    // why the attempt is still made.
    keep.push_back(op->OperationStarting().Subscribe([&](AbstractOperation* const& s) { s->Cancel(); }));
    op->MainThread().Wait();
    EXPECT_EQ(op->Status(), OperationStatus::Canceled);
    // A lower bound, not an exact count: every status change and every line counts, including the
    // pre-operation's forwarded lines and the one written from the Enqueued handler.
    EXPECT_GT(calls.load(), 10);
    EXPECT_EQ(op->attempts.load(), 1); // the attempt under way is made; its verdict counts as cancelled
}

// Cancel racing the run on another thread, started exactly as the run reaches an attempt or a
// pre-operation: whatever the run managed to start before it could see the cancellation is told
// by the time Cancel returns. An attempt gets CancelRequested (where a process operation stops its
// tool); a pre-operation is cancelled itself, so its own attempt never goes on with a live token.
TEST_F(LifecycleTest, CancelRacingTheRunAlwaysReachesWhatItStarted) {
    for (const bool inner : {false, true}) {
        SCOPED_TRACE(inner ? "pre-operation" : "attempt");
        std::atomic<int> missed{0};
        // Each round hits the race at a slightly different moment, so it is repeated many times,
        // and the misses are added up over all rounds.
        for (int i = 0; i < 3000; ++i) {
            // The flags are shared by the run, the cancelling thread and the handlers, hence
            // atomic. They are new in every round and stay alive until both the join and the wait
            // at its end are done.
            std::atomic<bool> go{false};
            std::atomic<bool> cancelReturned{false};
            std::atomic<int> requested{0};
            // Once Cancel has returned, `live` must have turned false.
            const auto waitThenCheck = [&](ScriptedOperation& o, const std::function<bool()>& live) {
                // Keeps the attempt going until Cancel has returned, so it cannot finish early and
                // succeed before the cancellation arrives.
                while (!cancelReturned.load()) {
                    std::this_thread::yield();
                }
                if (live()) {
                    // Only counted here, because this may run on the operation's thread; the
                    // test's own thread checks the total after the rounds.
                    ++missed;
                }
                return o.CancellationToken().IsCancellationRequested() ? OperationVeredict::Canceled
                                                                       : OperationVeredict::Success;
            };
            auto pre = ScriptedOperation::Make("pre");
            pre->attempt = [&](ScriptedOperation& o, int) {
                // The pre-operation is judged by its own token, which must be cancelled although
                // Cancel was called on the outer operation.
                return waitThenCheck(o, [&o] { return !o.CancellationToken().IsCancellationRequested(); });
            };
            auto op = inner ? ScriptedOperation::Make("op", false, {{pre, true, false}}) : ScriptedOperation::Make();
            op->attempt = [&](ScriptedOperation& o, int) {
                // The outer attempt is judged by the CancelRequested event, which must have been
                // raised at least once by the time Cancel returns.
                return waitThenCheck(o, [&] { return requested.load() == 0; });
            };
            // The line written just before the step under test. Raising the flag there lets the
            // cancelling thread run side by side with the start of that step.
            const std::string trigger = inner ? "Running PreOperation (1/1)..." : "Starting operation...";
            auto onLine =
                op->LogLineAdded().Subscribe([&](AbstractOperation* const&, const std::string& text, const LineType&) {
                    if (text == trigger) {
                        go = true;
                    }
                });
            auto onCancel = op->CancelRequested().Subscribe([&](AbstractOperation* const&) { ++requested; });
            auto task = op->MainThread();
            std::thread canceller([&] {
                while (!go.load()) {
                    std::this_thread::yield();
                }
                op->Cancel();
                // Set strictly after Cancel has returned; the attempt relies on this order when it
                // decides whether the cancellation was missed.
                cancelReturned = true;
            });
            canceller.join();
            task.Wait();
            // Holds whichever side wins: either the run stops before the attempt, or the attempt
            // starts and waits for the cancellation.
            ASSERT_EQ(op->Status(), OperationStatus::Canceled);
        }
        EXPECT_EQ(missed.load(), 0);
    }
}
