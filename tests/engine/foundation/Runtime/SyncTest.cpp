/*
 * Exercises four synchronization helpers under real threads: a counting gate with a fair queue, an
 * event with subscriptions, a table keyed by weakly held objects, and a scope that waits for
 * outstanding work. Promises and futures put the threads in a known order, and a manual clock
 * stands in for real time where a time-out is tested. Where a test must show that something has
 * not happened yet, it sleeps a few milliseconds and then looks. Most gate tests take the single
 * slot first, so that the next taker has to queue.
 */
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/Event.h"
#include "Lumapak/Core/Runtime/Gate.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/Runtime/WeakTable.h"
#include "Lumapak/Core/Runtime/WorkScope.h"
#include "Runtime/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using namespace Lumapak::Core;
using namespace Lumapak::Core::Runtime;
using namespace std::chrono_literals;

// --- Gate

TEST(Gate, SlotsAreCountedAndLeasesGiveThemBack) {
    Gate gate(2);
    EXPECT_TRUE(gate.TryTake());
    {
        auto lease = gate.Lease();
        EXPECT_TRUE(lease);
        // One slot went to TryTake and the other to the lease, so 2 - 2 leaves none.
        EXPECT_EQ(gate.Available(), 0u);
        EXPECT_FALSE(gate.TryTake());
        // The move carries the slot along without freeing it. When the block ends, two lease
        // objects are destroyed but the count rises by one, from 0 to 1, so the moved-from lease
        // gives nothing back.
        GateLease moved = std::move(lease);
        EXPECT_EQ(gate.Available(), 0u);
    }
    EXPECT_EQ(gate.Available(), 1u);
    // The slot from TryTake has no lease behind it and must be given back by hand.
    gate.Release();
    EXPECT_EQ(gate.Available(), 2u);
    // Both slots are free again, so one more release would lift the count above the capacity of 2.
    EXPECT_THROW(gate.Release(), InvalidOperationError);
    EXPECT_THROW(Gate(0), ArgumentError);
}

