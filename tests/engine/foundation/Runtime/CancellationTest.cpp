#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Runtime/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Lumapak::Core;
using namespace Lumapak::Core::Runtime;
using namespace std::chrono_literals;

TEST(Cancellation, NoneTokenNeverCancels) {
    CancellationToken none;
    EXPECT_FALSE(none.CanBeCanceled());
    EXPECT_FALSE(none.IsCancellationRequested());
    EXPECT_NO_THROW(none.ThrowIfCancellationRequested());
    bool ran = false;
    auto registration = none.Register([&] { ran = true; });
    EXPECT_FALSE(ran);
}

TEST(Cancellation, CancelRaisesThroughTokenAndRunsCallbacksNewestFirst) {
    CancellationTokenSource source;
    const auto token = source.Token();
    EXPECT_TRUE(token.CanBeCanceled());
    std::vector<int> order;
    auto first = token.Register([&] { order.push_back(1); });
    auto second = token.Register([&] { order.push_back(2); });
    auto removed = token.Register([&] { order.push_back(3); });
    removed.Unregister();
    source.Cancel();
    source.Cancel(); // a second cancel runs nothing again
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
    EXPECT_TRUE(token.IsCancellationRequested());
    EXPECT_THROW(token.ThrowIfCancellationRequested(), OperationCanceledError);
}

