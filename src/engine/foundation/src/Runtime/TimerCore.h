#pragma once
// The shared part of a timer: its callback, its current arming and the guard that lets Cancel
// wait for a running callback. Schedulers keep (due time, generation) entries; an entry whose
// generation is no longer the timer's is stale and ignored.

#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Runtime/Detail/CallGuard.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace Lumapak::Core::Runtime::detail {

class TimerCore : public std::enable_shared_from_this<TimerCore> {
public:
    // A kept timer has no handle: its scheduler owns it while it is armed, so it lives until it
    // fires, is cancelled or its clock goes away.
    TimerCore(std::function<void()> callback, std::weak_ptr<TimerScheduler> scheduler, bool kept = false)
        : callback_(std::move(callback)), scheduler_(std::move(scheduler)), kept_(kept) {}

    bool IsKept() const { return kept_; }

    bool Change(std::chrono::nanoseconds dueTime, std::chrono::nanoseconds period);
    void Cancel();

    // Whether a scheduler entry of this generation is still live.
    bool IsCurrent(std::uint64_t generation) const;
    // For a due entry: nullopt when it is stale; else the period (zero for a one-shot timer).
    std::optional<std::chrono::nanoseconds> TakeFiring(std::uint64_t generation);
    // Runs the callback unless the timer was cancelled; errors go to the unobserved-error handler.
    void Invoke();

private:
    std::function<void()> callback_;
    std::weak_ptr<TimerScheduler> scheduler_;
    const bool kept_;
    mutable std::mutex mutex_;
    std::uint64_t generation_ = 0;
    bool armed_ = false;
    std::chrono::nanoseconds period_{0};
    CallGuard guard_;
};

struct TimerAccess {
    // Starts a one-shot kept timer on the clock. The answer reaches it only weakly, for Cancel.
    static std::weak_ptr<TimerCore> StartKept(Clock& clock, std::function<void()> callback,
                                              std::chrono::nanoseconds dueTime);
};

} // namespace Lumapak::Core::Runtime::detail
