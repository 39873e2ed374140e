/*
 * Covers the task type from start to finish: how a result, an error or a cancellation gets in
 * through Run or a completion source, and how it comes out through Get, Wait, Then and the joins.
 * Faulted and cancelled are separate outcomes, and most tests check which one a path leads to. An
 * error that nobody looked at is reported when its task is freed, so several tests drop their
 * handles on purpose and then read the reports. Tests about time run on a manual clock that moves
 * when the test advances it.
 */
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Runtime/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Lumapak::Core;
using namespace Lumapak::Core::Runtime;
using namespace std::chrono_literals;

namespace {

// Collects unobserved-error reports for the test's lifetime.
class ReportCollector {
public:
    ReportCollector() {
        SetUnobservedErrorHandler([this](std::string_view source, std::exception_ptr error) {
            std::lock_guard lock(mutex_);
            reports_.push_back(std::string(source) + " | " + DescribeException(error));
        });
    }
    // The handler holds a pointer to this object, so it must be gone before the members are. It is
    // cleared rather than set back to an earlier one, so two collectors must not be alive at the
    // same time.
    ~ReportCollector() { SetUnobservedErrorHandler(nullptr); }
    std::vector<std::string> Reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    // Reports can come in from a pool thread while the test reads them. Mutable because the const
    // reader locks it too.
    mutable std::mutex mutex_;
    std::vector<std::string> reports_;
};

} // namespace

TEST(Task, RunGivesValueOrErrorThroughGet) {
    struct Case {
        std::string name;
        std::function<int()> work;
        // The two flags exclude each other: an OperationCanceledError thrown by the work ends the
        // task as cancelled and not as faulted.
        bool faulted;
        bool canceled;
        std::string error; // DescribeException of what Get raises
    };
    const Case cases[] = {
        {"value", [] { return 42; }, false, false, ""},
        {"own error", []() -> int { throw InvalidDataError("bad file"); }, true, false, "InvalidDataError: bad file"},
        {"standard error", []() -> int { throw std::out_of_range("index"); }, true, false, "std::out_of_range: index"},
        {"cancellation", []() -> int { throw OperationCanceledError("stopped"); }, false, true,
         "OperationCanceledError: stopped"},
    };
    for (const auto& c : cases) {
        auto task = Runtime::Run(c.work);
        std::string raised;
        int value = 0;
        try {
            value = task.Get();
        } catch (const std::exception& e) {
            raised = DescribeException(e);
        }
        EXPECT_EQ(raised, c.error) << c.name;
        EXPECT_TRUE(task.IsCompleted()) << c.name;
        EXPECT_EQ(task.IsFaulted(), c.faulted) << c.name;
        EXPECT_EQ(task.IsCanceled(), c.canceled) << c.name;
        // Get raises before it can assign, so the value stays 0 in the cases with an error.
        EXPECT_EQ(value, c.error.empty() ? 42 : 0) << c.name;
        EXPECT_EQ(task.Error() == nullptr, c.error.empty()) << c.name;
    }
}

