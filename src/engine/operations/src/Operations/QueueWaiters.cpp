#include "src/Operations/QueueWaiters.h"

#include <utility>

namespace Lumapak::PackageEngine::Operations {

// One wait: resumed once, by a wake-up or by its poll timer, whichever comes first.
class QueueWaiters::Waiter {
public:
    explicit Waiter(std::function<void()> resume) : resume_(std::move(resume)) {}

    // Keeps the poll timer, or stops it when the wait has been resumed already.
    void KeepTimer(Core::Runtime::Timer timer) {
        std::unique_lock lock(mutex_);
        if (!resumed_) {
            timer_ = std::move(timer);
            return;
        }
        lock.unlock();
        timer.Cancel();
    }

    // The first call resumes the wait and stops the poll timer; later calls do nothing.
    void Resume() {
        Core::Runtime::Timer timer;
        {
            std::lock_guard lock(mutex_);
            if (resumed_) {
                return;
            }
            resumed_ = true;
            timer = std::move(timer_);
        }
        // Outside the lock: cancelling waits for a poll callback running elsewhere, which takes
        // this lock too (from the callback itself it does not wait).
        timer.Cancel();
        resume_();
    }

private:
    std::mutex mutex_;
    bool resumed_ = false;
    Core::Runtime::Timer timer_;
    std::function<void()> resume_;
};

std::uint64_t QueueWaiters::Stamp() const {
    std::lock_guard lock(mutex_);
    return stamp_;
}

void QueueWaiters::Wait(std::uint64_t seen, std::chrono::nanoseconds poll, std::function<void()> resume) {
    auto waiter = std::make_shared<Waiter>(std::move(resume));
    bool registered = false;
    {
        std::lock_guard lock(mutex_);
        registered = stamp_ == seen;
        if (registered) {
            waiting_.push_back(waiter);
        }
    }
    if (!registered) {
        waiter->Resume(); // woken between the caller's look and now
        return;
    }
    // Only the list holds the wait: once a wake-up took it out, a late poll finds nothing.
    waiter->KeepTimer(Core::Runtime::Clock::Current().StartTimer(
        [self = shared_from_this(), weak = std::weak_ptr<Waiter>(waiter)] {
            if (auto waiting = weak.lock()) {
                self->Forget(waiting);
                waiting->Resume();
            }
        },
        poll));
}

void QueueWaiters::WakeAll() {
    std::vector<std::shared_ptr<Waiter>> woken;
    {
        std::lock_guard lock(mutex_);
        ++stamp_;
        woken.swap(waiting_);
    }
    for (const auto& waiter : woken) {
        waiter->Resume();
    }
}

void QueueWaiters::Forget(const std::shared_ptr<Waiter>& waiter) {
    std::lock_guard lock(mutex_);
    std::erase(waiting_, waiter);
}

} // namespace Lumapak::PackageEngine::Operations
