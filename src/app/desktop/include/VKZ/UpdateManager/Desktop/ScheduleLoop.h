#pragma once
// The window's schedule loop: every 60 s on Clock::Current() (the first tick one period after the
// start) it runs the workspace's tick and then the self-update interval check, their continuations
// on the UI thread. A tick never overlaps the one before: ticks that fall due meanwhile coalesce into
// one that runs as soon as the running one ends. Failures are logged and the loop goes on; the
// shutdown token ends it.

#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/Text/DateTimeOffset.h"

#include <chrono>
#include <functional>
#include <memory>

class QObject;

namespace VKZ::UpdateManager {

class ScheduleLoop {
public:
    static constexpr std::chrono::seconds Period{60};
    using Tick = std::function<Lumapak::Core::Runtime::Task<bool>(Lumapak::Core::Text::DateTimeOffset current)>;
    using SelfUpdates = std::function<Lumapak::Core::Runtime::Task<void>()>;

    // Starts the period's timer; `context` is the UI thread's object the steps run beside (the loop
    // stops when it goes).
    ScheduleLoop(QObject& context, Tick tick, SelfUpdates selfUpdates,
                 Lumapak::Core::Runtime::CancellationToken shutdown);
    ScheduleLoop(const ScheduleLoop&) = delete;
    ScheduleLoop& operator=(const ScheduleLoop&) = delete;
    // Stops the timer; a step still running ends without a next one.
    ~ScheduleLoop();

    // Completes when the loop has ended (after the shutdown token fired and no step runs).
    Lumapak::Core::Runtime::Task<void> Done() const;
    // How many ticks have started.
    int TicksStarted() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace VKZ::UpdateManager
