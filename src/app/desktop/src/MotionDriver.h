#pragma once
// The one driver of every animation of the desktop program: animations sampled on
// Clock::Current() by a frame timer of the UI thread, each completing a task. Private to the area.

#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Runtime/Task.h"

#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

class QObject;

namespace VKZ::UpdateManager::Motion {

struct Animation {
    QPointer<QObject> Target;
    Lumapak::Core::Runtime::SteadyTime Start;
    std::chrono::nanoseconds Duration{};
    // Gets the eased progress, 0 during the delay and 1 at the end.
    std::function<void(double)> Apply;
    // Runs when a cancellation ends the animation (never when the target is gone).
    std::function<void()> OnCancel;
    Lumapak::Core::Runtime::CancellationToken Token;
    Lumapak::Core::Runtime::CancellationRegistration Registration;
    Lumapak::Core::Runtime::TaskCompletionSource<void> Done;
    bool Ended = false;
};

// Starts an animation of `target` on the UI thread: Apply(0) at once, the eased progress on every
// frame from `delay` on, Apply(1) after `duration`, then the task completes. A cancellation runs
// OnCancel instead; the target's destruction ends it without either. Either way the task completes.
std::shared_ptr<Animation> Start(QObject& target, std::chrono::nanoseconds delay, std::chrono::nanoseconds duration,
                                 std::function<void(double)> apply, std::function<void()> onCancel,
                                 const Lumapak::Core::Runtime::CancellationToken& token);
// Ends an animation where it stands (its task completes); nothing when it has ended already.
void Stop(const std::shared_ptr<Animation>& animation);
void SampleFrame();
int Running();

} // namespace VKZ::UpdateManager::Motion