TEST(Cancellation, RegisteringOnCancelledTokenRunsAtOnceOnTheCaller) {
    CancellationTokenSource source;
    source.Cancel();
    std::thread::id ranOn;
    auto registration = source.Token().Register([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(Cancellation, CallbacksRunWithoutTheTokensLock) {
    // A callback that uses the same token again would deadlock if Cancel held a lock around it.
    CancellationTokenSource source;
    const auto token = source.Token();
    bool nestedRan = false;
    CancellationRegistration nested;
    auto outer = token.Register([&] {
        EXPECT_TRUE(token.IsCancellationRequested());
        nested = token.Register([&] { nestedRan = true; });
    });
    source.Cancel();
    EXPECT_TRUE(nestedRan);
}

TEST(Cancellation, FailingCallbackDoesNotStopTheOthers) {
    CancellationTokenSource source;
    int ran = 0;
    auto a = source.Token().Register([&] { ++ran; });
    auto b = source.Token().Register([] { throw InvalidDataError("callback failed"); });
    auto c = source.Token().Register([&] { ++ran; });
    EXPECT_THROW(source.Cancel(), InvalidDataError);
    EXPECT_EQ(ran, 2);
    EXPECT_TRUE(source.IsCancellationRequested());
}

TEST(Cancellation, LinkedSourceFollowsAnyParent) {
    struct Case {
        std::string name;
        std::vector<bool> cancelBefore; // parents cancelled before linking
        std::vector<bool> cancelAfter; // parents cancelled after linking
        bool linkNone;
        bool expected;
    };
    const Case cases[] = {
        {"nothing cancelled", {false, false}, {false, false}, false, false},
        {"first parent later", {false, false}, {true, false}, false, true},
        {"second parent later", {false, false}, {false, true}, false, true},
        {"parent already cancelled", {false, true}, {false, false}, false, true},
        {"with a none token", {false}, {false}, true, false},
        {"with a none token, parent later", {false}, {true}, true, true},
    };
    for (const auto& c : cases) {
        std::vector<CancellationTokenSource> parents(c.cancelBefore.size());
        std::vector<CancellationToken> tokens;
        for (std::size_t i = 0; i < parents.size(); ++i) {
            if (c.cancelBefore[i]) {
                parents[i].Cancel();
            }
            tokens.push_back(parents[i].Token());
        }
        if (c.linkNone) {
            tokens.push_back(CancellationToken::None());
        }
        auto linked = CancellationTokenSource::CreateLinked(tokens);
        for (std::size_t i = 0; i < parents.size(); ++i) {
            if (c.cancelAfter[i]) {
                parents[i].Cancel();
            }
        }
        EXPECT_EQ(linked.IsCancellationRequested(), c.expected) << c.name;
        EXPECT_EQ(linked.Token().IsCancellationRequested(), c.expected) << c.name;
    }
}

TEST(Cancellation, LinkedSourceDoesNotCancelItsParentsAndLetsGoWhenDestroyed) {
    CancellationTokenSource parent;
    CancellationToken childToken;
    {
        auto child = CancellationTokenSource::CreateLinked(parent.Token(), CancellationToken::None());
        childToken = child.Token();
        child.Cancel();
        EXPECT_FALSE(parent.IsCancellationRequested());
    }
    CancellationTokenSource parent2;
    CancellationToken orphanToken;
    {
        auto child = CancellationTokenSource::CreateLinked(parent2.Token());
        orphanToken = child.Token();
    }
    parent2.Cancel(); // the destroyed child's link is gone
    EXPECT_FALSE(orphanToken.IsCancellationRequested());
}

TEST(Cancellation, CancelAfterUsesTheClock) {
    ManualClock clock;
    ScopedClockOverride useClock(clock);
    CancellationTokenSource source;
    source.CancelAfter(60s);
    clock.Advance(59s);
    EXPECT_FALSE(source.IsCancellationRequested());
    clock.Advance(1s);
    EXPECT_TRUE(source.IsCancellationRequested());
    EXPECT_EQ(clock.TimerCount(), 0u);
}

TEST(Cancellation, LaterCancelAfterReplacesTheDelay) {
    ManualClock clock;
    ScopedClockOverride useClock(clock);
    struct Case {
        std::chrono::seconds first, second, advance;
        bool expected;
    };
    const Case cases[] = {
        {10s, 30s, 29s, false},
        {10s, 30s, 30s, true},
        {30s, 5s, 5s, true},
        {30s, 0s, 0s, true},
        // Too long to add to the clock's reading: never.
        {10s, std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max()), 24h, false},
    };
    for (const auto& c : cases) {
        CancellationTokenSource source;
        source.CancelAfter(c.first);
        source.CancelAfter(c.second);
        clock.Advance(c.advance);
        EXPECT_EQ(source.IsCancellationRequested(), c.expected) << c.first.count() << "/" << c.second.count();
    }
}

TEST(Cancellation, DestroyedSourceDropsItsPendingCancelAfter) {
    ManualClock clock;
    ScopedClockOverride useClock(clock);
    CancellationToken token;
    {
        CancellationTokenSource source;
        token = source.Token();
        source.CancelAfter(1s);
        EXPECT_EQ(clock.TimerCount(), 1u);
    }
    EXPECT_EQ(clock.TimerCount(), 0u);
    clock.Advance(2s);
    EXPECT_FALSE(token.IsCancellationRequested());
}

TEST(Cancellation, UnregisterFromItsOwnCallbackDoesNotWait) {
    CancellationTokenSource source;
    CancellationRegistration registration;
    bool ran = false;
    registration = source.Token().Register([&] {
        registration.Unregister();
        ran = true;
    });
    source.Cancel();
    EXPECT_TRUE(ran);
}

TEST(Cancellation, UnregisterTellsWhetherTheCallbackWasStoppedBeforeItRan) {
    CancellationTokenSource source;
    std::atomic<bool> olderRan{false};
    auto older = source.Token().Register([&] { olderRan = true; });
    EXPECT_TRUE(source.Token().Register([] {}).Unregister()); // never cancelled

    // Cancel has taken both callbacks and runs the newer one first; the older one is stopped
    // while it waits for its turn.
    std::promise<void> entered;
    std::promise<void> release;
    auto releaseFuture = release.get_future().share();
    auto newer = source.Token().Register([&] {
        entered.set_value();
        releaseFuture.wait();
    });
    std::thread canceller([&] { source.Cancel(); });
    entered.get_future().wait();
    EXPECT_TRUE(older.Unregister());
    release.set_value();
    canceller.join();
    EXPECT_FALSE(olderRan.load());
    EXPECT_FALSE(newer.Unregister()); // it ran
}

TEST(Cancellation, UnregisterWaitsForACallbackRunningElsewhere) {
    CancellationTokenSource source;
    std::promise<void> entered;
    std::promise<void> release;
    auto releaseFuture = release.get_future().share();
    std::atomic<bool> callbackDone{false};
    auto registration = source.Token().Register([&] {
        entered.set_value();
        releaseFuture.wait();
        callbackDone = true;
    });
    std::thread canceller([&] { source.Cancel(); });
    entered.get_future().wait();

    std::atomic<bool> unregistered{false};
    std::thread remover([&] {
        registration.Unregister();
        unregistered = true;
        EXPECT_TRUE(callbackDone.load());
    });
    std::this_thread::sleep_for(5ms); // give the remover time to (wrongly) return early
    EXPECT_FALSE(unregistered.load());
    release.set_value();
    remover.join();
    canceller.join();
    EXPECT_TRUE(unregistered.load());
}
