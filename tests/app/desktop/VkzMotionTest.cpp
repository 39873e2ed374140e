/*
 * Checks the motion of buttons, page entrances and the orbit on a clock that the tests move by
 * hand, so no test waits for real time. A test starts an animation, calls Step to advance the
 * clock and sample one frame, then reads the painted offset, opacity or reveal. Expected values at
 * half time come from the cubic ease-out, which has covered 0.875 of the way by then. The
 * reduce-motion setting and the set of running animations belong to the whole process, so they
 * must be back to normal when a test ends.
 */
#include "VKZ/UpdateManager/Desktop/VkzMotion.h"
#include "VKZ/UpdateManager/Desktop/MainWindow.h"
#include "VKZ/UpdateManager/Desktop/UpdateOrbit.h"

#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Platform/ClientAreaAnimation.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QPushButton>

#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Lumapak::Core::Runtime::CancellationTokenSource;
using Lumapak::Core::Runtime::ManualClock;
using Lumapak::Core::Runtime::ScopedClockOverride;
using VKZ::UpdateManager::MainWindow;
using VKZ::UpdateManager::UpdateOrbit;
using VKZ::UpdateManager::VkzMotion;

// Steps the test clock and lets the animations see it.
class MotionTest : public ::testing::Test {
protected:
    // The clock moves first, so that the sampled frame is worked out for the new time.
    void Step(std::chrono::milliseconds step) {
        clock_.Advance(step);
        VkzMotion::SampleFrame();
    }
    // The setting outlives the test object. Resetting it here also covers a test that stops early
    // at a failed assertion.
    void TearDown() override { VkzMotion::SetReduceMotion(false); }

    // Declared before the override: the clock is built first and destroyed last, so the override
    // has a living clock for as long as it exists.
    ManualClock clock_;
    ScopedClockOverride useClock_{clock_};
};

// Builds the event class that belongs to the type, since Qt's handlers cast enter and focus events
// to their own classes. Delivery is direct, so the widget has reacted by the time this returns.
void Send(QWidget& widget, QEvent::Type type) {
    if (type == QEvent::Enter) {
        QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QApplication::sendEvent(&widget, &event);
    } else if (type == QEvent::FocusIn || type == QEvent::FocusOut) {
        QFocusEvent event(type);
        QApplication::sendEvent(&widget, &event);
    } else {
        QEvent event(type);
        QApplication::sendEvent(&widget, &event);
    }
}

// Needs a process in which nobody has asked for the system preference yet. The remembered answer
// must be false here and true in the next test, so the two cannot follow each other in one
// process.
TEST(VkzMotionRules, MotionIsAllowedOnlyWithoutReduceMotionAndWithSystemAnimations) {
    // The system preference is read once per process: the first answer stays.
    const Lumapak::Platform::ScopedClientAreaAnimationOverride systemOff(false);
    EXPECT_FALSE(VkzMotion::SystemAnimations());
    {
        const Lumapak::Platform::ScopedClientAreaAnimationOverride systemOn(true);
        EXPECT_FALSE(VkzMotion::SystemAnimations());
    }
    VkzMotion::SetReduceMotion(false);
    // Reduce motion is off, so the system's answer alone forbids the motion.
    EXPECT_FALSE(VkzMotion::IsAllowed());
}

TEST(VkzMotionRules, LinuxAnswersThatSystemAnimationsAreOn) {
    EXPECT_TRUE(Lumapak::Platform::ClientAreaAnimationsEnabled());
    EXPECT_TRUE(VkzMotion::SystemAnimations());
    for (const bool reduce : {false, true}) {
        VkzMotion::SetReduceMotion(reduce);
        EXPECT_EQ(VkzMotion::IsAllowed(), !reduce);
    }
    // This test does not use the fixture, so it has to put the setting back itself.
    VkzMotion::SetReduceMotion(false);
}

// The curve is 1 - (1 - t)³, so 0.5 gives 1 - 0.125 = 0.875. Times outside 0 to 1 are clamped;
// unclamped, 2 would give 2 and -1 would give -7.
TEST(VkzMotionRules, EaseOutCubicStartsFastAndEndsAtOne) {
    EXPECT_DOUBLE_EQ(VkzMotion::EaseOutCubic(0), 0);
    EXPECT_DOUBLE_EQ(VkzMotion::EaseOutCubic(0.5), 0.875);
    EXPECT_DOUBLE_EQ(VkzMotion::EaseOutCubic(1), 1);
    EXPECT_DOUBLE_EQ(VkzMotion::EaseOutCubic(2), 1);
    EXPECT_DOUBLE_EQ(VkzMotion::EaseOutCubic(-1), 0);
}

