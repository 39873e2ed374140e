#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Core/Runtime/UnobservedError.h"
#include "Runtime/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Lumapak::Core;
using namespace Lumapak::Core::Runtime;
using namespace std::chrono_literals;

namespace {

struct Firing {
    std::string name;
    std::chrono::milliseconds at;
    bool operator==(const Firing&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Firing& f) { return out << f.name << "@" << f.at.count(); }

} // namespace

TEST(ManualClock, TimersFireInTimeOrderAndInArmingOrderOnTies) {
    ManualClock clock;
    const auto start = clock.SteadyNow();
    std::vector<Firing> firings;
    const auto record = [&](std::string name) {
        return [&, name] {
            firings.push_back({name, std::chrono::duration_cast<std::chrono::milliseconds>(clock.SteadyNow() - start)});
        };
    };
    auto periodic = clock.StartTimer(record("B"), 20ms, 20ms);
    auto once = clock.StartTimer(record("A"), 30ms);
    auto tie = clock.StartTimer(record("D"), 40ms);
    auto late = clock.StartTimer(record("C"), 50ms);
    EXPECT_EQ(clock.TimerCount(), 4u);
    clock.Advance(100ms);
    // D was armed at 0 ms, B's second firing only at 20 ms: D comes first.
    const std::vector<Firing> expected{{"B", 20ms}, {"A", 30ms}, {"D", 40ms}, {"B", 40ms},
                                       {"C", 50ms}, {"B", 60ms}, {"B", 80ms}, {"B", 100ms}};
    EXPECT_EQ(firings, expected);
    EXPECT_EQ(clock.TimerCount(), 1u); // only the periodic one stays armed
    EXPECT_EQ(clock.SteadyNow() - start, 100ms);
}

TEST(ManualClock, ChangeCancelAndHandleLifetime) {
    ManualClock clock;
    int fired = 0;
    auto timer = clock.StartTimer([&] { ++fired; }, 10s);
    EXPECT_TRUE(timer.Change(30s));
    clock.Advance(20s);
    EXPECT_EQ(fired, 0);
    clock.Advance(10s);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(timer.Change(1s, 1s)); // a fired one-shot timer can be re-armed, here as periodic
    clock.Advance(3s);
    EXPECT_EQ(fired, 4);
    timer.Cancel();
    EXPECT_FALSE(timer.Change(1s));
    clock.Advance(5s);
    EXPECT_EQ(fired, 4);
    {
        auto scoped = clock.StartTimer([&] { ++fired; }, 1s);
    }
    clock.Advance(5s);
    EXPECT_EQ(fired, 4);
    EXPECT_EQ(clock.TimerCount(), 0u);
}

TEST(ManualClock, CallbackMayCancelOrRearmItsOwnTimer) {
    ManualClock clock;
    int fired = 0;
    Timer timer;
    timer = clock.StartTimer(
        [&] {
            if (++fired == 2) {
                timer.Cancel();
            }
        },
        1s, 1s);
    clock.Advance(10s);
    EXPECT_EQ(fired, 2);

    int rearmed = 0;
    Timer again;
    again = clock.StartTimer(
        [&] {
            if (++rearmed < 3) {
                again.Change(5s);
            }
        },
        1s);
    clock.Advance(20s);
    EXPECT_EQ(rearmed, 3);
}

TEST(ManualClock, CallbackThatDropsItsOwnTimerMayOwnStateThatUsesTheClock) {
    // The callback's captures die with the timer, here once the callback has released it; their
    // destructor reads the clock, as anything that notes when it ends would.
    struct ReadsClockWhenDestroyed {
        ManualClock& clock;
        ~ReadsClockWhenDestroyed() { (void)clock.SteadyNow(); }
    };
    ManualClock clock;
    Timer timer;
    int fired = 0;
    timer = clock.StartTimer(
        [&, owned = std::make_shared<ReadsClockWhenDestroyed>(clock)] {
            ++fired;
            timer = Timer();
        },
        1s);
    std::promise<void> advanced;
    std::thread([&] {
        clock.Advance(1s);
        advanced.set_value();
    }).detach();
    ASSERT_EQ(advanced.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(fired, 1);
}

TEST(ManualClock, TimerTooFarAheadForTheClockNeverFires) {
    ManualClock clock;
    int fired = 0;
    auto timer = clock.StartTimer([&] { ++fired; }, std::chrono::nanoseconds::max());
    clock.Advance(24h);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(clock.TimerCount(), 1u);
    EXPECT_TRUE(timer.Change(1s));
    clock.Advance(1s);
    EXPECT_EQ(fired, 1);
}

TEST(ManualClock, SleeperWakesAtItsDeadlineOnly) {
    ManualClock clock;
    auto sleeper = std::async(std::launch::async, [&] { return clock.SleepFor(100ms); });
    ASSERT_TRUE(clock.WaitForPending(1));
    clock.Advance(99ms);
    EXPECT_EQ(sleeper.wait_for(2ms), std::future_status::timeout);
    EXPECT_EQ(clock.SleeperCount(), 1u);
    clock.Advance(1ms);
    EXPECT_TRUE(sleeper.get());
    EXPECT_EQ(clock.SleeperCount(), 0u);
}

TEST(ManualClock, CancelledSleepReturnsFalse) {
    ManualClock clock;
    CancellationTokenSource source;
    auto sleeper = std::async(std::launch::async, [&] { return clock.SleepFor(1h, source.Token()); });
    ASSERT_TRUE(clock.WaitForPending(1));
    source.Cancel();
    EXPECT_FALSE(sleeper.get());
    CancellationTokenSource cancelled;
    cancelled.Cancel();
    EXPECT_FALSE(clock.SleepFor(1s, cancelled.Token()));
    EXPECT_TRUE(clock.SleepFor(0s));
}

TEST(ManualClock, SleepersAndTimersShareOneTimeline) {
    ManualClock clock;
    auto sleeper = std::async(std::launch::async, [&] { return clock.SleepFor(50ms); });
    ASSERT_TRUE(clock.WaitForPending(1));
    std::size_t sleepersWhenTimerFired = 99;
    auto timer = clock.StartTimer([&] { sleepersWhenTimerFired = clock.SleeperCount(); }, 100ms);
    EXPECT_EQ(clock.PendingCount(), 2u);
    clock.Advance(200ms);
    EXPECT_EQ(sleepersWhenTimerFired, 0u); // the earlier sleeper was woken before the timer ran
    EXPECT_TRUE(sleeper.get());
}

TEST(ManualClock, WallAndLocalTimeFollowSteps) {
    const UtcTime start = std::chrono::sys_days{std::chrono::year{2024} / 3 / 1} + 8h;
    ManualClock clock(start, 120min);
    EXPECT_EQ(clock.UtcNow(), start);
    EXPECT_EQ(clock.LocalNow().time_since_epoch() - clock.UtcNow().time_since_epoch(), 2h);
    clock.Advance(90s);
    EXPECT_EQ(clock.UtcNow(), start + 90s);
    EXPECT_FALSE(clock.WaitForPending(1, 1ms));
}

TEST(Clock, OverrideIsScoped) {
    Clock& real = Clock::Current();
    EXPECT_EQ(&real, &Clock::Real());
    {
        ManualClock clock;
        ScopedClockOverride useClock(clock);
        EXPECT_EQ(&Clock::Current(), &clock);
    }
    EXPECT_EQ(&Clock::Current(), &Clock::Real());
}

TEST(Clock, RealClockSleepsAndFiresTimers) {
    Clock& clock = Clock::Real();
    CancellationTokenSource cancelled;
    cancelled.Cancel();
    EXPECT_FALSE(clock.SleepFor(1h, cancelled.Token()));
    EXPECT_TRUE(clock.SleepFor(1ms));

    std::atomic<int> fired{0};
    auto timer = clock.StartTimer([&] { ++fired; }, 1ms, 1ms);
    EXPECT_TRUE(RuntimeTest::Eventually([&] { return fired.load() >= 3; }));
    timer.Cancel();
    const int afterCancel = fired.load();
    EXPECT_TRUE(clock.SleepFor(5ms));
    EXPECT_EQ(fired.load(), afterCancel);
}

TEST(Clock, RealSleepEndsEarlyWhenCancelled) {
    CancellationTokenSource source;
    auto sleeper = std::async(std::launch::async, [&] { return Clock::Real().SleepFor(1h, source.Token()); });
    std::this_thread::sleep_for(2ms);
    source.Cancel();
    EXPECT_EQ(sleeper.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(sleeper.get());
}

TEST(Clock, FailingTimerCallbackIsReported) {
    std::mutex lock;
    std::vector<std::string> reports;
    SetUnobservedErrorHandler([&](std::string_view source, std::exception_ptr error) {
        std::lock_guard guard(lock);
        reports.push_back(std::string(source) + ": " + DescribeException(error));
    });
    ManualClock clock;
    auto timer = clock.StartTimer([] { throw InvalidDataError("bad tick"); }, 1s);
    clock.Advance(1s);
    SetUnobservedErrorHandler(nullptr);
    EXPECT_EQ(reports, (std::vector<std::string>{"Timer callback: InvalidDataError: bad tick"}));
}
