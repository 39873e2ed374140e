/*
 * Drives the lift and entrance animations of controls by writing values to their MotionEffect. A
 * filter on pointer and focus events starts the lifts, and EnterAsync starts the entrance. Both
 * ask IsAllowed first, so a process-wide switch or the system setting can turn motion off. The
 * animation callbacks hold the effect through a QPointer and do nothing once it is destroyed.
 */
#include "VKZ/UpdateManager/Desktop/VkzMotion.h"

#include "MotionDriver.h"
#include "MotionEffect.h"

#include "Lumapak/Platform/ClientAreaAnimation.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <atomic>

namespace VKZ::UpdateManager {

namespace Runtime = Lumapak::Core::Runtime;
using Motion::MotionEffect;

namespace {

// Checked when an animation is about to start; setting it does not by itself stop one that is
// already running.
std::atomic<bool> gReduceMotion{false};

// Turns the four pointer and focus events into lift offsets.
class LiftFilter : public QObject {
public:
    // The control is also the QObject parent, so it deletes this filter with itself.
    explicit LiftFilter(QWidget& control) : QObject(&control), control_(control) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &control_) {
            switch (event->type()) {
            case QEvent::Enter: MoveTo(VkzMotion::PointerLift); break;
            case QEvent::Leave: MoveTo(0); break;
            case QEvent::FocusIn: MoveTo(VkzMotion::FocusLift); break;
            case QEvent::FocusOut: MoveTo(0); break;
            default: break;
            }
        }
        // The event is never consumed, so the control still handles it.
        return false;
    }

private:
    void MoveTo(double target) {
        auto& effect = MotionEffect::Of(control_);
        // The old animation must stop first, or two of them would write the same lift.
        Motion::Stop(effect.LiftAnimation);
        effect.LiftAnimation.reset();
        if (!VkzMotion::IsAllowed()) {
            effect.SetLift(0);
            return;
        }
        // Starting from the current lift avoids a jump when the direction changes midway: from 2
        // to 0, progress 0.5 gives 1.
        const double from = effect.Lift();
        QPointer<MotionEffect> weak = &effect;
        effect.LiftAnimation = Motion::Start(effect, {}, VkzMotion::LiftDuration,
                                             [weak, from, target](double progress) {
                                                 if (!weak.isNull()) {
                                                     weak->SetLift(from + (target - from) * progress);
                                                 }
                                             },
                                             {}, {});
    }

    QWidget& control_;
};

} // namespace

void VkzMotion::SetReduceMotion(bool reduce) { gReduceMotion.store(reduce); }

bool VkzMotion::ReduceMotion() { return gReduceMotion.load(); }

bool VkzMotion::SystemAnimations() {
    // Asked once, on the first call; a later change of the system setting takes effect after a
    // restart.
    static const bool enabled = Lumapak::Platform::ClientAreaAnimationsEnabled();
    return enabled;
}

bool VkzMotion::IsAllowed() { return !ReduceMotion() && SystemAnimations(); }

void VkzMotion::Wire(QWidget& control) { control.installEventFilter(new LiftFilter(control)); }

Runtime::Task<void> VkzMotion::EnterAsync(QWidget& control, std::chrono::milliseconds delay,
                                          const Runtime::CancellationToken& token) {
    // Without motion the caller gets a finished task, and the delay is skipped too.
    if (!IsAllowed()) {
        Runtime::TaskCompletionSource<void> done;
        done.SetResult();
        return done.GetTask();
    }
    auto& effect = MotionEffect::Of(control);
    QPointer<MotionEffect> weak = &effect;
    auto animation = Motion::Start(
        effect, delay, EntranceDuration,
        [weak](double progress) {
            if (!weak.isNull()) {
                // At progress 0.25 the control has three quarters of the offset left and a quarter
                // of its opacity.
                weak->SetEntrance(EntranceOffset * (1 - progress), progress);
            }
        },
        [weak] {
            // As after any ended animation: full opacity, no offset.
            if (!weak.isNull()) {
                weak->SetEntrance(0, 1);
            }
        },
        token);
    return animation->Done.GetTask();
}

double VkzMotion::PaintedOffset(const QWidget& control) {
    const auto* effect = MotionEffect::Find(control);
    return effect ? effect->Offset() : 0;
}

double VkzMotion::PaintedOpacity(const QWidget& control) {
    const auto* effect = MotionEffect::Find(control);
    return effect ? effect->Opacity() : 1;
}

void VkzMotion::SampleFrame() { Motion::SampleFrame(); }

int VkzMotion::RunningAnimations() { return Motion::Running(); }

double VkzMotion::EaseOutCubic(double t) {
    // Clamping keeps the result within 0 to 1; t = 0.5 gives 1 - 0.125 = 0.875.
    const double rest = 1 - std::clamp(t, 0.0, 1.0);
    return 1 - rest * rest * rest;
}

} // namespace VKZ::UpdateManager
