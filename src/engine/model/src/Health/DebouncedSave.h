#pragma once
// The store's debounced save: the first unsaved change starts a one-shot timer on the runtime
// clock, and every change until it fires rides along with that one save.
//
// Not locked itself: every call is made under the owner's lock. The timer's callback takes that
// lock and asks TakeDue whether its save is still the pending one, since a flush in the meantime
// may have written the change already.

#include "Lumapak/Core/Runtime/Clock.h"

#include <chrono>
#include <cstdint>
#include <functional>

namespace Lumapak::PackageEngine::Health {

class DebouncedSave {
public:
    explicit DebouncedSave(std::chrono::nanoseconds delay) : delay_(delay) {}

    // Starts the timer unless a save is pending; when it falls due, `due` is called on the clock's
    // timer thread with the number that identifies this save.
    void Schedule(const std::function<void(std::uint64_t generation)>& due);
    // True when the save numbered `generation` is still pending; it then no longer is, and its
    // timer moves into `fired`, to be released after the owner's lock.
    bool TakeDue(std::uint64_t generation, Core::Runtime::Timer& fired);
    // Forgets the pending save, if any. The timer handed back is to be cancelled after the owner's
    // lock is released: cancelling waits for a callback that may be waiting for that lock.
    Core::Runtime::Timer TakePending();

private:
    std::chrono::nanoseconds delay_;
    Core::Runtime::Timer timer_;
    bool pending_ = false;
    std::uint64_t generation_ = 0;
};

} // namespace Lumapak::PackageEngine::Health
