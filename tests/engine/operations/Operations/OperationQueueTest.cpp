#include "OperationTestSupport.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/FlowContext.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/PackageEngine/Operations/OperationQueue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace OperationTest;
using namespace std::chrono_literals;
using Lumapak::Core::InvalidOperationError;
using Lumapak::Core::Logging::Logger;
using Lumapak::Core::SettingsEngine::Settings;
using Lumapak::PackageEngine::Operations::OperationQueue;
using Lumapak::PackageEngine::Operations::ScopedOperationQueueOverride;
using ::testing::ElementsAre;
using Strings = std::vector<std::string>;

namespace {

using Ptr = std::shared_ptr<ScriptedOperation>;

// Queued operations poll every 100 ms on the manual clock; the test moves time when they wait.
class QueueTest : public ::testing::Test {
protected:
    void SetUp() override { UseEnglish(); }

    static void SetLimit(std::string_view text) { Settings::SetValue(Settings::K::ParallelOperationCount, text); }

    // A queued operation whose attempt waits for Release().
    static Ptr Holding(const std::string& name) {
        auto op = ScriptedOperation::Make(name, true);
        op->attempt = [](ScriptedOperation& o, int) {
            o.Hold();
            return OperationVeredict::Success;
        };
        return op;
    }

    // Lets every waiting operation look at the queue once more and waits until `waiting` of them
    // sleep again.
    void Poll(std::size_t waiting) {
        clock.Advance(AbstractOperation::QueuePollInterval);
        ASSERT_TRUE(clock.WaitForPending(waiting));
    }

    static Strings PositionLines(const EventRecorder& recorder) {
        return recorder.StartingWith("line P:Operation on queue");
    }

    Runtime::ManualClock clock;
    Runtime::ScopedClockOverride useClock{clock};
};

std::string Position(int n) { return "line P:Operation on queue (position " + std::to_string(n) + ")..."; }

struct LimitCase {
    const char* stored;
    int limit;
    int level;
    const char* message;
};

} // namespace

TEST_F(QueueTest, QueueFunctionsCountOnlyEntriesThatTakeASlot) {
    auto a = ScriptedOperation::Make("a", true);
    auto b = ScriptedOperation::Make("b", true);
    auto c = ScriptedOperation::Make("c", true);
    auto absent = ScriptedOperation::Make("absent", true);
    AbstractOperation::EnqueueByPriority(*a);
    AbstractOperation::EnqueueByPriority(*b);
    AbstractOperation::EnqueueByPriority(*c);
    b->SetWaitingForManagerLock(true);

    const std::tuple<const AbstractOperation*, int, int> expected[] = {
        {a.get(), 0, 0}, {b.get(), 1, 1}, {c.get(), 2, 1}, {absent.get(), -1, -1}};
    for (const auto& [op, index, slots] : expected) {
        EXPECT_EQ(AbstractOperation::IndexInQueue(*op), index);
        EXPECT_EQ(AbstractOperation::SlotsTakenAhead(*op), slots);
    }
    EXPECT_EQ(AbstractOperation::QueueLength(), 3);

    AbstractOperation::EnqueueByPriority(*a); // a second occurrence
    AbstractOperation::RemoveFromQueue(*a); // removes both
    AbstractOperation::RemoveFromQueue(*absent);
    EXPECT_EQ(AbstractOperation::IndexInQueue(*a), -1);
    EXPECT_EQ(AbstractOperation::SlotsTakenAhead(*c), 0);
    EXPECT_EQ(AbstractOperation::QueueLength(), 2);
    AbstractOperation::RemoveFromQueue(*b);
    AbstractOperation::RemoveFromQueue(*c);
    EXPECT_EQ(AbstractOperation::QueueLength(), 0);
}

