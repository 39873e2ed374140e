#include "Lumapak/Core/Runtime/Clock.h"

#include "Lumapak/Core/Runtime/ThreadPool.h"
#include "Lumapak/Core/Runtime/UnobservedError.h"
#include "Lumapak/Platform/TimeZone.h"
#include "src/Runtime/Deadline.h"
#include "src/Runtime/TimerCore.h"

#include <atomic>
#include <condition_variable>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace Lumapak::Core::Runtime {

using namespace std::chrono;

namespace detail {

bool TimerCore::Change(nanoseconds dueTime, nanoseconds period) {
    auto scheduler = scheduler_.lock();
    if (!scheduler || guard_.IsRetired()) {
        return false;
    }
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        generation = ++generation_;
        period_ = period < nanoseconds::zero() ? nanoseconds::zero() : period;
        armed_ = true;
    }
    const auto now = scheduler->Now();
    const auto wait = dueTime < nanoseconds::zero() ? nanoseconds::zero() : dueTime;
    const auto due = Detail::DeadlineAfter(now, wait).value_or(SteadyTime::max());
    scheduler->Arm(shared_from_this(), due, generation);
    return true;
}

void TimerCore::Cancel() {
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        armed_ = false;
    }
    guard_.Retire();
    if (kept_) {
        if (auto scheduler = scheduler_.lock()) {
            scheduler->Disarm(*this);
        }
    }
}

bool TimerCore::IsCurrent(std::uint64_t generation) const {
    std::lock_guard lock(mutex_);
    return armed_ && generation == generation_;
}

std::optional<nanoseconds> TimerCore::TakeFiring(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (!armed_ || generation != generation_) {
        return std::nullopt;
    }
    if (period_ == nanoseconds::zero()) {
        armed_ = false;
    }
    return period_;
}

void TimerCore::Invoke() {
    if (!guard_.Enter()) {
        return;
    }
    try {
        callback_();
    } catch (...) {
        ReportUnobservedError("Timer callback", std::current_exception());
    }
    guard_.Exit();
}

namespace {

// One thread that waits for the next due timer and hands its callback to the pool.
class RealScheduler final : public TimerScheduler {
public:
    SteadyTime Now() const override { return steady_clock::now(); }

    void Arm(const std::shared_ptr<TimerCore>& timer, SteadyTime due, std::uint64_t generation) override {
        {
            std::lock_guard lock(mutex_);
            entries_.insert(Entry{due, nextSequence_++, timer, generation, timer->IsKept() ? timer : nullptr});
            if (!started_) {
                started_ = true;
                std::thread([this] { Loop(); }).detach();
            }
        }
        changed_.notify_one();
    }

    void Disarm(const TimerCore& timer) override {
        std::vector<std::shared_ptr<TimerCore>> released; // freed after the lock: their callbacks own anything
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->keep.get() == &timer) {
                released.push_back(it->keep);
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }

private:
    struct Entry {
        SteadyTime due;
        std::uint64_t sequence;
        std::weak_ptr<TimerCore> timer;
        std::uint64_t generation;
        std::shared_ptr<TimerCore> keep; // set for a kept timer
        bool operator<(const Entry& other) const {
            return std::tie(due, sequence) < std::tie(other.due, other.sequence);
        }
    };

