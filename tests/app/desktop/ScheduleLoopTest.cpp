/*
 * Tests a loop that ticks once a minute and the window's own interval check for self-updates, both
 * on a clock the tests move by hand. In the loop's tests each tick hands out a task that stays
 * open until the test ends it, so time can pass while a tick still runs. The window's tests
 * instead ask it directly whether a check is due and count the checks it starts.
 */
#include "WindowTestSupport.h"

#include "VKZ/UpdateManager/Desktop/ScheduleLoop.h"

#include "Lumapak/Core/Errors.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QObject>

#include <chrono>
#include <vector>

namespace {

namespace Runtime = Lumapak::Core::Runtime;
using namespace std::chrono_literals;
using VKZ::UpdateManager::ScheduleLoop;
using VkzDesktopTest::WindowFixture;

// The loop over steps the test completes by hand.
class ScheduleLoopTest : public WindowFixture {
protected:
    std::unique_ptr<ScheduleLoop> Start() {
        return std::make_unique<ScheduleLoop>(
            context_,
            [this](Lumapak::Core::Text::DateTimeOffset current) {
                // Both vectors grow by one per tick, so ticksOpen_[i] ends the tick whose time is
                // ticks_[i].
                ticks_.push_back(current);
                ticksOpen_.emplace_back();
                return ticksOpen_.back().GetTask();
            },
            [this] {
                ++selfUpdates_;
                // This step ends at once, so only an open tick can hold the loop up.
                return Runtime::CompletedTask();
            },
            shutdown_.Token());
    }
    // Handles the Qt events the step has caused before the caller's next expectation reads the
    // counters.
    void Advance(std::chrono::nanoseconds step) {
        clock_.Advance(step);
        QApplication::processEvents();
    }
    // Waits for the self-update step that follows the tick: index 0 needs one step, index 1 two.
    // The count fits only while each earlier tick was followed by its own step.
    void CompleteTick(std::size_t index) {
        ticksOpen_.at(index).SetResult(true);
        PumpUntil([&] { return selfUpdates_ > static_cast<int>(index); });
    }