TEST_F(MotionTest, LiftFollowsPointerAndFocusOverItsTransition) {
    QPushButton button("Beenden");
    VkzMotion::Wire(button);
    struct Move {
        QEvent::Type event;
        double target;
    };
    double from = 0;
    for (const Move move :
         std::vector<Move>{{QEvent::Enter, -2}, {QEvent::Leave, 0}, {QEvent::FocusIn, -1}, {QEvent::FocusOut, 0}}) {
        Send(button, move.event);
        // The event itself must not make the button jump; the offset starts to change with the
        // clock.
        EXPECT_DOUBLE_EQ(VkzMotion::PaintedOffset(button), from) << move.event;
        Step(80ms);
        // The lift takes 160 ms, so this is half time. For the pointer entering, the offset goes
        // from 0 to -2 and stands at -1.75.
        EXPECT_NEAR(VkzMotion::PaintedOffset(button), from + (move.target - from) * 0.875, 1e-9) << move.event;
        Step(80ms);
        EXPECT_DOUBLE_EQ(VkzMotion::PaintedOffset(button), move.target) << move.event;
        EXPECT_EQ(VkzMotion::RunningAnimations(), 0);
        // The next move starts where this one came to rest.
        from = move.target;
    }
}

TEST_F(MotionTest, ALiftEventMidwayTurnsBackFromWhereTheControlIs) {
    QPushButton button;
    VkzMotion::Wire(button);
    Send(button, QEvent::Enter);
    Step(80ms);
    const double midway = VkzMotion::PaintedOffset(button);
    Send(button, QEvent::Leave);
    // The way back replaces the running lift; two at once would fight over the same offset.
    EXPECT_EQ(VkzMotion::RunningAnimations(), 1);
    Step(80ms);
    // The button turned at -1.75 and has a full 160 ms for the way back. Half of that leaves an
    // eighth: -0.21875.
    EXPECT_NEAR(VkzMotion::PaintedOffset(button), midway * 0.125, 1e-9);
    Step(80ms);
    EXPECT_DOUBLE_EQ(VkzMotion::PaintedOffset(button), 0);
}

TEST_F(MotionTest, WithReduceMotionButtonsStayPut) {
    QPushButton button;
    VkzMotion::Wire(button);
    Send(button, QEvent::Enter);
    Step(80ms);
    // Switched on while the button is on its way up, at -1.75. The next event then sets it to 0 at
    // once, not to the focus lift of -1.
    VkzMotion::SetReduceMotion(true);
    Send(button, QEvent::FocusIn);
    EXPECT_DOUBLE_EQ(VkzMotion::PaintedOffset(button), 0);
    Send(button, QEvent::Enter);
    Step(160ms);
    EXPECT_DOUBLE_EQ(VkzMotion::PaintedOffset(button), 0);
    EXPECT_EQ(VkzMotion::RunningAnimations(), 0);
}

TEST_F(MotionTest, EntranceShowsItsStartDuringTheDelayThenFadesInFromBelow) {
    QWidget control;
    CancellationTokenSource render;
    const auto done = VkzMotion::EnterAsync(control, 35ms, render.Token());
    EXPECT_DOUBLE_EQ(VkzMotion::PaintedOffset(control), 14);
    EXPECT_DOUBLE_EQ(VkzMotion::PaintedOpacity(control), 0);
    Step(35ms);
    // The delay has just run out and the transition stands at its very beginning, so nothing has
    // changed yet.
    EXPECT_DOUBLE_EQ(VkzMotion::PaintedOffset(control), 14);
    EXPECT_DOUBLE_EQ(VkzMotion::PaintedOpacity(control), 0);
    Step(180ms);
    // 180 of 360 ms after the delay, an eighth of the 14 pixels is left: 1.75.
    EXPECT_NEAR(VkzMotion::PaintedOffset(control), 14 * 0.125, 1e-9);
    EXPECT_NEAR(VkzMotion::PaintedOpacity(control), 0.875, 1e-9);
    EXPECT_FALSE(done.IsCompleted());
    Step(180ms);
    EXPECT_DOUBLE_EQ(VkzMotion::PaintedOffset(control), 0);
    EXPECT_DOUBLE_EQ(VkzMotion::PaintedOpacity(control), 1);
    ASSERT_TRUE(done.IsCompleted());
    EXPECT_FALSE(done.IsFaulted());
}

TEST_F(MotionTest, WithReduceMotionEntranceCompletesAtOnceAndChangesNothing) {
    VkzMotion::SetReduceMotion(true);
    QWidget control;
    const auto done = VkzMotion::EnterAsync(control, 70ms, {});
    EXPECT_TRUE(done.IsCompleted());
    // No effect object may be left on the widget when there is nothing to animate.
    EXPECT_EQ(control.graphicsEffect(), nullptr);
    EXPECT_EQ(VkzMotion::RunningAnimations(), 0);
}