TEST(Task, GetOnAHandleDoneWithMovesTheValueOnlyWhenNoOtherOwnerIsLeft) {
#if defined(__SANITIZE_THREAD__)
    constexpr int kLastHandleCopies = 1; // ThreadSanitizer builds always copy
#else
    constexpr int kLastHandleCopies = 0;
#endif
    // Counts the copies made of it.
    struct Counted {
        // The counter is shared by an object and whatever is copied or moved from it, so the value
        // that comes out at the end tells how many copies were made on the way.
        std::shared_ptr<std::atomic<int>> copies = std::make_shared<std::atomic<int>>(0);
        std::string text = "value";
        Counted() = default;
        Counted(const Counted& other) : copies(other.copies), text(other.text) { ++*copies; }
        // A move takes the counter along without raising it, so passing the value by move costs
        // nothing in this count.
        Counted(Counted&&) noexcept = default;
        Counted& operator=(const Counted&) = delete;
        Counted& operator=(Counted&&) = delete;
        ~Counted() = default;
    };
    const struct {
        const char* name;
        bool otherHandle;
        bool source;
        int copies;
    } cases[] = {
        {"the last handle", false, false, kLastHandleCopies},
        {"another handle left", true, false, 1},
        {"its completion source left", false, true, 1},
    };
    for (const auto& c : cases) {
        std::optional<TaskCompletionSource<Counted>> source;
        Task<Counted> task;
        if (c.source) {
            source.emplace();
            source->SetResult(Counted{});
            task = source->GetTask();
        } else {
            task = FromResult(Counted{});
        }
        // Either a second handle to the same task or an empty one, which owns nothing and so does
        // not count as another owner.
        const Task<Counted> other = c.otherHandle ? task : Task<Counted>();
        // Get on an expiring handle may move the value out if nobody else can reach the task. With
        // a second handle or the source still there it has to copy, hence one copy in those cases.
        const Counted value = std::move(task).Get();
        EXPECT_EQ(value.text, "value") << c.name;
        // Read before the Get calls below, so that nothing they do can change the count.
        EXPECT_EQ(value.copies->load(), c.copies) << c.name;
        EXPECT_FALSE(task.IsValid()) << c.name; // NOLINT(bugprone-use-after-move): emptied by design
        // Whoever could still reach the task still sees its value.
        if (c.otherHandle) {
            EXPECT_EQ(other.Get().text, "value") << c.name;
        }
        if (c.source) {
            EXPECT_EQ(source->GetTask().Get().text, "value") << c.name;
        }
    }

    auto failed = FromException<Counted>(std::make_exception_ptr(InvalidDataError("bad file")));
    EXPECT_THROW(std::move(failed).Get(), InvalidDataError);
    EXPECT_FALSE(failed.IsValid()); // NOLINT(bugprone-use-after-move)
    // The first Get emptied the handle although it threw, so this one meets an empty handle and
    // raises a different error instead of the task's own.
    EXPECT_THROW(std::move(failed).Get(), InvalidOperationError); // NOLINT(bugprone-use-after-move)
}

TEST(Task, RunWithCancelledTokenNeverRuns) {
    CancellationTokenSource source;
    source.Cancel();
    std::atomic<bool> ran{false};
    auto task = Runtime::Run([&] { ran = true; }, source.Token());
    // The task ends as cancelled without its function being called, so waiting raises instead of
    // blocking.
    EXPECT_THROW(task.Wait(), OperationCanceledError);
    EXPECT_TRUE(task.IsCanceled());
    EXPECT_FALSE(ran.load());
}

TEST(Task, IdsAreUniqueAndShownInTextForm) {
    auto a = CompletedTask();
    auto b = FromResult(std::string("x"));
    EXPECT_NE(a.Id(), b.Id());
    EXPECT_EQ(b.ToString(), "Task #" + std::to_string(b.Id()));
    // A default-constructed handle refers to no task. Get raises at once, since there is nothing
    // that could ever complete.
    Task<int> empty;
    EXPECT_FALSE(empty.IsValid());
    EXPECT_THROW(empty.Get(), InvalidOperationError);
}

TEST(Task, ThenSeesTheFinishedTaskAndPropagatesErrors) {
    auto doubled = Runtime::Run([] { return 21; }).Then([](const Task<int>& t) { return t.Get() * 2; });
    EXPECT_EQ(doubled.Get(), 42);

    auto failing = Runtime::Run([]() -> int { throw InvalidDataError("broken"); });
    // The continuation runs although the task before it failed. Its own Get rethrows the error,
    // and that is how the error moves on to the new task.
    auto passedOn = failing.Then([](const Task<int>& t) { return t.Get() + 1; });
    EXPECT_THROW(passedOn.Get(), InvalidDataError);

    // The same failed task takes a second continuation. This one checks the state instead of
    // calling Get, so nothing is thrown and the chain ends with -1.
    auto recovered = failing.Then([](const Task<int>& t) { return t.IsFaulted() ? -1 : t.Get(); });
    EXPECT_EQ(recovered.Get(), -1);

    auto voidChain = CompletedTask().Then([](const Task<void>&) { return std::string("done"); });
    EXPECT_EQ(voidChain.Get(), "done");

    auto cancelledChain =
        Runtime::Run([] { throw OperationCanceledError("no"); }).Then([](const Task<void>& t) { t.Get(); });
    EXPECT_THROW(cancelledChain.Get(), OperationCanceledError);
    EXPECT_TRUE(cancelledChain.IsCanceled());
}