TEST_F(QueueTest, EngineIsIdleWithoutWorkSlotsAndQueueEntries) {
    int idle = 0;
    auto subscription = AbstractOperation::EngineIdle().Subscribe([&] { ++idle; });
    EXPECT_TRUE(AbstractOperation::IsIdle());
    EXPECT_TRUE(AbstractOperation::TryBeginWork());
    EXPECT_TRUE(AbstractOperation::TryBeginWork());
    EXPECT_FALSE(AbstractOperation::IsIdle());
    AbstractOperation::EndWork();
    EXPECT_EQ(idle, 0);
    auto queued = ScriptedOperation::Make("queued", true);
    AbstractOperation::EnqueueByPriority(*queued);
    AbstractOperation::EndWork();
    EXPECT_EQ(idle, 0); // an entry is still queued
    AbstractOperation::RemoveFromQueue(*queued);
    AbstractOperation::TryBeginWork();
    AbstractOperation::EndWork();
    EXPECT_EQ(idle, 1);
    EXPECT_TRUE(AbstractOperation::IsIdle());
}

// The end of the last run, queued or not, and whether it succeeds or breaks, leaves the engine idle.
TEST_F(QueueTest, TheLastRunToEndReportsTheEngineIdle) {
    for (const bool queued : {true, false}) {
        for (const bool breaks : {false, true}) {
            SCOPED_TRACE(testing::Message() << "queued " << queued << ", breaks " << breaks);
            int idle = 0;
            auto subscription = AbstractOperation::EngineIdle().Subscribe([&] { ++idle; });
            auto op = ScriptedOperation::Make("op", queued);
            if (breaks) {
                op->attempt = [](ScriptedOperation&, int) -> OperationVeredict { throw std::runtime_error("broken"); };
            }
            op->MainThread().Wait();
            EXPECT_EQ(op->Status(), breaks ? OperationStatus::Failed : OperationStatus::Succeeded);
            EXPECT_EQ(idle, 1);
            EXPECT_TRUE(AbstractOperation::IsIdle());
        }
    }
}

