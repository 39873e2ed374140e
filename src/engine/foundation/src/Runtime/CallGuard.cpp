#include "Lumapak/Core/Runtime/Detail/CallGuard.h"

#include "Lumapak/Core/Runtime/ThreadPool.h"

#include <algorithm>

namespace Lumapak::Core::Runtime::detail {

bool CallGuard::Enter() {
    std::lock_guard lock(mutex_);
    if (retired_) {
        return false;
    }
    running_.push_back(std::this_thread::get_id());
    entered_ = true;
    return true;
}

void CallGuard::Exit() {
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find(running_.begin(), running_.end(), std::this_thread::get_id());
        if (it != running_.end()) {
            running_.erase(it);
        }
    }
    idle_.notify_all();
}

void CallGuard::Retire() {
    std::unique_lock lock(mutex_);
    retired_ = true;
    const auto self = std::this_thread::get_id();
    const auto onlyMine = [&] {
        return std::all_of(running_.begin(), running_.end(), [&](const auto& id) { return id == self; });
    };
    if (onlyMine()) {
        return;
    }
    ThreadPool::BlockingScope blocking;
    idle_.wait(lock, onlyMine);
}

bool CallGuard::HasRun() const {
    std::lock_guard lock(mutex_);
    return entered_;
}

bool CallGuard::IsRetired() const {
    std::lock_guard lock(mutex_);
    return retired_;
}

} // namespace Lumapak::Core::Runtime::detail