    void Loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (entries_.empty()) {
                changed_.wait(lock);
                continue;
            }
            const auto first = entries_.begin();
            if (first->due > steady_clock::now()) {
                changed_.wait_until(lock, first->due);
                continue;
            }
            Entry entry = *first;
            entries_.erase(first);
            auto timer = entry.timer.lock();
            entry.keep.reset();
            if (!timer) {
                continue;
            }
            const auto period = timer->TakeFiring(entry.generation);
            if (!period) {
                // A stale kept timer may end here; its callback's captures must not end under the lock.
                lock.unlock();
                timer.reset();
                lock.lock();
                continue;
            }
            if (*period > nanoseconds::zero()) {
                auto next = entry.due + *period;
                const auto now = steady_clock::now();
                if (next < now) {
                    next = now + *period; // fell behind: skip the missed firings
                }
                entries_.insert(
                    Entry{next, nextSequence_++, entry.timer, entry.generation, timer->IsKept() ? timer : nullptr});
            }
            lock.unlock();
            ThreadPool::Instance().Post([timer] { timer->Invoke(); });
            timer.reset(); // maybe the last reference once the job ran: its callback ends unlocked
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<Entry> entries_;
    std::uint64_t nextSequence_ = 0;
    bool started_ = false;
};

class RealClock final : public Clock {
public:
    SteadyTime SteadyNow() const override { return steady_clock::now(); }
    UtcTime UtcNow() const override { return system_clock::now(); }

    LocalTime LocalNow() const override {
        const auto now = system_clock::now();
        return LocalTime(now.time_since_epoch() + Platform::UtcOffsetAt(now));
    }

    bool SleepFor(nanoseconds duration, const CancellationToken& token) override {
        if (token.IsCancellationRequested()) {
            return false;
        }
        if (duration <= nanoseconds::zero()) {
            return true;
        }
        struct Wake {
            std::mutex mutex;
            std::condition_variable cv;
            bool cancelled = false;
        };
        auto wake = std::make_shared<Wake>();
        auto registration = token.Register([wake] {
            {
                std::lock_guard lock(wake->mutex);
                wake->cancelled = true;
            }
            wake->cv.notify_all();
        });
        ThreadPool::BlockingScope blocking;
        std::unique_lock lock(wake->mutex);
        const auto deadline = Detail::DeadlineAfter(steady_clock::now(), duration);
        if (!deadline) {
            wake->cv.wait(lock, [&] { return wake->cancelled; });
            return false;
        }
        return !wake->cv.wait_until(lock, *deadline, [&] { return wake->cancelled; });
    }

protected:
    std::shared_ptr<TimerScheduler> Scheduler() override { return scheduler_; }

private:
    std::shared_ptr<RealScheduler> scheduler_ = std::make_shared<RealScheduler>();
};

std::atomic<Clock*> gOverride{nullptr};

} // namespace
} // namespace detail

// --- Timer

Timer& Timer::operator=(Timer&& other) noexcept {
    if (this != &other) {
        Cancel();
        core_ = std::move(other.core_);
    }
    return *this;
}

Timer::~Timer() { Cancel(); }

bool Timer::Change(nanoseconds dueTime, nanoseconds period) { return core_ && core_->Change(dueTime, period); }

void Timer::Cancel() {
    if (auto core = std::move(core_)) {
        core->Cancel();
    }
}

// --- Clock

std::weak_ptr<detail::TimerCore> detail::TimerAccess::StartKept(Clock& clock, std::function<void()> callback,
                                                                nanoseconds dueTime) {
    auto core = std::make_shared<TimerCore>(std::move(callback), clock.Scheduler(), true);
    core->Change(dueTime, nanoseconds::zero());
    return core;
}

Timer Clock::StartTimer(std::function<void()> callback, nanoseconds dueTime, nanoseconds period) {
    auto core = std::make_shared<detail::TimerCore>(std::move(callback), Scheduler());
    core->Change(dueTime, period);
    return Timer(std::move(core));
}

Clock& Clock::Real() {
    // Never destroyed: timers and sleepers may still use it while the process exits.
    static Clock* real = new detail::RealClock();
    return *real;
}

Clock& Clock::Current() {
    Clock* clock = detail::gOverride.load(std::memory_order_acquire);
    return clock ? *clock : Real();
}

void Clock::SetForTesting(Clock* clock) { detail::gOverride.store(clock, std::memory_order_release); }

ScopedClockOverride::ScopedClockOverride(Clock& clock) : previous_(detail::gOverride.exchange(&clock)) {}

ScopedClockOverride::~ScopedClockOverride() { detail::gOverride.store(previous_); }

} // namespace Lumapak::Core::Runtime
