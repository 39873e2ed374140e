#pragma once
// The time seam of the runtime. Every wait with a time limit, every delay and every timer of the
// engine goes through Clock::Current(), so tests can swap in a ManualClock and step time.

#include "Lumapak/Core/Runtime/Cancellation.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace Lumapak::Core::Runtime {

using SteadyTime = std::chrono::steady_clock::time_point;
using UtcTime = std::chrono::system_clock::time_point;
using LocalTime = std::chrono::local_time<std::chrono::system_clock::duration>;

namespace detail {
class TimerCore;
struct TimerAccess;
} // namespace detail

// A one-shot or periodic timer. Destroying the handle cancels the timer.
class Timer {
public:
    Timer() = default;
    Timer(Timer&&) noexcept = default;
    Timer& operator=(Timer&& other) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    // Re-arms: first firing after dueTime, then every period (zero: once). False when the timer
    // was cancelled (or the handle is empty); nothing changes then.
    bool Change(std::chrono::nanoseconds dueTime, std::chrono::nanoseconds period = std::chrono::nanoseconds::zero());
    // Stops the timer for good. Waits for a callback running on another thread; does not wait
    // when called from the timer's own callback.
    void Cancel();
    explicit operator bool() const noexcept { return core_ != nullptr; }

private:
    friend class Clock;
    explicit Timer(std::shared_ptr<detail::TimerCore> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::TimerCore> core_;
};

namespace detail {
// Where a clock keeps its armed timers.
class TimerScheduler {
public:
    virtual ~TimerScheduler() = default;
    virtual SteadyTime Now() const = 0;
    virtual void Arm(const std::shared_ptr<TimerCore>& timer, SteadyTime due, std::uint64_t generation) = 0;
    // Drops the entries of a cancelled timer, so a timer the scheduler keeps is freed at once.
    virtual void Disarm(const TimerCore& timer) = 0;
};
} // namespace detail

class Clock {
public:
    virtual ~Clock() = default;

    virtual SteadyTime SteadyNow() const = 0;
    virtual UtcTime UtcNow() const = 0;
    virtual LocalTime LocalNow() const = 0;
    // Sleeps for the duration; true when it passed, false when the token cancelled the sleep.
    virtual bool SleepFor(std::chrono::nanoseconds duration, const CancellationToken& token = {}) = 0;

    // Starts a timer whose callback runs after dueTime and then every period (zero: once). The
    // real clock runs callbacks on the thread pool; an error escaping one is reported to the
    // unobserved-error handler.
    [[nodiscard]] Timer StartTimer(std::function<void()> callback, std::chrono::nanoseconds dueTime,
                                   std::chrono::nanoseconds period = std::chrono::nanoseconds::zero());

    // The clock in effect: the test override when one is set, else the real clock.
    static Clock& Current();
    static Clock& Real();
    // Replaces the clock for the whole process; nullptr restores the real clock. The clock must
    // outlive its use as the current one.
    static void SetForTesting(Clock* clock);

protected:
    virtual std::shared_ptr<detail::TimerScheduler> Scheduler() = 0;

private:
    friend struct detail::TimerAccess;
};

// Installs a test clock for the scope's lifetime.
class ScopedClockOverride {
public:
    explicit ScopedClockOverride(Clock& clock);
    ~ScopedClockOverride();
    ScopedClockOverride(const ScopedClockOverride&) = delete;
    ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;

private:
    Clock* previous_;
};

} // namespace Lumapak::Core::Runtime