// The limit is read from the stored text by every constructor. A stored value below 1 would keep
// every queued operation waiting for ever, so it counts as 1, with a warning.
TEST_F(QueueTest, ParallelLimitIsReadByEveryConstructor) {
    const LimitCase cases[] = {
        {"", 1, Lumapak::Core::Logging::LevelDebug, "Parallel operation limit not set, defaulting to 1"},
        {"3", 3, Lumapak::Core::Logging::LevelDebug, "Parallel operation limit set to 3"},
        {" +2\t", 2, Lumapak::Core::Logging::LevelDebug, "Parallel operation limit set to 2"},
        {"abc", 1, Lumapak::Core::Logging::LevelDebug, "Parallel operation limit not set, defaulting to 1"},
        {"2.5", 1, Lumapak::Core::Logging::LevelDebug, "Parallel operation limit not set, defaulting to 1"},
        {"3000000000", 1, Lumapak::Core::Logging::LevelDebug, "Parallel operation limit not set, defaulting to 1"},
        {"2147483647", 2147483647, Lumapak::Core::Logging::LevelDebug, "Parallel operation limit set to 2147483647"},
        {"0", 1, Lumapak::Core::Logging::LevelWarn, "Parallel operation limit 0 is below 1, using 1 instead"},
        {"-4", 1, Lumapak::Core::Logging::LevelWarn, "Parallel operation limit -4 is below 1, using 1 instead"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        SetLimit(c.stored);
        auto op = ScriptedOperation::Make();
        EXPECT_EQ(AbstractOperation::ParallelLimit(), c.limit);
        const auto logs = Logger::GetLogs();
        ASSERT_FALSE(logs.empty());
        EXPECT_EQ(logs.back().Content, c.message);
        EXPECT_EQ(logs.back().Severity, c.level);
    }
}

TEST_F(QueueTest, AStoredLimitOfZeroStillLetsOperationsRun) {
    SetLimit("0");
    auto op = ScriptedOperation::Make("op", true);
    op->MainThread().Wait(); // no poll is needed: nothing stands ahead of it
    EXPECT_EQ(op->Status(), OperationStatus::Succeeded);
}

// With the limit 1, operations run one after the other in order of arrival; each waiting one shows
// its position once, and again only when it changes.
TEST_F(QueueTest, LimitOneRunsOperationsInOrderOfArrival) {
    auto a = Holding("a");
    auto b = Holding("b");
    auto c = ScriptedOperation::Make("c", true);
    EventRecorder recordA(*a), recordB(*b), recordC(*c);

    auto ta = a->MainThread();
    a->Started().Wait();
    auto tb = b->MainThread();
    ASSERT_TRUE(clock.WaitForPending(1));
    auto tc = c->MainThread();
    ASSERT_TRUE(clock.WaitForPending(2));
    for (int i = 0; i < 3; ++i) {
        Poll(2);
    }
    EXPECT_THAT(PositionLines(recordB), ElementsAre(Position(1)));
    EXPECT_THAT(PositionLines(recordC), ElementsAre(Position(2)));
    EXPECT_EQ(b->Status(), OperationStatus::InQueue);
    EXPECT_EQ(b->attempts.load() + c->attempts.load(), 0);

    a->Release();
    ta.Wait();
    Poll(1); // b goes on, c moves up
    b->Started().Wait();
    EXPECT_THAT(PositionLines(recordC), ElementsAre(Position(2), Position(1)));
    EXPECT_EQ(c->Status(), OperationStatus::InQueue);

    b->Release();
    tb.Wait();
    clock.Advance(AbstractOperation::QueuePollInterval);
    tc.Wait();
    for (const auto& op : {a, b, c}) {
        EXPECT_EQ(op->Status(), OperationStatus::Succeeded);
    }
    EXPECT_TRUE(PositionLines(recordA).empty());
    EXPECT_EQ(AbstractOperation::QueueLength(), 0);
    EXPECT_TRUE(AbstractOperation::IsIdle());
}

TEST_F(QueueTest, LimitThreeRunsThreeAtOnceAndTheFourthWaits) {
    SetLimit("3");
    std::vector<Ptr> running{Holding("a"), Holding("b"), Holding("c")};
    std::vector<Runtime::Task<void>> tasks;
    for (const auto& op : running) {
        tasks.push_back(op->MainThread());
    }
    for (const auto& op : running) {
        op->Started().Wait(); // all three at the same time, no poll needed
    }
    auto fourth = Holding("d");
    EventRecorder recorder(*fourth);
    tasks.push_back(fourth->MainThread());
    ASSERT_TRUE(clock.WaitForPending(1));
    Poll(1);
    EXPECT_THAT(PositionLines(recorder), ElementsAre(Position(1)));
    EXPECT_EQ(fourth->Status(), OperationStatus::InQueue);

    running[1]->Release();
    tasks[1].Wait();
    clock.Advance(AbstractOperation::QueuePollInterval);
    fourth->Started().Wait();
    for (const auto& op : {running[0], running[2], fourth}) {
        op->Release();
    }
    Runtime::WhenAll(tasks).Wait();
    EXPECT_THAT(PositionLines(recorder), ElementsAre(Position(1)));
}

// A package operation waiting for its manager's lock stands in the queue without taking a slot.
TEST_F(QueueTest, AnOperationWaitingForItsManagerLockTakesNoSlot) {
    for (const bool waitingForLock : {true, false}) {
        SCOPED_TRACE(waitingForLock);
        auto first = ScriptedOperation::Make("first", true);
        first->attempt = [waitingForLock](ScriptedOperation& o, int) {
            o.SetWaitingForManagerLock(waitingForLock);
            o.Hold();
            o.SetWaitingForManagerLock(false);
            return OperationVeredict::Success;
        };
        auto second = ScriptedOperation::Make("second", true);
        EventRecorder recorder(*second);
        auto tf = first->MainThread();
        first->Started().Wait();
        auto ts = second->MainThread();
        if (waitingForLock) {
            ts.Wait(); // ran while the first one still waits
            EXPECT_EQ(second->Status(), OperationStatus::Succeeded);
            EXPECT_TRUE(PositionLines(recorder).empty());
            first->Release();
            tf.Wait();
        } else {
            ASSERT_TRUE(clock.WaitForPending(1));
            EXPECT_THAT(PositionLines(recorder), ElementsAre(Position(1)));
            first->Release();
            tf.Wait();
            clock.Advance(AbstractOperation::QueuePollInterval);
            ts.Wait();
        }
        EXPECT_EQ(first->Status(), OperationStatus::Succeeded);
        EXPECT_EQ(second->Status(), OperationStatus::Succeeded);
    }
}

// Cancelling a waiting operation takes it out of the queue at once; its run ends at its next look
// without an attempt, and the ones behind it move up.
TEST_F(QueueTest, CancelWhileQueuedLeavesTheQueueAndTheOthersMoveUp) {
    auto a = Holding("a");
    auto b = ScriptedOperation::Make("b", true);
    auto c = ScriptedOperation::Make("c", true);
    EventRecorder recordB(*b), recordC(*c);
    auto ta = a->MainThread();
    a->Started().Wait();
    auto tb = b->MainThread();
    ASSERT_TRUE(clock.WaitForPending(1));
    auto tc = c->MainThread();
    ASSERT_TRUE(clock.WaitForPending(2));

    b->Cancel();
    EXPECT_EQ(b->Status(), OperationStatus::Canceled);
    EXPECT_EQ(AbstractOperation::IndexInQueue(*b), -1);
    EXPECT_EQ(recordB.Count("cancel-requested"), 0); // it was not running
    Poll(1);
    tb.Wait();
    EXPECT_EQ(b->Status(), OperationStatus::Canceled);
    EXPECT_EQ(b->attempts.load(), 0);
    const auto events = recordB.Events();
    EXPECT_THAT(Strings(events.end() - 3, events.end()),
                ElementsAre("status Canceled", "finished", "line E:Operation canceled by user"));
    EXPECT_THAT(PositionLines(recordC), ElementsAre(Position(2), Position(1)));

    a->Release();
    ta.Wait();
    clock.Advance(AbstractOperation::QueuePollInterval);
    tc.Wait();
    EXPECT_EQ(c->Status(), OperationStatus::Succeeded);
}

TEST_F(QueueTest, TheLastRunToLeaveTheQueueRaisesQueueDrained) {
    int drained = 0;
    auto subscription = AbstractOperation::QueueDrained().Subscribe([&] { ++drained; });
    auto a = Holding("a");
    auto b = Holding("b");
    auto ta = a->MainThread();
    a->Started().Wait();
    auto tb = b->MainThread();
    ASSERT_TRUE(clock.WaitForPending(1));
    a->Release();
    ta.Wait();
    b->Started().Wait();
    EXPECT_EQ(drained, 0); // b is still in the queue: it runs
    b->Release();
    tb.Wait();
    EXPECT_EQ(drained, 1);
    EXPECT_TRUE(AbstractOperation::IsIdle());
}

// A run that fails with an internal error during its attempt phase gives its work slot back, so
// the engine can report itself idle again.
TEST_F(QueueTest, AnInternalErrorDuringTheAttemptsReleasesTheWorkSlot) {
    auto op = ScriptedOperation::Make("op", true);
    auto failing = op->OperationStarting().Subscribe([](auto&&...) { throw InvalidOperationError("not prepared"); });
    op->MainThread().Wait();
    EXPECT_EQ(op->Status(), OperationStatus::Failed);
    EXPECT_FALSE(op->HoldsWorkSlot());
    EXPECT_TRUE(AbstractOperation::IsIdle());

    // A later cancel of the next run, while it waits in the queue, still takes it out of the queue.
    auto blocker = Holding("blocker");
    auto tb = blocker->MainThread();
    blocker->Started().Wait();
    failing.Unsubscribe();
    auto again = op->MainThread();
    ASSERT_TRUE(clock.WaitForPending(1));
    op->Cancel();
    EXPECT_EQ(AbstractOperation::IndexInQueue(*op), -1);
    blocker->Release();
    tb.Wait();
    clock.Advance(AbstractOperation::QueuePollInterval);
    again.Wait();
    EXPECT_EQ(op->Status(), OperationStatus::Canceled);
    EXPECT_EQ(op->attempts.load(), 0);
}

// The queue's wake-ups: a wait resumes exactly once, when something that decides admission
// changed after the caller's look, or when the poll passed, whichever comes first.
TEST_F(QueueTest, AWaitResumesOnceAtTheFirstChangeOrAtThePoll) {
    struct WakeCase {
        const char* name;
        // `entry` is queued, `other` is not.
        std::function<void(OperationQueue&, ScriptedOperation& entry, ScriptedOperation& other)> act;
        bool resumes;
    };
    const WakeCase cases[] = {
        {"an entry leaves", [](OperationQueue& q, ScriptedOperation& e, ScriptedOperation&) { q.Remove(e); }, true},
        {"an entry's manager-lock mark changes",
         [](OperationQueue&, ScriptedOperation& e, ScriptedOperation&) { e.SetWaitingForManagerLock(true); }, true},
        {"the limit changes",
         [](OperationQueue& q, ScriptedOperation&, ScriptedOperation&) {
             SetLimit("2");
             q.ReadParallelLimit();
         },
         true},
        {"the limit is read again unchanged",
         [](OperationQueue& q, ScriptedOperation&, ScriptedOperation&) { q.ReadParallelLimit(); }, false},
        {"an operation that is not queued is removed",
         [](OperationQueue& q, ScriptedOperation&, ScriptedOperation& o) { q.Remove(o); }, false},
        {"an entry arrives", [](OperationQueue& q, ScriptedOperation&, ScriptedOperation& o) { q.Enqueue(o); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto queue = std::make_shared<OperationQueue>();
        ScopedOperationQueueOverride useQueue(queue);
        SetLimit("1");
        auto entry = ScriptedOperation::Make("entry", true);
        auto other = ScriptedOperation::Make("other", true);
        queue->Enqueue(*entry);
        std::atomic<int> resumed{0};
        queue->WaitForChange(queue->ChangeStamp(), AbstractOperation::QueuePollInterval, [&] { ++resumed; });
        ASSERT_TRUE(clock.WaitForPending(1)); // its poll
        c.act(*queue, *entry, *other);
        EXPECT_EQ(resumed.load(), c.resumes ? 1 : 0);
        EXPECT_EQ(clock.PendingCount(), c.resumes ? 0u : 1u); // a resumed wait's poll is stopped
        clock.Advance(AbstractOperation::QueuePollInterval);
        EXPECT_EQ(resumed.load(), 1); // woken or polled, never both
        queue->NotifyChanged();
        EXPECT_EQ(resumed.load(), 1);
        queue->Remove(*entry);
    }

    // A change between the caller's look and its wait resumes the wait at once.
    auto queue = std::make_shared<OperationQueue>();
    const auto seen = queue->ChangeStamp();
    queue->NotifyChanged();
    int resumed = 0;
    queue->WaitForChange(seen, AbstractOperation::QueuePollInterval, [&] { ++resumed; });
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(clock.PendingCount(), 0u);
}

// An operation belongs to the queue that was current when it was constructed: its limit, its
// entry and its work slot are that queue's, and the engine's own queue never sees it.
TEST_F(QueueTest, AnOperationUsesTheQueueCurrentAtItsConstruction) {
    auto engineQueue = OperationQueue::Current();
    const int engineLimit = engineQueue->ParallelLimit();
    auto own = std::make_shared<OperationQueue>();
    std::shared_ptr<ScriptedOperation> op;
    {
        ScopedOperationQueueOverride useOwn(own);
        SetLimit("4");
        op = Holding("op");
        EXPECT_EQ(AbstractOperation::ParallelLimit(), 4);
    }
    EXPECT_EQ(AbstractOperation::ParallelLimit(), engineLimit);
    auto task = op->MainThread();
    op->Started().Wait();
    EXPECT_EQ(own->IndexOf(*op), 0);
    EXPECT_FALSE(own->IsIdle());
    EXPECT_EQ(engineQueue->Length(), 0);
    EXPECT_TRUE(engineQueue->IsIdle());
    op->Release();
    task.Wait();
    EXPECT_TRUE(own->IsIdle());
}

// A waiting operation goes on as soon as the queue lets it, not at its next poll: the clock never
// moves here, so only a wake-up can let it run.
TEST_F(QueueTest, AWaitingOperationGoesOnWhenTheQueueLetsIt) {
    struct PromptCase {
        const char* name;
        std::function<void(ScriptedOperation& ahead)> free;
    };
    const PromptCase cases[] = {
        {"the one ahead ends", [](ScriptedOperation& ahead) { ahead.Release(); }},
        {"the one ahead waits for its manager's lock",
         [](ScriptedOperation& ahead) { ahead.SetWaitingForManagerLock(true); }},
        {"the limit rises",
         [](ScriptedOperation&) {
             SetLimit("2");
             ScriptedOperation::Make("reads the limit");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetLimit("1");
        auto ahead = Holding("ahead");
        auto waiting = ScriptedOperation::Make("waiting", true);
        EventRecorder recorder(*waiting);
        auto ta = ahead->MainThread();
        ahead->Started().Wait();
        auto tw = waiting->MainThread();
        ASSERT_TRUE(clock.WaitForPending(1));
        c.free(*ahead);
        tw.Wait();
        EXPECT_EQ(waiting->Status(), OperationStatus::Succeeded);
        EXPECT_THAT(PositionLines(recorder), ElementsAre(Position(1)));
        ahead->SetWaitingForManagerLock(false);
        ahead->Release();
        ta.Wait();
    }
}

// Cancelling a waiting operation wakes it and the ones behind it: its run ends and the next one
// shows its new position without a poll.
TEST_F(QueueTest, CancellingAWaitingOperationWakesTheQueue) {
    auto a = Holding("a");
    auto b = ScriptedOperation::Make("b", true);
    auto c = ScriptedOperation::Make("c", true);
    Runtime::TaskCompletionSource<void> movedUp;
    auto onLine = c->LogLineAdded().Subscribe([&](AbstractOperation* const&, const std::string& text, const LineType&) {
        if (text == "Operation on queue (position 1)...") {
            movedUp.TrySetResult();
        }
    });
    auto ta = a->MainThread();
    a->Started().Wait();
    auto tb = b->MainThread();
    ASSERT_TRUE(clock.WaitForPending(1));
    auto tc = c->MainThread();
    ASSERT_TRUE(clock.WaitForPending(2));
    b->Cancel();
    tb.Wait();
    movedUp.GetTask().Wait();
    EXPECT_EQ(b->Status(), OperationStatus::Canceled);
    EXPECT_EQ(c->Status(), OperationStatus::InQueue);
    a->Release();
    tc.Wait();
    EXPECT_EQ(c->Status(), OperationStatus::Succeeded);
    ta.Wait();
}

// A run that waited in the queue goes on in the flow of the one who started it, as a run that
// never waited does.
TEST_F(QueueTest, ARunThatWaitedGoesOnInItsStartersFlow) {
    static const Runtime::FlowLocal<std::string> caller("none");
    auto ahead = Holding("ahead");
    auto waiting = ScriptedOperation::Make("waiting", true);
    std::string seen;
    waiting->attempt = [&](ScriptedOperation&, int) {
        seen = caller.Get();
        return OperationVeredict::Success;
    };
    auto ta = ahead->MainThread();
    ahead->Started().Wait();
    Runtime::Task<void> tw;
    {
        Runtime::FlowScope<std::string> scope(caller, "starter");
        tw = waiting->MainThread();
    }
    ASSERT_TRUE(clock.WaitForPending(1));
    ahead->Release();
    tw.Wait();
    EXPECT_EQ(seen, "starter");
    ta.Wait();
}
