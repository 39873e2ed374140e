#pragma once
// The one live WorkspaceState of a workspace and the lock every read and change of it takes. Hold
// the lock for one step only, never across a wait; code needing the workspace's list lock as well
// takes this one first (LockOrder checks that on every take).

#include "VKZ/UpdateManager/Core/LockOrder.h"
#include "VKZ/UpdateManager/Core/WorkspaceState.h"

#include <mutex>
#include <utility>

namespace VKZ::UpdateManager::Core {

class WorkspaceStateMonitor {
public:
    // The state under the lock, for as long as this object lives.
    class Access {
    public:
        WorkspaceState& operator*() const noexcept { return *state_; }
        WorkspaceState* operator->() const noexcept { return state_; }

    private:
        friend class WorkspaceStateMonitor;
        Access(std::mutex& mutex, WorkspaceState& state)
            : order_(LockRank::StateMonitor), lock_(mutex), state_(&state) {}
        // Declared before the lock, so the mark is set before locking and cleared after unlocking.
        LockOrder::Hold order_;
        std::unique_lock<std::mutex> lock_;
        WorkspaceState* state_;
    };

    explicit WorkspaceStateMonitor(WorkspaceState state = {}) : state_(std::move(state)) {}
    WorkspaceStateMonitor(const WorkspaceStateMonitor&) = delete;
    WorkspaceStateMonitor& operator=(const WorkspaceStateMonitor&) = delete;

    // Takes the lock (waits while another thread holds it). Raises BugError, taking nothing, when
    // this thread already holds it or the workspace's list lock.
    Access Lock() { return Access(mutex_, state_); }
    // A copy made under the lock, with the check of Lock.
    WorkspaceState Snapshot() {
        const LockOrder::Hold order(LockRank::StateMonitor);
        std::lock_guard lock(mutex_);
        return state_;
    }

private:
    std::mutex mutex_;
    WorkspaceState state_;
};

} // namespace VKZ::UpdateManager::Core