TEST_F(MotionTest, CancelledEntranceEndsQuietlyAtFullOpacityWithoutOffset) {
    QWidget control;
    CancellationTokenSource render;
    const auto done = VkzMotion::EnterAsync(control, 0ms, render.Token());
    Step(100ms);
    // Shows that the entrance is really under way before it is cancelled: after 100 of 360 ms
    // about 5.3 pixels remain.
    EXPECT_GT(VkzMotion::PaintedOffset(control), 0);
    render.Cancel();
    // The stop comes through the UI thread's queue, without a frame.
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(VkzMotion::PaintedOffset(control), 0);
    EXPECT_DOUBLE_EQ(VkzMotion::PaintedOpacity(control), 1);
    ASSERT_TRUE(done.IsCompleted());
    EXPECT_FALSE(done.IsFaulted());
    // Cancelling counts as a normal end, so whoever waits for the entrance needs no special
    // handling for it.
    EXPECT_FALSE(done.IsCanceled());
}

TEST_F(MotionTest, EntranceOfAControlThatGoesAwayCompletes) {
    auto control = std::make_unique<QWidget>();
    const auto done = VkzMotion::EnterAsync(*control, 0ms, {});
    control.reset();
    // 16 ms is far short of the 360 ms entrance, so completion here can only come from noticing
    // that the widget is gone.
    Step(16ms);
    EXPECT_TRUE(done.IsCompleted());
    EXPECT_EQ(VkzMotion::RunningAnimations(), 0);
}

TEST_F(MotionTest, OffsetsArePaintedWhileTheLayoutKeepsThePlace) {
    QWidget parent;
    parent.resize(100, 60);
    parent.setObjectName("Parent");
    parent.setAttribute(Qt::WA_StyledBackground);
    parent.setStyleSheet("#Parent { background: #000000; } #Child { background: #FF0000; }");
    auto* child = new QWidget(&parent);
    child->setObjectName("Child");
    child->setAttribute(Qt::WA_StyledBackground);
    child->setGeometry(30, 20, 40, 20);
    VkzMotion::Wire(*child);
    parent.show();
    // Grabs the parent anew on each call, so it sees the current painted state. Column 50 runs
    // through the middle of the child.
    const auto redAt = [&parent](int y) { return parent.grab().toImage().pixelColor(50, y).red() > 200; };
    EXPECT_FALSE(redAt(18));
    EXPECT_TRUE(redAt(39));

    // At rest the child covers rows 20 to 39. Lifted by 2 it is painted on rows 18 to 37, so row
    // 18 turns red and row 38 goes black while the geometry stays.
    Send(*child, QEvent::Enter);
    Step(160ms);
    EXPECT_EQ(child->geometry(), QRect(30, 20, 40, 20));
    EXPECT_TRUE(redAt(18));
    EXPECT_FALSE(redAt(38));

    CancellationTokenSource render;
    const auto done = VkzMotion::EnterAsync(*child, 0ms, render.Token());
    // Entrance start: invisible.
    EXPECT_FALSE(redAt(30));
    // Row 30 lies inside the child both at rest and lifted, so it must be red once the entrance is
    // over.
    Step(360ms);
    EXPECT_TRUE(redAt(30));
}

TEST_F(MotionTest, RevealGrowsTheOrbitOverNineHundredMilliseconds) {
    UpdateOrbit orbit;
    CancellationTokenSource render;
    const auto done = orbit.RevealAsync(render.Token());
    EXPECT_DOUBLE_EQ(orbit.Reveal(), 0);
    Step(450ms);
    EXPECT_NEAR(orbit.Reveal(), 0.875, 1e-9);
    // 70 segments are 0.875 of 80.
    EXPECT_EQ(UpdateOrbit::ArcSegments(QSizeF(300, 300), orbit.Reveal()).size(), 70u);
    Step(450ms);
    EXPECT_DOUBLE_EQ(orbit.Reveal(), 1);
    EXPECT_TRUE(done.IsCompleted());
}

TEST_F(MotionTest, CancelledRevealEndsQuietlyWhereItStood) {
    UpdateOrbit orbit;
    CancellationTokenSource render;
    const auto done = orbit.RevealAsync(render.Token());
    Step(450ms);
    render.Cancel();
    QApplication::processEvents();
    // Time goes on after the cancel but the reveal must not. Unlike a cancelled entrance, it stays
    // where it stood instead of jumping to its end.
    Step(450ms);
    EXPECT_NEAR(orbit.Reveal(), 0.875, 1e-9);
    ASSERT_TRUE(done.IsCompleted());
    EXPECT_FALSE(done.IsFaulted());
}

} // namespace
