/*
 * Keeps the queued operations in order, counts those at work, and wakes waiting runs when their
 * turn may have come. A run reads the change stamp first, then looks at the slots taken ahead of
 * it, then waits with that stamp, so a change between look and wait is not lost. Entries are bare
 * pointers compared by address. The entries and the work count have separate mutexes.
 */
#include "Lumapak/PackageEngine/Operations/OperationQueue.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Formats.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Operations/AbstractOperation.h"
#include "src/Operations/QueueWaiters.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

namespace Lumapak::PackageEngine::Operations {

using Core::Logging::Logger;
using Core::SettingsEngine::Settings;

namespace {

// Never destroyed, like the slot it guards, so that it can still be locked while the process ends.
std::mutex& CurrentMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

// Never destroyed: operations may still leave the queue while the process ends.
std::shared_ptr<OperationQueue>& CurrentSlot() {
    static auto* slot = new std::shared_ptr<OperationQueue>(std::make_shared<OperationQueue>());
    return *slot;
}

} // namespace

OperationQueue::OperationQueue() : waiters_(std::make_shared<QueueWaiters>()) {}

OperationQueue::~OperationQueue() = default;

std::shared_ptr<OperationQueue> OperationQueue::Current() {
    std::lock_guard lock(CurrentMutex());
    return CurrentSlot();
}

// Puts its queue in the shared slot and gives back the one it found when it ends. Nested overrides
// must therefore end in reverse order of their creation.
ScopedOperationQueueOverride::ScopedOperationQueueOverride(std::shared_ptr<OperationQueue> queue) {
    std::lock_guard lock(CurrentMutex());
    previous_ = std::exchange(CurrentSlot(), std::move(queue));
}

ScopedOperationQueueOverride::~ScopedOperationQueueOverride() {
    std::lock_guard lock(CurrentMutex());
    CurrentSlot() = std::move(previous_);
}

void OperationQueue::ReadParallelLimit() {
    const auto limit =
        Core::Text::ParseInt32(Settings::GetValue(Settings::K::ParallelOperationCount),
                               Core::Text::NumberSymbolsOf(Core::Text::CurrentCultureName()).NegativeSign);
    int effective = 1;
    if (!limit) {
        Logger::Debug("Parallel operation limit not set, defaulting to 1", ".ctor");
    } else if (*limit < 1) {
        // A limit below one would keep every queued operation waiting for ever.
        Logger::Warn("Parallel operation limit " + std::to_string(*limit) + " is below 1, using 1 instead", ".ctor");
    } else {
        effective = *limit;
        Logger::Debug("Parallel operation limit set to " + std::to_string(*limit), ".ctor");
    }
    // exchange returns the old limit, so going from 1 to 3 wakes the waiting runs and reading 3
    // again does not.
    if (limit_.exchange(effective) != effective) {
        NotifyChanged();
    }
}

// The queue does not own the operation, which must be removed before it is destroyed. Nobody is
// woken: an entry at the back frees no slot.
void OperationQueue::Enqueue(const AbstractOperation& operation) {
    std::lock_guard lock(queueMutex_);
    entries_.push_back(&operation);
}

// May be called again for the same operation; a later call finds nothing and wakes nobody.
void OperationQueue::Remove(const AbstractOperation& operation) {
    std::size_t removed = 0;
    {
        std::lock_guard lock(queueMutex_);
        removed = std::erase(entries_, &operation);
    }
    if (removed > 0) {
        NotifyChanged();
    }
}

int OperationQueue::IndexOf(const AbstractOperation& operation) const {
    std::lock_guard lock(queueMutex_);
    const auto it = std::find(entries_.begin(), entries_.end(), &operation);
    return it == entries_.end() ? -1 : static_cast<int>(it - entries_.begin());
}

int OperationQueue::Length() const {
    std::lock_guard lock(queueMutex_);
    return static_cast<int>(entries_.size());
}

// Entries waiting for the manager lock take no slot: with A waiting for it, then B, then C, the
// answer for C is 1. An operation that is not queued gets -1, which is below any valid limit.
int OperationQueue::SlotsTakenAhead(const AbstractOperation& operation) const {
    std::lock_guard lock(queueMutex_);
    int slots = 0;
    for (const auto* entry : entries_) {
        if (entry == &operation) {
            return slots;
        }
        if (!entry->WaitingForManagerLock()) {
            ++slots;
        }
    }
    return -1;
}

// Only counts the work and does not test the limit; runs compare SlotsTakenAhead with it before
// they get here.
bool OperationQueue::TryBeginWork() {
    std::lock_guard lock(workMutex_);
    ++running_;
    return true;
}

void OperationQueue::EndWork() {
    {
        std::lock_guard lock(workMutex_);
        --running_;
    }
    // Tested after the lock is released, because IsIdle takes workMutex_ itself and the mutex is
    // not recursive.
    if (IsIdle()) {
        engineIdle_.Raise();
    }
}

bool OperationQueue::IsIdle() const {
    std::lock_guard lock(workMutex_);
    // Length() takes queueMutex_ while workMutex_ is held, so code holding queueMutex_ must not
    // take workMutex_.
    return running_ == 0 && Length() == 0;
}

std::uint64_t OperationQueue::ChangeStamp() const { return waiters_->Stamp(); }

void OperationQueue::WaitForChange(std::uint64_t seen, std::chrono::nanoseconds poll, std::function<void()> resume) {
    waiters_->Wait(seen, poll, std::move(resume));
}

void OperationQueue::NotifyChanged() { waiters_->WakeAll(); }

} // namespace Lumapak::PackageEngine::Operations