TEST(Task, SynchronousContinuationRunsOnTheCompletingThread) {
    TaskCompletionSource<int> source;
    std::thread::id ranOn;
    // Attached before the task has completed, so there is a completing thread for the continuation
    // to run on.
    auto next = source.GetTask().Then(
        [&](const Task<int>& t) {
            ranOn = std::this_thread::get_id();
            return t.Get();
        },
        TaskContinuation::Synchronous);
    std::thread completer([&] { source.SetResult(7); });
    // The id must be read before the join, because a joined thread object reports the id of no
    // thread.
    const auto completerId = completer.get_id();
    completer.join();
    EXPECT_EQ(next.Get(), 7);
    EXPECT_EQ(ranOn, completerId);
}

TEST(Task, ContinuationsStillRunWhenAnEarlierOneDropsTheLastHandle) {
    // The completion source is the only owner of the task: the first continuation lets it go
    // while the completion is still handing the task to the later continuations.
    auto source = std::make_unique<TaskCompletionSource<int>>();
    // Attached first so that it runs first; it destroys the source while SetResult on that same
    // source is still under way.
    auto releases = source->GetTask().Then([&](const Task<int>&) { source.reset(); }, TaskContinuation::Synchronous);
    auto later = source->GetTask().Then([](const Task<int>& t) { return t.Get() * 2; }, TaskContinuation::Synchronous);
    source->SetResult(21);
    // The source is already gone when SetResult returns, so the continuation ran inside that call.
    EXPECT_EQ(source, nullptr);
    releases.Get();
    EXPECT_EQ(later.Get(), 42);
}

TEST(Task, CompletionSourceCompletesOnce) {
    TaskCompletionSource<int> values;
    EXPECT_TRUE(values.TrySetResult(1));
    EXPECT_FALSE(values.TrySetResult(2));
    EXPECT_FALSE(values.TrySetCanceled());
    // The Try forms answer false on a completed task, while the plain forms raise. Neither changes
    // the result, which stays 1.
    EXPECT_THROW(values.SetResult(3), InvalidOperationError);
    EXPECT_EQ(values.GetTask().Get(), 1);

    TaskCompletionSource<void> cancelled;
    cancelled.SetCanceled();
    EXPECT_THROW(cancelled.GetTask().Get(), OperationCanceledError);
    EXPECT_THROW(cancelled.SetException(std::make_exception_ptr(IoError("late"))), InvalidOperationError);

    // Cancelled with an error of the caller's: that is the one raised.
    TaskCompletionSource<int> stopped;
    EXPECT_TRUE(stopped.TrySetCanceled(std::make_exception_ptr(OperationCanceledError("stopped by the user"))));
    EXPECT_TRUE(stopped.GetTask().IsCanceled());
    try {
        stopped.GetTask().Get();
        ADD_FAILURE() << "no error";
    } catch (const OperationCanceledError& e) {
        EXPECT_STREQ(e.what(), "stopped by the user");
    }

    TaskCompletionSource<std::vector<int>> failed;
    failed.SetException(std::make_exception_ptr(IoError("disk")));
    EXPECT_TRUE(failed.GetTask().IsFaulted());
    EXPECT_THROW(failed.GetTask().Get(), IoError);
}

TEST(Task, WaitWithTokenGivesUpWhenTheTokenFires) {
    TaskCompletionSource<void> never;
    CancellationTokenSource source;
    auto waiter = std::async(std::launch::async, [&] {
        try {
            never.GetTask().Wait(source.Token());
            return std::string("returned");
        } catch (const OperationCanceledError&) {
            return std::string("canceled");
        }
    });
    std::this_thread::sleep_for(2ms);
    source.Cancel();
    EXPECT_EQ(waiter.get(), "canceled");
    // Giving up the wait concerns the waiter alone; the task itself stays open and could still be
    // completed.
    EXPECT_FALSE(never.GetTask().IsCompleted());
}

