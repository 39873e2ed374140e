#pragma once
// The waits of an OperationQueue for its next change, and the stamp of its last wake-up.

#include "Lumapak/Core/Runtime/Clock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Lumapak::PackageEngine::Operations {

// Poll timers reach it through a shared pointer, so it may outlive its queue.
class QueueWaiters : public std::enable_shared_from_this<QueueWaiters> {
public:
    // Moves on with every WakeAll.
    std::uint64_t Stamp() const;
    // Calls `resume` once: at the first WakeAll after the stamp `seen` (at once when there was
    // one already) or when `poll` has passed on the current clock, whichever comes first.
    void Wait(std::uint64_t seen, std::chrono::nanoseconds poll, std::function<void()> resume);
    // Resumes every registered wait on the calling thread, with no lock held.
    void WakeAll();

private:
    class Waiter;
    void Forget(const std::shared_ptr<Waiter>& waiter);

    mutable std::mutex mutex_;
    std::uint64_t stamp_ = 0;
    std::vector<std::shared_ptr<Waiter>> waiting_;
};

} // namespace Lumapak::PackageEngine::Operations
