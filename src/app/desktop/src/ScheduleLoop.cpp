/*
 * Runs a periodic tick and, after each one, the check for self-updates, without letting two rounds
 * overlap. The timer and the shutdown only post to the UI thread, where the flags are read and
 * changed, so they need no lock. A period that passes during a round is remembered and leads to
 * one more round directly afterwards. Errors are logged and the loop goes on; it ends with the
 * shutdown or with its owner, and Done completes then.
 */
#include "VKZ/UpdateManager/Desktop/ScheduleLoop.h"

#include "Failures.h"
#include "UiSteps.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

#include <QPointer>

namespace VKZ::UpdateManager {

namespace Runtime = Lumapak::Core::Runtime;
using Lumapak::Core::Logging::Logger;

// Lives on the UI thread; the timer's callback and the steps' ends only post to it.
struct ScheduleLoop::State : std::enable_shared_from_this<ScheduleLoop::State> {
    // Becomes null when the object is destroyed, after which no further post or tick is started.
    QPointer<QObject> context;
    Tick tick;
    SelfUpdates selfUpdates;
    Runtime::CancellationToken shutdown;
    Runtime::Timer timer;
    Runtime::CancellationRegistration onShutdown;
    Runtime::TaskCompletionSource<void> done;
    // True from the start of a tick until the self-update check after it has ended, not just
    // during the tick.
    bool running = false;
    // A flag and not a count: three periods that pass during one long round lead to a single extra
    // round.
    bool due = false;
    bool ended = false;
    int ticksStarted = 0;

    void OnPeriod() {
        if (ended) {
            return;
        }
        if (running) {
            due = true;
            return;
        }
        RunTick();
    }

    // A step's task, with a step that raises at once counted as a failed task.
    template <class F> static auto Step(F&& start) -> decltype(start()) {
        try {
            return start();
        } catch (...) {
            using T = typename decltype(start())::ValueType;
            Runtime::TaskCompletionSource<T> failed;
            failed.SetException(std::current_exception());
            return failed.GetTask();
        }
    }

    // False when the step's end ends the loop (a cancellation during shutdown).
    bool Observe(const Runtime::TaskBase& step) {
        if (!step.IsFaulted() && !step.IsCanceled()) {
            return true;
        }
        const auto error = step.Error();
        const bool cancellation = step.IsCanceled() || Ui::IsCancellation(error);
        if (cancellation && shutdown.IsCancellationRequested()) {
            return false;
        }
        // A failed step is only logged, so one bad tick neither stops the loop nor skips the
        // self-update check. A cancellation without a shutdown is treated the same way.
        Logger::Error(error, "ScheduleLoopAsync");
        return true;
    }

    void RunTick() {
        if (ended || context.isNull()) {
            return;
        }
        running = true;
        due = false;
        ++ticksStarted;
        // The steps hold the state, so it outlives the loop object while a round is still on its
        // way.
        auto self = shared_from_this();
        const auto ticked = Step([&] { return tick(Core::VkzWorkspace::LocalNow()); });
        Ui::Then(ticked, context.data(), [self](const Runtime::Task<bool>& step) {
            if (!self->Observe(step)) {
                self->End();
                return;
            }
            const auto checked = Step([&] { return self->selfUpdates(); });
            Ui::Then(checked, self->context.data(), [self](const Runtime::Task<void>& next) {
                if (!self->Observe(next)) {
                    self->End();
                    return;
                }
                self->running = false;
                // A shutdown during a round is left to this place, because its own callback ends
                // the loop only when no step runs. It is asked before the remembered period, so no
                // extra round starts during shutdown.
                if (self->shutdown.IsCancellationRequested()) {
                    self->End();
                } else if (self->due) {
                    self->RunTick();
                }
            });
        });
    }

    // May be called more than once: the timer is cancelled the first time only, and completing a
    // finished task again is harmless with TrySetResult.
    void End() {
        running = false;
        if (!ended) {
            ended = true;
            timer.Cancel();
        }
        done.TrySetResult();
    }
};

ScheduleLoop::ScheduleLoop(QObject& context, Tick tick, SelfUpdates selfUpdates, Runtime::CancellationToken shutdown)
    : state_(std::make_shared<State>()) {
    state_->context = &context;
    state_->tick = std::move(tick);
    state_->selfUpdates = std::move(selfUpdates);
    state_->shutdown = shutdown;
    // The state owns the timer and the registration, and these own the callbacks. A strong pointer
    // in them would close a circle and keep the state alive for good.
    std::weak_ptr<State> weak = state_;
    const auto post = [weak] {
        const auto state = weak.lock();
        if (!state || state->context.isNull()) {
            return;
        }
        // The loop may be destroyed between the post and its turn on the UI thread, so the posted
        // step looks for the state again.
        Ui::Post(state->context.data(), [weak] {
            if (const auto alive = weak.lock()) {
                alive->OnPeriod();
            }
        });
    };
    // The wait for the next period ends with the shutdown: quietly, once no step runs.
    state_->onShutdown = shutdown.Register([weak] {
        const auto state = weak.lock();
        if (!state || state->context.isNull()) {
            return;
        }
        Ui::Post(state->context.data(), [weak] {
            if (const auto alive = weak.lock(); alive && !alive->running) {
                alive->End();
            }
        });
    });
    // The first tick comes one period after the start, not at once.
    state_->timer = Runtime::Clock::Current().StartTimer(post, Period, Period);
}

// Completes Done without waiting for a round that is under way. With the ended flag set, posts
// that are still queued start no new tick.
ScheduleLoop::~ScheduleLoop() {
    state_->ended = true;
    state_->timer.Cancel();
    state_->done.TrySetResult();
}

Runtime::Task<void> ScheduleLoop::Done() const { return state_->done.GetTask(); }

int ScheduleLoop::TicksStarted() const { return state_->ticksStarted; }

} // namespace VKZ::UpdateManager
