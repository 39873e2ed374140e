#include "Lumapak/Core/Runtime/Gate.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Runtime/ThreadPool.h"

#include <algorithm>

namespace Lumapak::Core::Runtime {

Gate::Gate(std::size_t slots) : slots_(slots), available_(slots) {
    if (slots == 0) {
        throw ArgumentError("A gate needs at least one slot.");
    }
}

std::size_t Gate::Available() const {
    std::lock_guard lock(mutex_);
    return available_;
}

bool Gate::TryTake() {
    std::lock_guard lock(mutex_);
    if (available_ == 0 || !waiters_.empty()) {
        return false;
    }
    --available_;
    return true;
}

std::shared_ptr<Gate::Waiter> Gate::Enqueue(std::shared_ptr<CancellationTokenSource> wake) {
    auto waiter = std::make_shared<Waiter>();
    waiter->wake = std::move(wake);
    waiters_.push_back(waiter);
    return waiter;
}

bool Gate::Abandon(const std::shared_ptr<Waiter>& waiter) {
    std::lock_guard lock(mutex_);
    if (waiter->granted) {
        return true;
    }
    waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter), waiters_.end());
    return false;
}

void Gate::Withdraw(const std::shared_ptr<Waiter>& waiter) {
    if (Abandon(waiter)) {
        Release(); // the slot came meanwhile: pass it on
    }
}

void Gate::Take(const CancellationToken& token) {
    token.ThrowIfCancellationRequested();
    std::shared_ptr<Waiter> waiter;
    {
        std::lock_guard lock(mutex_);
        if (available_ > 0 && waiters_.empty()) {
            --available_;
            return;
        }
        waiter = Enqueue(nullptr);
    }
    try {
        auto registration = token.Register([this] {
            { std::lock_guard lock(mutex_); }
            granted_.notify_all();
        });
        ThreadPool::BlockingScope blocking;
        std::unique_lock lock(mutex_);
        granted_.wait(lock, [&] { return waiter->granted || token.IsCancellationRequested(); });
    } catch (...) {
        Withdraw(waiter);
        throw;
    }
    if (!Abandon(waiter)) {
        throw OperationCanceledError("The operation was canceled.");
    }
}

bool Gate::TakeFor(std::chrono::nanoseconds timeout, const CancellationToken& token) {
    token.ThrowIfCancellationRequested();
    auto wake = std::make_shared<CancellationTokenSource>(CancellationTokenSource::CreateLinked(token));
    std::shared_ptr<Waiter> waiter;
    {
        std::lock_guard lock(mutex_);
        if (available_ > 0 && waiters_.empty()) {
            --available_;
            return true;
        }
        if (timeout <= std::chrono::nanoseconds::zero()) {
            return false;
        }
        waiter = Enqueue(wake);
    }
    // Release() cancels `wake` when it hands this waiter the slot, which ends the sleep.
    try {
        Clock::Current().SleepFor(timeout, wake->Token());
    } catch (...) {
        Withdraw(waiter);
        throw;
    }
    if (Abandon(waiter)) {
        return true;
    }
    token.ThrowIfCancellationRequested();
    return false;
}

void Gate::Release() {
    std::shared_ptr<Waiter> next;
    {
        std::lock_guard lock(mutex_);
        if (!waiters_.empty()) {
            next = std::move(waiters_.front());
            waiters_.pop_front();
            next->granted = true;
        } else if (available_ < slots_) {
            ++available_;
        } else {
            throw InvalidOperationError("The gate was released more often than it was taken.");
        }
    }
    granted_.notify_all();
    if (next && next->wake) {
        next->wake->Cancel();
    }
}

} // namespace Lumapak::Core::Runtime
