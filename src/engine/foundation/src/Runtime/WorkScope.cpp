#include "Lumapak/Core/Runtime/WorkScope.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>

namespace Lumapak::Core::Runtime {

struct WorkScope::State {
    std::mutex Guard;
    std::condition_variable Left;
    std::size_t Held = 0;

    void Enter() {
        const std::lock_guard lock(Guard);
        ++Held;
    }
    void Leave() {
        // Notified under the lock: a waiter that wakes may end the scope's owner at once.
        const std::lock_guard lock(Guard);
        if (--Held == 0) {
            Left.notify_all();
        }
    }
};

WorkScope::Entry::Entry(std::shared_ptr<State> state) : state_(std::move(state)) { state_->Enter(); }

WorkScope::Entry::Entry(const Entry& other) : state_(other.state_) {
    if (state_) {
        state_->Enter();
    }
}

WorkScope::Entry::Entry(Entry&& other) noexcept : state_(std::move(other.state_)) {}

WorkScope::Entry::~Entry() {
    if (state_) {
        state_->Leave();
    }
}

WorkScope::WorkScope() : state_(std::make_shared<State>()) {}

WorkScope::~WorkScope() = default;

WorkScope::Entry WorkScope::Enter() const { return Entry(state_); }

void WorkScope::WaitForAll() const {
    std::unique_lock lock(state_->Guard);
    state_->Left.wait(lock, [this] { return state_->Held == 0; });
}

bool WorkScope::WaitForAllFor(std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->Guard);
    return state_->Left.wait_for(lock, limit, [this] { return state_->Held == 0; });
}

} // namespace Lumapak::Core::Runtime
