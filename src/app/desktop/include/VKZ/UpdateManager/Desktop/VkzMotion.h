#pragma once
// Motion of the desktop program: whether it is allowed, the lift of controls under the pointer or
// in focus, the entrance of page elements. Offsets and fading are painted (a layout keeps every
// widget where it is); times run on Clock::Current(), sampled by a frame timer of the UI thread,
// so tests step a ManualClock and call SampleFrame. Everything here is for the UI thread.

#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Runtime/Task.h"

#include <chrono>

class QWidget;

namespace VKZ::UpdateManager {

class VkzMotion {
public:
    static constexpr double PointerLift = -2;
    static constexpr double FocusLift = -1;
    static constexpr std::chrono::milliseconds LiftDuration{160};
    static constexpr double EntranceOffset = 14;
    static constexpr std::chrono::milliseconds EntranceDuration{360};
    static constexpr std::chrono::milliseconds RevealDuration{900};

    // The user's choice (the workspace state's ReduceMotion), process-wide.
    static void SetReduceMotion(bool reduce);
    static bool ReduceMotion();
    // The system's animation preference, asked once on first use of motion.
    static bool SystemAnimations();
    // Reduce motion off and system animations on.
    static bool IsAllowed();

    // Lifts the control by PointerLift while the pointer is over it and by FocusLift when it gets
    // focus, back to 0 when either ends: a LiftDuration cubic ease-out when motion is allowed, at
    // once to 0 when not.
    static void Wire(QWidget& control);
    // Fades the control in from EntranceOffset below over EntranceDuration after `delay` (the start
    // values showing during the delay). Completes at once, changing nothing, when motion is not
    // allowed. A cancellation stops it quietly (the task completes) and leaves the control at full
    // opacity and no offset, as does the control's destruction.
    static Lumapak::Core::Runtime::Task<void> EnterAsync(QWidget& control, std::chrono::milliseconds delay,
                                                         const Lumapak::Core::Runtime::CancellationToken& token);

    // The vertical offset and opacity the control is painted with now (0 and 1 when unmoved).
    static double PaintedOffset(const QWidget& control);
    static double PaintedOpacity(const QWidget& control);
    // Applies every running animation's value at the clock's current time and ends those that are
    // done or cancelled. The frame timer calls it; tests call it after stepping the clock.
    static void SampleFrame();
    // The number of animations not yet ended.
    static int RunningAnimations();

    // The cubic ease-out: 1 - (1 - t)^3 for t clamped to [0, 1].
    static double EaseOutCubic(double t);
};

} // namespace VKZ::UpdateManager
