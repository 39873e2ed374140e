#include "Lumapak/Core/Runtime/ManualClock.h"

#include "Lumapak/Core/Runtime/ThreadPool.h"
#include "src/Runtime/TimerCore.h"

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <list>
#include <mutex>
#include <tuple>
#include <vector>

namespace Lumapak::Core::Runtime {

using namespace std::chrono;

namespace detail {

class ManualClockState final : public TimerScheduler {
public:
    ManualClockState(UtcTime start, minutes offset) : utcStart_(start), offset_(offset) {}

    // The kept timers still armed end with the clock; their callbacks' captures may use the
    // members, so they go first.
    ~ManualClockState() override {
        auto timers = std::move(timers_);
        timers.clear();
    }

    SteadyTime Now() const override {
        std::lock_guard lock(mutex_);
        return steadyStart_ + elapsed_;
    }

    nanoseconds Elapsed() const {
        std::lock_guard lock(mutex_);
        return elapsed_;
    }

    void Arm(const std::shared_ptr<TimerCore>& timer, SteadyTime due, std::uint64_t generation) override {
        {
            std::lock_guard lock(mutex_);
            timers_.push_back(
                TimerEntry{due - steadyStart_, nextSequence_++, timer, generation, timer->IsKept() ? timer : nullptr});
        }
        changed_.notify_all();
    }

    void Disarm(const TimerCore& timer) override {
        std::vector<TimerEntry> released; // freed after the lock: their callbacks own anything
        std::lock_guard lock(mutex_);
        for (auto it = timers_.begin(); it != timers_.end();) {
            if (it->keep.get() == &timer) {
                released.push_back(std::move(*it));
                it = timers_.erase(it);
            } else {
                ++it;
            }
        }
    }

    bool Sleep(nanoseconds duration, const CancellationToken& token) {
        if (token.IsCancellationRequested()) {
            return false;
        }
        if (duration <= nanoseconds::zero()) {
            return true;
        }
        auto sleeper = std::make_shared<Sleeper>();
        auto registration = token.Register([this, sleeper] {
            {
                std::lock_guard lock(mutex_);
                sleeper->cancelled = true;
            }
            changed_.notify_all();
        });
        ThreadPool::BlockingScope blocking;
        std::unique_lock lock(mutex_);
        if (sleeper->cancelled) {
            return false;
        }
        sleeper->deadline = duration >= nanoseconds::max() - elapsed_ ? nanoseconds::max() : elapsed_ + duration;
        sleeper->sequence = nextSequence_++;
        sleepers_.push_back(sleeper);
        changed_.notify_all();
        changed_.wait(lock, [&] { return sleeper->woken || sleeper->cancelled; });
        sleepers_.remove(sleeper);
        changed_.notify_all();
        return sleeper->woken;
    }

    void Advance(nanoseconds step) {
        std::vector<TimerEntry> stale; // freed after the lock, like a fired timer
        std::unique_lock lock(mutex_);
        const nanoseconds target = elapsed_ + std::max(step, nanoseconds::zero());
        for (;;) {
            PurgeStaleTimers(stale);
            // The earliest event within the step: a timer firing or a sleeper's deadline.
            auto timer = std::min_element(timers_.begin(), timers_.end(), [](const auto& a, const auto& b) {
                return std::tie(a.due, a.sequence) < std::tie(b.due, b.sequence);
            });
            std::shared_ptr<Sleeper> sleeper;
            for (const auto& s : sleepers_) {
                if (!s->woken && !s->cancelled &&
                    (!sleeper || std::tie(s->deadline, s->sequence) < std::tie(sleeper->deadline, sleeper->sequence))) {
                    sleeper = s;
                }
            }
            const bool timerDue = timer != timers_.end() && timer->due <= target;
            const bool sleeperDue = sleeper && sleeper->deadline <= target;
            if (!timerDue && !sleeperDue) {
                break;
            }
            if (sleeperDue &&
                (!timerDue || std::tie(sleeper->deadline, sleeper->sequence) < std::tie(timer->due, timer->sequence))) {
                elapsed_ = std::max(elapsed_, sleeper->deadline);
                sleeper->woken = true;
                changed_.notify_all();
                continue;
            }
            TimerEntry entry = std::move(*timer);
            timers_.erase(timer);
            elapsed_ = std::max(elapsed_, entry.due);
            auto core = entry.timer.lock();
            const auto period = core ? core->TakeFiring(entry.generation) : std::nullopt;
            if (period && *period > nanoseconds::zero()) {
                timers_.push_back(
                    TimerEntry{entry.due + *period, nextSequence_++, entry.timer, entry.generation, entry.keep});
            }
            entry.keep.reset();
            lock.unlock();
            if (period) {
                core->Invoke();
            }
            // This may be the timer's last reference (its handle went meanwhile): its callback and
            // what that owns end here, outside the lock, since their destructors may use the clock.
            core.reset();
            lock.lock();
        }
        elapsed_ = std::max(elapsed_, target);
        changed_.notify_all();
    }

