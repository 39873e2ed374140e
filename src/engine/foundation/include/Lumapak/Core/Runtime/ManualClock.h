#pragma once
// A clock for tests: time stands still until Advance() moves it.

#include "Lumapak/Core/Runtime/Clock.h"

#include <chrono>
#include <cstddef>
#include <memory>

namespace Lumapak::Core::Runtime {

namespace detail {
class ManualClockState;
}

class ManualClock final : public Clock {
public:
    // Starts at the given UTC time; local time is UTC plus the offset.
    explicit ManualClock(UtcTime start = UtcTime(std::chrono::hours(24 * 20000)),
                         std::chrono::minutes utcOffset = std::chrono::minutes::zero());
    ~ManualClock() override;

    SteadyTime SteadyNow() const override;
    UtcTime UtcNow() const override;
    LocalTime LocalNow() const override;
    bool SleepFor(std::chrono::nanoseconds duration, const CancellationToken& token = {}) override;

    // Moves time forward. Every timer firing and every sleeper deadline within the step is handled
    // in time order (equal times in the order they were armed): the clock reads that moment, timer
    // callbacks run on the calling thread, sleepers are woken. Then the clock reads the end time.
    void Advance(std::chrono::nanoseconds step);

    // Sleepers currently waiting, armed timers, and both together.
    std::size_t SleeperCount() const;
    std::size_t TimerCount() const;
    std::size_t PendingCount() const;
    // Blocks (in real time, at most `limit`) until at least `count` sleepers and armed timers wait,
    // so a test can advance exactly when the code under test is waiting. False when the limit passed.
    bool WaitForPending(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

protected:
    std::shared_ptr<detail::TimerScheduler> Scheduler() override;

private:
    std::shared_ptr<detail::ManualClockState> state_;
};

} // namespace Lumapak::Core::Runtime