    QObject context_;
    Runtime::CancellationTokenSource shutdown_;
    std::vector<Lumapak::Core::Text::DateTimeOffset> ticks_;
    std::vector<Runtime::TaskCompletionSource<bool>> ticksOpen_;
    int selfUpdates_ = 0;
};

TEST_F(ScheduleLoopTest, TicksEveryMinuteWithTheLocalTimeAndThenChecksSelfUpdates) {
    const auto loop = Start();
    Advance(59s);
    EXPECT_TRUE(ticks_.empty()) << "the first tick comes one period after the start";
    Advance(1s);
    ASSERT_EQ(ticks_.size(), 1u);
    // 60 minutes is UTC+1, so a time given in UTC would fail here.
    EXPECT_EQ(ticks_[0].Offset(), 60min) << "the workspace's local time";
    EXPECT_EQ(selfUpdates_, 0) << "the self-update check waits for the tick";
    CompleteTick(0);
    EXPECT_EQ(selfUpdates_, 1);
    Advance(60s);
    EXPECT_EQ(ticks_.size(), 2u);
}

TEST_F(ScheduleLoopTest, ATickIsNeverOverlappedAndMissedTicksCoalesce) {
    const auto loop = Start();
    Advance(60s);
    ASSERT_EQ(ticks_.size(), 1u);
    // Three more periods pass while the first tick still runs (a three-minute tick).
    Advance(60s);
    Advance(60s);
    Advance(60s);
    EXPECT_EQ(ticks_.size(), 1u);
    CompleteTick(0);
    // The clock does not move here: the second tick starts only because the first one ended with
    // periods missed.
    ASSERT_TRUE(PumpUntil([&] { return ticks_.size() == 2u; }));
    EXPECT_EQ(loop->TicksStarted(), 2) << "the missed periods give one tick, not three";
    CompleteTick(1);
    // With the clock standing still, a third tick could only come from a backlog.
    QApplication::processEvents();
    EXPECT_EQ(ticks_.size(), 2u) << "no backlog is left";
    Advance(60s);
    EXPECT_EQ(ticks_.size(), 3u);
}

TEST_F(ScheduleLoopTest, FailuresAreLoggedAndTheLoopGoesOn) {
    const auto loop = Start();
    Advance(60s);
    ticksOpen_.at(0).SetException(std::make_exception_ptr(Lumapak::Core::IoError("Tick kaputt")));
    ASSERT_TRUE(PumpUntil([&] { return selfUpdates_ == 1; })) << "the next step still runs";
    EXPECT_TRUE(Logged("Tick kaputt"));
    // A cancellation that is not the shutdown's is a failure too.
    Advance(60s);
    // The shutdown token is not cancelled here, which is what sets this apart from the same
    // exception in the next test. The third tick below shows that the loop outlived both failures.
    ticksOpen_.at(1).SetException(std::make_exception_ptr(Lumapak::Core::OperationCanceledError("fremd")));
    ASSERT_TRUE(PumpUntil([&] { return selfUpdates_ == 2; }));
    Advance(60s);
    EXPECT_EQ(ticks_.size(), 3u);
}

TEST_F(ScheduleLoopTest, TheShutdownEndsTheLoopQuietly) {
    const auto loop = Start();
    Advance(60s);
    shutdown_.Cancel();
    QApplication::processEvents();
    EXPECT_FALSE(loop->Done().IsCompleted()) << "the running tick ends first";
    // The same kind of exception as in the test above, but now the shutdown was asked for, so it
    // is neither logged nor followed by the self-update step.
    ticksOpen_.at(0).SetException(std::make_exception_ptr(Lumapak::Core::OperationCanceledError("stop")));
    ASSERT_TRUE(PumpUntil([&] { return loop->Done().IsCompleted(); }));
    EXPECT_EQ(selfUpdates_, 0) << "a cancelled tick during shutdown ends the loop";
    EXPECT_FALSE(Logged("stop"));
    // Two more periods pass to show that no tick starts after the end.
    Advance(120s);
    EXPECT_EQ(ticks_.size(), 1u);
}

// The window's self-update interval check, on the test clock.
class SelfUpdateInterval : public WindowFixture {
protected:
    void SetUp() override {
        OpenWindow();
        window_->SetSelfUpdateCheck([this] {
            ++checks_;
            return Runtime::CompletedTask();
        });
    }
    void SetInterval(bool enabled, std::int32_t minutes) {
        const auto state = workspace_->State()->Lock();
        state->SelfUpdateChecksEnabled = enabled;
        state->SelfUpdateCheckIntervalMinutes = minutes;
    }
    int checks_ = 0;
};

TEST_F(SelfUpdateInterval, FollowsTheIntervalFromTheWindowStartOrTheLastCheck) {
    struct Case {
        bool enabled;
        std::int32_t minutes;
        std::chrono::minutes elapsed;
        int checks;
    };
    // 1439 minutes are one short of 1440, so no check is due. Intervals of 5 and 10081 minutes
    // give none although far more time has passed: the first is too short to count, the second one
    // minute longer than a week (10080).
    for (const Case& c : {Case{true, 1440, 1439min, 0}, Case{true, 1440, 1440min, 1}, Case{true, 15, 15min, 1},
                          Case{true, 5, 100min, 0}, Case{true, 10081, 20000min, 0}, Case{false, 60, 600min, 0}}) {
        checks_ = 0;
        // A window made now: no check was recorded, so the interval counts from its start.
        OpenWindow();
        // The hook given in SetUp went to the earlier window, so the new one needs its own.
        window_->SetSelfUpdateCheck([this] {
            ++checks_;
            return Runtime::CompletedTask();
        });
        SetInterval(c.enabled, c.minutes);
        clock_.Advance(c.elapsed);
        window_->TickSelfUpdatesAsync().Wait();
        EXPECT_EQ(checks_, c.checks) << c.minutes << " min, " << c.elapsed.count() << " min passed";
    }
    // A recorded check counts from its own time.
    SetInterval(true, 60);
    {
        // The block ends the lock before the window is ticked. The last case left this window 600
        // minutes old, so counting from its start would make a check due at once; that none comes
        // after 59 minutes shows that the recorded time wins.
        const auto state = workspace_->State()->Lock();
        state->LastSelfUpdateCheck = VKZ::UpdateManager::Core::VkzWorkspace::LocalNow();
    }
    checks_ = 0;
    clock_.Advance(59min);
    window_->TickSelfUpdatesAsync().Wait();
    EXPECT_EQ(checks_, 0);
    clock_.Advance(1min);
    window_->TickSelfUpdatesAsync().Wait();
    EXPECT_EQ(checks_, 1);
}

} // namespace
