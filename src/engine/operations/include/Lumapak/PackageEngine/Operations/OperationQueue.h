#pragma once
// The queue that operations wait in for a slot, the work-slot counter and the parallel limit.
// The engine has one (OperationQueue::Current(), reached through AbstractOperation's static queue
// functions); a test constructs its own and points the engine at it with ScopedOperationQueueOverride.
// An operation belongs to the queue that was current when it was constructed.
//
// Every call takes its lock for its own duration only: a caller that combines two calls sees two
// separate snapshots. Where both locks are taken (IsIdle) the order is work lock, then queue lock.
// Events are raised with no lock held.

#include "Lumapak/Core/Runtime/Event.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Lumapak::PackageEngine::Operations {

class AbstractOperation;
class QueueWaiters;

class OperationQueue {
public:
    // Empty, no work slot taken, limit 1.
    OperationQueue();
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    // The queue in effect: the test override when one is set, else the process's own queue (which
    // is never destroyed, so operations may still leave it while the process ends).
    static std::shared_ptr<OperationQueue> Current();

    // Appends the operation at the end. The queue holds it by address: an operation leaves the
    // queue before it is destroyed.
    void Enqueue(const AbstractOperation& operation);
    // Removes every occurrence (nothing happens when it is absent); wakes the waiters when an entry
    // left.
    void Remove(const AbstractOperation& operation);
    // Position from 0, or -1 when absent.
    int IndexOf(const AbstractOperation& operation) const;
    int Length() const;
    // -1 when absent; otherwise the entries before it that are not waiting for a manager lock.
    int SlotsTakenAhead(const AbstractOperation& operation) const;

    // Work slots held by runs. TryBeginWork always takes one and answers true; EndWork gives one
    // back and raises EngineIdle when IsIdle then answers true.
    bool TryBeginWork();
    void EndWork();
    // No work slot held and nothing queued.
    bool IsIdle() const;

    // How many queued operations may run at once.
    int ParallelLimit() const { return limit_.load(); }
    // Sets the limit from the stored ParallelOperationCount (1 when it is missing, not a 32-bit
    // integer or below 1) and writes the debug line saying which; wakes the waiters when the limit
    // changed.
    void ReadParallelLimit();

    // Raised at the end of a run when the queue is empty / by EndWork when the engine became idle.
    Core::Runtime::Event<>& QueueDrained() { return queueDrained_; }
    Core::Runtime::Event<>& EngineIdle() { return engineIdle_; }

    // Waking the operations that wait for a slot. ChangeStamp() moves on with every wake-up.
    // WaitForChange calls `resume` exactly once: at the first wake-up after the stamp `seen` (at
    // once when there was one already), or when `poll` has passed on the current clock, whichever
    // comes first. `resume` runs on the waking thread (the caller of Remove, NotifyChanged or
    // ReadParallelLimit, or a timer's thread) with none of the queue's locks held, so it should
    // only hand the work on. No thread is held while the wait lasts.
    std::uint64_t ChangeStamp() const;
    void WaitForChange(std::uint64_t seen, std::chrono::nanoseconds poll, std::function<void()> resume);
    // Wakes every waiter: something that decides admission changed (an entry's manager-lock mark).
    void NotifyChanged();

private:
    mutable std::mutex queueMutex_;
    std::vector<const AbstractOperation*> entries_;
    mutable std::mutex workMutex_;
    int running_ = 0;
    std::atomic<int> limit_{1};
    // Shared with the poll timers, which may fire after the queue is gone.
    std::shared_ptr<QueueWaiters> waiters_;
    Core::Runtime::Event<> queueDrained_;
    Core::Runtime::Event<> engineIdle_;
};

// Makes `queue` the current queue for the scope's lifetime, then puts the previous one back.
class ScopedOperationQueueOverride {
public:
    explicit ScopedOperationQueueOverride(std::shared_ptr<OperationQueue> queue);
    ~ScopedOperationQueueOverride();
    ScopedOperationQueueOverride(const ScopedOperationQueueOverride&) = delete;
    ScopedOperationQueueOverride& operator=(const ScopedOperationQueueOverride&) = delete;

private:
    std::shared_ptr<OperationQueue> previous_;
};

} // namespace Lumapak::PackageEngine::Operations