TEST(Task, WaitForTimesOutOnTheClock) {
    ManualClock clock;
    ScopedClockOverride useClock(clock);
    TaskCompletionSource<int> pending;
    auto task = pending.GetTask();
    auto waiter = std::async(std::launch::async, [&] { return task.WaitFor(60s); });
    // The waiter has to be asleep before the clock moves, or its 60 seconds would be counted from
    // the advanced time and the second step would not end them.
    ASSERT_TRUE(clock.WaitForPending(1));
    clock.Advance(59s);
    EXPECT_EQ(waiter.wait_for(2ms), std::future_status::timeout);
    clock.Advance(1s);
    EXPECT_FALSE(waiter.get());

    // Completion ends the wait without any clock step.
    auto early = std::async(std::launch::async, [&] { return task.WaitFor(60s); });
    ASSERT_TRUE(clock.WaitForPending(1));
    pending.SetResult(5);
    EXPECT_TRUE(early.get());

    auto failed = FromException<int>(std::make_exception_ptr(IoError("x")));
    // A faulted task counts as finished, and its error is raised here rather than hidden behind a
    // return value of true.
    EXPECT_THROW(failed.WaitFor(1s), IoError);

    CancellationTokenSource cancelled;
    cancelled.Cancel();
    TaskCompletionSource<void> never;
    EXPECT_THROW(never.GetTask().WaitFor(1s, cancelled.Token()), OperationCanceledError);
}

TEST(Task, UnobservedErrorIsReportedOnceAndObservedOnesNever) {
    struct Case {
        std::string name;
        std::function<void(const Task<int>&)> observe;
        bool reported;
    };
    const Case cases[] = {
        {"nobody looks", [](const Task<int>&) {}, true},
        {"status only", [](const Task<int>& t) { (void)t.IsFaulted(); }, true},
        {"Get", [](const Task<int>& t) { EXPECT_THROW(t.Get(), IoError); }, false},
        {"Error", [](const Task<int>& t) { (void)t.Error(); }, false},
        {"Wait", [](const Task<int>& t) { EXPECT_THROW(t.Wait(), IoError); }, false},
        {"Then", [](const Task<int>& t) { t.Then([](const Task<int>&) {}).Wait(); }, false},
    };
    for (const auto& c : cases) {
        ReportCollector collector;
        std::string text;
        {
            TaskCompletionSource<int> source;
            auto task = source.GetTask();
            // Taken while the handle exists, because the report names the task by this text and
            // comes after the task is gone.
            text = task.ToString();
            source.SetException(std::make_exception_ptr(IoError("lost")));
            // The task and its source go out of scope right after this, and the error is reported
            // then unless the call here has observed it.
            c.observe(task);
        }
        // A Then continuation may still hold the task on a pool thread for a moment.
        RuntimeTest::Eventually([&] { return !collector.Reports().empty(); }, c.reported ? 10s : 5ms);
        // The whole list is compared, so a second report of the same error fails as well. The wait
        // above lasts up to 10 seconds where a report is due and 5 ms where none may come.
        const auto expected =
            c.reported ? std::vector<std::string>{text + " | IoError: lost"} : std::vector<std::string>{};
        EXPECT_EQ(collector.Reports(), expected) << c.name;
    }
}

TEST(Task, CancelledOrSucceededTasksAreNotReported) {
    ReportCollector collector;
    {
        TaskCompletionSource<int> cancelled;
        cancelled.SetCanceled();
        auto ok = FromResult(1);
    }
    EXPECT_TRUE(collector.Reports().empty());
}

TEST(Task, FaultedRunTaskDroppedOnThePoolIsReported) {
    ReportCollector collector;
    {
        // The handle is dropped at once, possibly before the function has run, so the report may
        // come from the pool thread and has to be waited for.
        auto task = Runtime::Run([] { throw InvalidOperationError("nobody waits"); });
    }
    ASSERT_TRUE(RuntimeTest::Eventually([&] { return !collector.Reports().empty(); }));
    EXPECT_EQ(collector.Reports().size(), 1u);
    // Searched for as a part of the text, since the task's id is not known once its handle has
    // been dropped.
    EXPECT_NE(collector.Reports()[0].find("InvalidOperationError: nobody waits"), std::string::npos);
}