TEST(Gate, WaitersAreServedInArrivalOrderAndCannotBeOvertaken) {
    ManualClock clock; // waits with a time-out register as sleepers: that shows when each one queued
    ScopedClockOverride useClock(clock);
    Gate gate(1);
    ASSERT_TRUE(gate.TryTake());
    std::mutex lock;
    std::vector<int> order;
    // Keeps the first waiter on the slot until the TryTake below has been checked. Without it all
    // three waiters could be through by then, and the slot would be free for the newcomer.
    std::promise<void> firstMayRelease;
    auto firstMayReleaseFuture = firstMayRelease.get_future().share();
    std::vector<std::thread> waiters;
    for (int i = 1; i <= 3; ++i) {
        waiters.emplace_back([&, i] {
            ASSERT_TRUE(gate.TakeFor(1h));
            {
                std::lock_guard guard(lock);
                order.push_back(i);
            }
            if (i == 1) {
                firstMayReleaseFuture.wait();
            }
            gate.Release();
        });
        // Starting the next thread only when i sleepers are registered fixes the arrival order as
        // 1, 2, 3. Earlier waiters are still asleep, which is why the expected number grows with
        // i.
        ASSERT_TRUE(clock.WaitForPending(static_cast<std::size_t>(i)));
    }
    gate.Release();
    EXPECT_FALSE(gate.TryTake()); // the slot went to the first waiter, not to a newcomer
    firstMayRelease.set_value();
    for (auto& t : waiters) {
        t.join();
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(gate.Available(), 1u);
}

TEST(Gate, TakeForTimesOutOnTheClockAndLeavesTheQueue) {
    ManualClock clock;
    ScopedClockOverride useClock(clock);
    Gate gate(1);
    ASSERT_TRUE(gate.TryTake());
    auto waiter = std::async(std::launch::async, [&] { return gate.TakeFor(60s); });
    // The waiter must have read the clock before it is advanced, or its 60 seconds would start
    // from a later reading.
    ASSERT_TRUE(clock.WaitForPending(1));
    clock.Advance(59s);
    // 59 of 60 seconds have passed on the manual clock, so the waiter must still be blocked; the 2
    // ms are real time.
    EXPECT_EQ(waiter.wait_for(2ms), std::future_status::timeout);
    clock.Advance(1s);
    EXPECT_FALSE(waiter.get());
    gate.Release();
    EXPECT_EQ(gate.Available(), 1u); // nobody left in the queue to hand the slot to
    // A zero time-out takes a free slot but does not wait for one. The first call gets the single
    // slot, the second finds none, and so the conjunction is false.
    EXPECT_FALSE(gate.TakeFor(0s) && gate.TakeFor(0s));
}

TEST(Gate, WaitThatFailsLeavesTheQueue) {
    // A wait can fail for want of resources (a thread or memory for the sleep); the waiter must
    // not stay queued, or the next release hands the slot to nobody and the gate stays shut.
    class FailingClock final : public Clock {
    public:
        // Constant readings are enough here, because the sleep throws before any time has to pass.
        SteadyTime SteadyNow() const override { return {}; }
        UtcTime UtcNow() const override { return {}; }
        LocalTime LocalNow() const override { return {}; }
        bool SleepFor(std::chrono::nanoseconds, const CancellationToken&) override {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }

    protected:
        std::shared_ptr<detail::TimerScheduler> Scheduler() override { return nullptr; }
    };
    Gate gate(1);
    ASSERT_TRUE(gate.TryTake());
    {
        FailingClock failing;
        ScopedClockOverride useClock(failing);
        EXPECT_THROW(gate.TakeFor(1s), std::system_error);
    }
    // Had the failed waiter stayed in the queue, this slot would be handed to it and the count
    // below would be 0 instead of 1.
    gate.Release();
    EXPECT_EQ(gate.Available(), 1u);
    EXPECT_TRUE(gate.TryTake());
}

TEST(Gate, CancelledWaitRaisesAndLeavesTheQueue) {
    struct Case {
        std::string name;
        bool withTimeout;
    };
    // Waits with and without a time-out are both run, since each must react to the token and clean
    // up its place in the queue.
    for (const auto& c : {Case{"Take", false}, Case{"TakeFor", true}}) {
        Gate gate(1);
        ASSERT_TRUE(gate.TryTake());
        CancellationTokenSource source;
        auto waiter = std::async(std::launch::async, [&] {
            try {
                if (c.withTimeout) {
                    gate.TakeFor(1h, source.Token());
                } else {
                    gate.Take(source.Token());
                }
                return std::string("took");
            } catch (const OperationCanceledError&) {
                return std::string("canceled");
            }
        });
        // Gives the waiter time to queue before the cancel. The outcome does not depend on it: a
        // token cancelled beforehand has to raise as well.
        std::this_thread::sleep_for(2ms);
        source.Cancel();
        EXPECT_EQ(waiter.get(), "canceled") << c.name;
        // With the cancelled waiter gone from the queue, the slot returns to the count instead of
        // being handed on.
        gate.Release();
        EXPECT_EQ(gate.Available(), 1u) << c.name;

        CancellationTokenSource already;
        already.Cancel();
        // The slot is free at this point, yet a cancelled token comes first: the call raises and
        // the count stays at 1.
        EXPECT_THROW(gate.Take(already.Token()), OperationCanceledError) << c.name;
        EXPECT_EQ(gate.Available(), 1u) << c.name;
    }
}

TEST(Gate, ReleaseWakesAWaiterWithoutTimeout) {
    Gate gate(1);
    ASSERT_TRUE(gate.TryTake());
    auto waiter = std::async(std::launch::async, [&] {
        // The lease is destroyed when the lambda returns, which gives the slot back and explains
        // the final count of 1.
        auto lease = gate.Lease();
        return static_cast<bool>(lease);
    });
    // Makes it likely that the waiter is already blocked; if it comes later it finds the slot free
    // and the result is the same.
    std::this_thread::sleep_for(2ms);
    gate.Release();
    EXPECT_TRUE(waiter.get());
    EXPECT_EQ(gate.Available(), 1u);
}

// --- Event

TEST(Event, RaiseCallsSubscribersInOrderUntilUnsubscribed) {
    Event<std::string, int> changed;
    std::vector<std::string> calls;
    auto a =
        changed.Subscribe([&](const std::string& name, int n) { calls.push_back("a:" + name + std::to_string(n)); });
    auto b = changed.Subscribe([&](const std::string& name, int) { calls.push_back("b:" + name); });
    changed.Raise("x", 1);
    // Leaves a as the one subscriber for the second raise, so "y" appears once in the list.
    b.Unsubscribe();
    changed.Raise("y", 2);
    EXPECT_EQ(calls, (std::vector<std::string>{"a:x1", "b:x", "a:y2"}));
    {
        // The subscription handle unsubscribes when it is destroyed, so the count goes from 2 back
        // to 1 at the end of the block without an explicit call.
        auto scoped = changed.Subscribe([&](const std::string&, int) { calls.push_back("scoped"); });
        EXPECT_EQ(changed.SubscriberCount(), 2u);
    }
    EXPECT_EQ(changed.SubscriberCount(), 1u);
}

TEST(Event, HandlersMaySubscribeAndUnsubscribeWhileRaised) {
    Event<> ping;
    std::vector<std::string> calls;
    // The handles are declared ahead of the handlers because the first handler reaches all three
    // by reference while the event is being raised.
    EventSubscription self;
    EventSubscription later;
    EventSubscription added;
    self = ping.Subscribe([&] {
        calls.push_back("self");
        self.Unsubscribe(); // removing itself must not wait for itself
        later.Unsubscribe(); // a handler removed before its turn is skipped
        added = ping.Subscribe([&] { calls.push_back("added"); }); // only seen by the next raise
    });
    later = ping.Subscribe([&] { calls.push_back("later"); });
    auto stays = ping.Subscribe([&] { calls.push_back("stays"); });
    ping.Raise();
    ping.Raise();
    // The first raise gives "self" and "stays", the second "stays" and "added". The late
    // subscriber comes last because it joined behind the existing ones.
    EXPECT_EQ(calls, (std::vector<std::string>{"self", "stays", "stays", "added"}));
}

TEST(Event, RaiseHoldsNoLockAndFailingHandlersDoNotStopOthers) {
    Event<int> value;
    int nested = 0;
    int seen = 0;
    EventSubscription recursive = value.Subscribe([&](int n) {
        if (n > 0) {
            value.Raise(n - 1); // would deadlock if Raise held the lock
        }
        ++nested;
    });
    auto failing = value.Subscribe([](int n) {
        // Throwing at 2 alone keeps the nested raises of 1 and 0 free of errors. Otherwise the
        // error would leave the recursive handler before it counted itself.
        if (n == 2) {
            throw InvalidDataError("listener failed");
        }
    });
    auto counting = value.Subscribe([&](int) { ++seen; });
    // The error reaches the caller after the remaining handlers have had their turn. Raise(2)
    // leads to Raise(1) and Raise(0), so both counters end at 3, including the call in which the
    // handler before the counting one threw.
    EXPECT_THROW(value.Raise(2), InvalidDataError);
    EXPECT_EQ(nested, 3);
    EXPECT_EQ(seen, 3);
}

TEST(Event, UnsubscribeWaitsForAHandlerRunningElsewhere) {
    Event<> ping;
    std::promise<void> entered;
    std::promise<void> release;
    auto releaseFuture = release.get_future().share();
    std::atomic<bool> handlerDone{false};
    auto subscription = ping.Subscribe([&] {
        entered.set_value();
        releaseFuture.wait();
        handlerDone = true;
    });
    std::thread raiser([&] { ping.Raise(); });
    // Unsubscribing before the handler has been entered would have nothing to wait for.
    entered.get_future().wait();
    std::atomic<bool> unsubscribed{false};
    std::thread remover([&] {
        subscription.Unsubscribe();
        unsubscribed = true;
        // Checked right after Unsubscribe returns: from then on the owner may destroy what the
        // handler uses, so the handler's last step must already be done.
        EXPECT_TRUE(handlerDone.load());
    });
    // Gives the remover time to return too early, which the next check would catch.
    std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(unsubscribed.load());
    release.set_value();
    remover.join();
    raiser.join();
}

// --- WeakTable

namespace {
struct Row {
    std::string id;
};
} // namespace

TEST(WeakTable, EntriesAreKeyedByObjectIdentity) {
    WeakTable<Row, int> table;
    auto a = std::make_shared<Row>(Row{"same"});
    auto b = std::make_shared<Row>(Row{"same"});
    table.Add(a, 1);
    EXPECT_TRUE(table.Contains(a));
    EXPECT_FALSE(table.Contains(b)); // equal content, other object
    // Add refuses a key that is already there, while AddOrUpdate replaces its value: the entry for
    // a goes from 1 to 3.
    EXPECT_THROW(table.Add(a, 2), ArgumentError);
    table.AddOrUpdate(a, 3);
    table.AddOrUpdate(b, 4);
    EXPECT_EQ(table.TryGet(a), std::optional<int>(3));
    EXPECT_EQ(table.TryGet(b), std::optional<int>(4));
    std::shared_ptr<Row> alias(a, a.get()); // another handle to the same object
    EXPECT_TRUE(table.Contains(alias));
    // Two objects kept alive by one owner are two keys.
    auto pair = std::make_shared<std::pair<Row, Row>>();
    // Both handles share the pair's ownership block but point at different members. Comparing
    // owners alone would take them for one key, and the second Add would be refused.
    std::shared_ptr<Row> left(pair, &pair->first);
    std::shared_ptr<Row> right(pair, &pair->second);
    table.Add(left, 5);
    EXPECT_FALSE(table.Contains(right));
    EXPECT_NO_THROW(table.Add(right, 6));
    EXPECT_EQ(table.TryGet(left), std::optional<int>(5));
    EXPECT_EQ(table.TryGet(right), std::optional<int>(6));
    EXPECT_TRUE(table.Remove(a));
    EXPECT_FALSE(table.Remove(a));
    EXPECT_FALSE(table.Contains(a));
    EXPECT_EQ(table.TryGet(a), std::nullopt);
    // A null key is answered with false and raises nothing.
    EXPECT_FALSE(table.Contains(nullptr));
}

TEST(WeakTable, EntryVanishesWithItsKeyAndDoesNotKeepItAlive) {
    WeakTable<Row, std::shared_ptr<std::string>> table;
    std::weak_ptr<Row> watch;
    auto value = std::make_shared<std::string>("payload");
    std::weak_ptr<std::string> valueWatch = value;
    {
        auto key = std::make_shared<Row>(Row{"gone"});
        watch = key;
        // Moving the value in leaves the table as its sole owner, so the weak pointer tells when
        // the table lets it go.
        table.Add(key, std::move(value));
        EXPECT_TRUE(table.Contains(key));
    }
    EXPECT_TRUE(watch.expired()); // the table did not keep the key alive
    // A new object, possibly at the same address, is not mistaken for the dead key.
    for (int i = 0; i < 64; ++i) {
        // Each key dies at the end of its turn, so the allocator may hand out the same address
        // again. A lookup by address alone could then find a dead entry.
        auto fresh = std::make_shared<Row>(Row{"new"});
        EXPECT_FALSE(table.Contains(fresh));
        table.Add(fresh, nullptr);
    }
    EXPECT_TRUE(valueWatch.expired()); // growing the table swept the dead entry's value
}

TEST(WeakTable, ValuesItLetsGoMayUseTheTable) {
    // A value whose destructor looks the table up, as per-object state that unhooks itself does.
    struct UsesTable;
    using Table = WeakTable<Row, std::shared_ptr<UsesTable>>;
    struct UsesTable {
        Table& table;
        // If the table destroyed a value while holding a lock that its lookups need, this call
        // would block on the thread that already holds it.
        ~UsesTable() { (void)table.Contains(nullptr); }
    };
    const std::vector<std::pair<std::string, std::function<void(Table&)>>> cases{
        {"replaced by AddOrUpdate",
         [](Table& table) {
             auto key = std::make_shared<Row>();
             // The temporary UsesTable also looks the table up when it is destroyed, but that
             // happens at the end of the statement, after Add has returned.
             table.Add(key, std::make_shared<UsesTable>(UsesTable{table}));
             table.AddOrUpdate(key, nullptr);
         }},
        {"swept after its key died",
         [](Table& table) {
             // The key has no other owner, so it is gone when the statement ends and leaves a dead
             // entry behind.
             table.Add(std::make_shared<Row>(), std::make_shared<UsesTable>(UsesTable{table}));
             // These keys are kept alive so that their entries stay and the table has to grow,
             // which is when the dead entry is swept.
             std::vector<std::shared_ptr<Row>> keys;
             for (int i = 0; i < 64; ++i) {
                 keys.push_back(std::make_shared<Row>());
                 table.Add(keys.back(), nullptr);
             }
         }},
    };
    for (const auto& [name, run] : cases) {
        SCOPED_TRACE(name);
        auto table = std::make_shared<Table>();
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        // A deadlocked thread could not be joined, so it is detached and given its own share of
        // the table and the promise and its own copy of the function. They remain valid even if
        // the test gives up after 10 seconds.
        std::thread([table, done, run = run] {
            run(*table);
            done->set_value();
        }).detach();
        ASSERT_EQ(finished.wait_for(10s), std::future_status::ready);
    }
}

// --- WorkScope

TEST(WorkScope, WaitsUntilEveryPieceOfWorkHasLetGoOfItsEntryAndNotLonger) {
    WorkScope scope;
    scope.WaitForAll(); // nothing entered: returns at once

    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> bodyEnded{false};
    // The entry lives in the lambda's capture, so it is held until the task lets go of its
    // function, not just until the body returns.
    auto task = Runtime::Run([entry = scope.Enter(), released, &bodyEnded] {
        released.wait();
        bodyEnded = true;
    });
    auto copy = std::make_unique<WorkScope::Entry>(scope.Enter());
    auto second = std::make_unique<WorkScope::Entry>(*copy);
    // Of three entries, two are left: the task's and the second one, which was copied from the
    // entry dropped here and must not depend on it.
    copy.reset();

    std::atomic<bool> waited{false};
    std::thread owner([&] {
        scope.WaitForAll();
        waited = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(waited) << "returned while work still held its entry";
    release.set_value();
    task.Get();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(waited) << "a copied entry is held on its own";
    // The bounded form reports with false that an entry is still held when its time is up.
    EXPECT_FALSE(scope.WaitForAllFor(10ms));
    // Drops the last entry, and this is what lets the owner thread return.
    second.reset();
    owner.join();
    EXPECT_TRUE(bodyEnded);
    EXPECT_TRUE(scope.WaitForAllFor(0ms));
}
