#include "src/Health/DebouncedSave.h"

#include <utility>

namespace Lumapak::PackageEngine::Health {

void DebouncedSave::Schedule(const std::function<void(std::uint64_t generation)>& due) {
    if (pending_) {
        return;
    }
    pending_ = true;
    const std::uint64_t generation = ++generation_;
    timer_ = Core::Runtime::Clock::Current().StartTimer([due, generation] { due(generation); }, delay_);
}

bool DebouncedSave::TakeDue(std::uint64_t generation, Core::Runtime::Timer& fired) {
    if (!pending_ || generation_ != generation) {
        return false;
    }
    fired = std::move(timer_);
    pending_ = false;
    return true;
}

Core::Runtime::Timer DebouncedSave::TakePending() {
    pending_ = false;
    return std::move(timer_);
}

} // namespace Lumapak::PackageEngine::Health