TEST(Task, WhenAllCollectsInOrderOrFailsWithTheFirstError) {
    std::vector<TaskCompletionSource<int>> sources(3);
    std::vector<Task<int>> tasks;
    for (auto& s : sources) {
        tasks.push_back(s.GetTask());
    }
    auto all = WhenAll(tasks);
    // The tasks finish in the order 3, 1, 2, but the results come out in the order of the list.
    sources[2].SetResult(3);
    sources[0].SetResult(1);
    EXPECT_FALSE(all.IsCompleted());
    sources[1].SetResult(2);
    EXPECT_EQ(all.Get(), (std::vector<int>{1, 2, 3}));

    struct Case {
        std::string name;
        std::vector<int> outcomes; // 0 value, 1 IoError, 2 InvalidDataError, 3 cancelled
        std::string expected;
    };
    const Case cases[] = {
        {"all fine", {0, 0}, "ok"},
        {"first error in list order", {0, 2, 1}, "InvalidDataError: e2"},
        {"error beats cancel", {3, 1}, "IoError: e1"},
        {"cancelled", {0, 3}, "OperationCanceledError: A task was canceled."},
        {"empty", {}, "ok"},
    };
    for (const auto& c : cases) {
        ReportCollector collector;
        std::vector<Task<void>> voids;
        for (int outcome : c.outcomes) {
            // The source ends with this turn of the loop; the handle in the list keeps the
            // completed task and its outcome.
            TaskCompletionSource<void> s;
            voids.push_back(s.GetTask());
            if (outcome == 0) {
                s.SetResult();
            } else if (outcome == 1) {
                s.SetException(std::make_exception_ptr(IoError("e1")));
            } else if (outcome == 2) {
                s.SetException(std::make_exception_ptr(InvalidDataError("e2")));
            } else {
                s.SetCanceled();
            }
        }
        std::string got = "ok";
        try {
            WhenAll(voids).Get();
        } catch (const std::exception& e) {
            got = DescribeException(e);
        }
        EXPECT_EQ(got, c.expected) << c.name;
        // Frees the inputs so that an unobserved error would be reported before the check. With
        // outcomes 0, 2, 1 the join raises e2, and e1, which it does not raise, must count as seen
        // too.
        voids.clear();
        EXPECT_TRUE(collector.Reports().empty()) << c.name; // the inputs' errors count as observed
    }
}

TEST(Task, WhenAllOfValuesKeepsAFaultThatIsACancellationError) {
    // An input faulted with an OperationCanceledError is faulted, not cancelled, and so is the join.
    TaskCompletionSource<int> faulted;
    // SetException makes the task faulted whatever the type of the error is. A join that judged by
    // the error type would turn this into a cancellation.
    faulted.SetException(std::make_exception_ptr(OperationCanceledError("given up inside")));
    auto values = WhenAll(std::vector<Task<int>>{FromResult(1), faulted.GetTask()});
    EXPECT_TRUE(values.IsFaulted());
    EXPECT_FALSE(values.IsCanceled());
    EXPECT_THROW(values.Get(), OperationCanceledError);
    // The join that returns no values is checked separately from the one above, which collects
    // them.
    auto plain = WhenAll(faulted.GetTask());
    EXPECT_TRUE(plain.IsFaulted());
    (void)plain.Error();
}

TEST(Task, WhenAllOfMixedTypes) {
    TaskCompletionSource<int> number;
    TaskCompletionSource<std::string> text;
    // Inputs of different types, one of them without a value and already completed, so the join
    // yields no values and just waits for the other two.
    auto both = WhenAll(number.GetTask(), text.GetTask(), CompletedTask());
    number.SetResult(1);
    EXPECT_FALSE(both.IsCompleted());
    text.SetResult("a");
    EXPECT_NO_THROW(both.Get());
}

TEST(Task, WhenAnyGivesTheFirstFinished) {
    std::vector<TaskCompletionSource<int>> sources(3);
    std::vector<Task<int>> tasks;
    for (auto& s : sources) {
        tasks.push_back(s.GetTask());
    }
    auto any = WhenAny(tasks);
    EXPECT_FALSE(any.IsCompleted());
    // An error counts as finishing, so this task wins, and the success that follows does not
    // replace it.
    sources[1].SetException(std::make_exception_ptr(IoError("first")));
    sources[0].SetResult(0);
    const auto winner = any.Get();
    // The result is a handle to the winning task, so the id tells which of the inputs it was.
    EXPECT_EQ(winner.Id(), tasks[1].Id());
    EXPECT_TRUE(winner.IsFaulted());
    (void)winner.Error();
    // With no inputs there could be no winner, so the call is refused, whereas WhenAll of an empty
    // list succeeds.
    EXPECT_THROW(WhenAny(std::vector<Task<int>>{}), ArgumentError);
}

