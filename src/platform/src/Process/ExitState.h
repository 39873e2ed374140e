#pragma once
// What a Process shares with the process-wide child watcher: the child's pid file descriptor and
// its exit, recorded by whoever reaps it first.

#include "Lumapak/Platform/Process.h"

#include "../UniqueFd.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace Lumapak::Platform {

struct Process::ExitState {
    using Callbacks = std::vector<std::pair<std::uint64_t, std::function<void()>>>;

    ExitState(pid_t childPid, detail::UniqueFd childPidFd) : pid(childPid), pidfd(std::move(childPidFd)) {}

    // Held while the child is reaped, so a pid (and process group) that this lock's holder sees
    // unreaped stays this child's and cannot be reused meanwhile.
    std::mutex mutex;
    std::condition_variable_any changed;
    const pid_t pid;
    const detail::UniqueFd pidfd;
    bool exited = false;
    int exitCode = 0;
    std::uint64_t nextKey = 1;
    Callbacks callbacks;

    // With `mutex` held: true when the child has exited, reaping it now when it has just ended
    // (waiting for that with `block`). When this call reaped it, the exit callbacks move to
    // `due`; the caller passes them to Finish after letting go of the lock.
    bool ReapLocked(bool block, Callbacks& due);
    // Wakes the waiters and runs the callbacks that became due.
    void Finish(Callbacks& due) noexcept;
    // The same, taking the lock and running what is due.
    bool Reap(bool block);
};

namespace detail {

// Watches every started child and reaps it when it ends, whether or not a Process object still
// refers to it.
void WatchChild(std::shared_ptr<Process::ExitState> state);

// Stops, then kills, the child and its descendants; with the state's lock held, child unreaped.
void KillProcessTree(Process::ExitState& state);

// Stops, then kills, a process that need not be our child (held through its pidfd, so a reused
// pid is never hit) and its descendants found through parent links; its group is left alone.
void KillForeignProcessTree(pid_t pid, const UniqueFd& pidfd);

} // namespace detail

} // namespace Lumapak::Platform