    std::size_t SleeperCount() const {
        std::lock_guard lock(mutex_);
        return CountSleepers();
    }

    std::size_t TimerCount() const {
        std::lock_guard lock(mutex_);
        return CountTimers();
    }

    bool WaitForPending(std::size_t count, milliseconds limit) const {
        std::unique_lock lock(mutex_);
        // Timers are re-checked now and then: cancelling one does not notify this clock.
        const auto deadline = steady_clock::now() + limit;
        while (CountSleepers() + CountTimers() < count) {
            if (steady_clock::now() >= deadline) {
                return false;
            }
            changed_.wait_for(lock, milliseconds(5));
        }
        return true;
    }

    UtcTime utcStart_;
    minutes offset_;

private:
    struct TimerEntry {
        nanoseconds due;
        std::uint64_t sequence;
        std::weak_ptr<TimerCore> timer;
        std::uint64_t generation;
        std::shared_ptr<TimerCore> keep; // set for a kept timer
    };
    struct Sleeper {
        nanoseconds deadline{0};
        std::uint64_t sequence = 0;
        bool woken = false;
        bool cancelled = false;
    };

    std::size_t CountSleepers() const {
        return static_cast<std::size_t>(std::count_if(sleepers_.begin(), sleepers_.end(),
                                                      [](const auto& s) { return !s->woken && !s->cancelled; }));
    }

    std::size_t CountTimers() const {
        return static_cast<std::size_t>(std::count_if(timers_.begin(), timers_.end(), [](const TimerEntry& e) {
            const auto core = e.timer.lock();
            return core && core->IsCurrent(e.generation);
        }));
    }

    void PurgeStaleTimers(std::vector<TimerEntry>& stale) {
        const auto live = std::partition(timers_.begin(), timers_.end(), [](const TimerEntry& e) {
            const auto core = e.timer.lock();
            return core && core->IsCurrent(e.generation);
        });
        std::move(live, timers_.end(), std::back_inserter(stale));
        timers_.erase(live, timers_.end());
    }

    const SteadyTime steadyStart_ = SteadyTime(hours(1));
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    nanoseconds elapsed_{0};
    std::uint64_t nextSequence_ = 0;
    std::vector<TimerEntry> timers_;
    std::list<std::shared_ptr<Sleeper>> sleepers_;
};

} // namespace detail

ManualClock::ManualClock(UtcTime start, minutes utcOffset)
    : state_(std::make_shared<detail::ManualClockState>(start, utcOffset)) {}

ManualClock::~ManualClock() = default;

SteadyTime ManualClock::SteadyNow() const { return state_->Now(); }

UtcTime ManualClock::UtcNow() const {
    return state_->utcStart_ + duration_cast<system_clock::duration>(state_->Elapsed());
}

LocalTime ManualClock::LocalNow() const { return LocalTime(UtcNow().time_since_epoch() + state_->offset_); }

bool ManualClock::SleepFor(nanoseconds duration, const CancellationToken& token) {
    return state_->Sleep(duration, token);
}

void ManualClock::Advance(nanoseconds step) { state_->Advance(step); }

std::size_t ManualClock::SleeperCount() const { return state_->SleeperCount(); }
std::size_t ManualClock::TimerCount() const { return state_->TimerCount(); }
std::size_t ManualClock::PendingCount() const { return SleeperCount() + TimerCount(); }

bool ManualClock::WaitForPending(std::size_t count, milliseconds limit) const {
    return state_->WaitForPending(count, limit);
}

std::shared_ptr<detail::TimerScheduler> ManualClock::Scheduler() { return state_; }

} // namespace Lumapak::Core::Runtime