TEST(Task, JoinsRefuseAnEmptyHandle) {
    const std::vector<std::pair<std::string, std::function<void()>>> cases{
        {"WhenAll of values",
         [] {
             (void)WhenAll(std::vector<Task<int>>{FromResult(1), Task<int>()});
         }},
        {"WhenAll of plain tasks", [] { (void)WhenAll(std::vector<Task<void>>{Task<void>()}); }},
        {"WhenAll of mixed tasks", [] { (void)WhenAll(CompletedTask(), Task<int>()); }},
        {"WhenAny",
         [] {
             (void)WhenAny(std::vector<Task<int>>{FromResult(1), Task<int>()});
         }},
    };
    for (const auto& [name, join] : cases) {
        // The returned task is discarded in each case, so the error must come from the call itself
        // and not through the joined task.
        EXPECT_THROW(join(), ArgumentError) << name;
    }
}

TEST(Task, DelayCompletesOnTheClockOrIsCancelled) {
    ManualClock clock;
    ScopedClockOverride useClock(clock);
    auto delay = Delay(3s);
    // One millisecond short of the 3 seconds, so the last step below has to be the one that
    // completes the delay.
    clock.Advance(2999ms);
    EXPECT_FALSE(delay.IsCompleted());
    clock.Advance(1ms);
    EXPECT_TRUE(delay.IsCompleted());
    EXPECT_NO_THROW(delay.Get());

    CancellationTokenSource source;
    auto cancelled = Delay(1h, source.Token());
    // The timer of the finished 3-second delay is already gone, so the one counted here belongs to
    // the new delay.
    EXPECT_EQ(clock.TimerCount(), 1u);
    source.Cancel();
    EXPECT_TRUE(cancelled.IsCanceled());
    // Cancelling takes the timer off the clock at once instead of leaving it there for the rest of
    // the hour.
    EXPECT_EQ(clock.TimerCount(), 0u);
    EXPECT_TRUE(Delay(0s).IsCompleted());

    // Too long to add to the clock's reading: a delay without end.
    auto endless = Delay(std::chrono::nanoseconds::max());
    clock.Advance(24h);
    EXPECT_FALSE(endless.IsCompleted());
}

// A delay that can no longer fire must free its task, and with it what its continuations hold.
TEST(Task, DelayThatCanNoLongerFireIsFreed) {
    const auto continuationHold = [](const Task<void>& delay) {
        // The continuation is the owner of this object once the lambda returns, so the weak
        // pointer expires exactly when the continuation is freed.
        auto held = std::make_shared<int>(0);
        (void)delay.Then([held](const Task<void>&) {});
        return std::weak_ptr<int>(held);
    };
    // Declared outside the clock's block so that its token is still alive at the check: a
    // registration left on it would keep the delay's task, and the hold would not expire.
    CancellationTokenSource outlivesTheClock;
    std::vector<std::pair<std::string, std::weak_ptr<int>>> holds;
    holds.emplace_back("endless, no token", continuationHold(Delay(std::chrono::nanoseconds::max())));
    {
        ManualClock clock;
        ScopedClockOverride useClock(clock);
        holds.emplace_back("clock gone, no token", continuationHold(Delay(1h)));
        holds.emplace_back("clock gone, token alive", continuationHold(Delay(1h, outlivesTheClock.Token())));
    }
    for (const auto& [name, hold] : holds) {
        EXPECT_TRUE(hold.expired()) << name;
    }
}

// Nobody holds the delay's task or timer here: the real clock has to keep it until it fires.
TEST(Task, DroppedDelayStillFiresOnTheRealClock) {
    // Shared with the continuation, which may still be using the promise when the test has its
    // answer.
    auto ran = std::make_shared<std::promise<void>>();
    auto fired = ran->get_future();
    (void)Delay(10ms).Then([ran](const Task<void>&) { ran->set_value(); });
    EXPECT_EQ(fired.wait_for(10s), std::future_status::ready);
}

TEST(Task, ContinuationsAfterDelayRunOnThePool) {
    ManualClock clock;
    ScopedClockOverride useClock(clock);
    auto next = Delay(100ms).Then([](const Task<void>&) { return ThreadPool::IsPoolThread(); });
    // The delay completes on the test's own thread during this call, so the continuation must be
    // passed to the pool to see a pool thread.
    clock.Advance(100ms);
    EXPECT_TRUE(next.Get());
}
