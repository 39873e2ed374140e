#pragma once
// The WinGet command-line lock: one process-wide re-entrant lock that serialises the manager's
// query runs of winget.exe and of the built-in core's executable (not package operations). A run
// waits for it at most CliLock::Timeout on the engine's clock and then goes ahead without it, so
// a hung run never blocks every later listing.

#include "Lumapak/Core/Runtime/Gate.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

namespace Lumapak::PackageEngine::WinGet {

class CliLock;

// Frees the lock once when it was taken; further releases, and one that did not take it, do
// nothing. Released on the thread that took it.
class CliLockReleaser {
public:
    CliLockReleaser() = default;
    CliLockReleaser(CliLockReleaser&& other) noexcept;
    CliLockReleaser& operator=(CliLockReleaser&& other) noexcept;
    CliLockReleaser(const CliLockReleaser&) = delete;
    CliLockReleaser& operator=(const CliLockReleaser&) = delete;
    ~CliLockReleaser() { Release(); }

    void Release() noexcept;
    // Whether this releaser took the lock and has not released it yet.
    bool OwnsLock() const noexcept { return lock_ != nullptr; }

private:
    friend class CliLock;
    explicit CliLockReleaser(CliLock& lock) noexcept : lock_(&lock) {}
    CliLock* lock_ = nullptr;
};

class CliLock {
public:
    static constexpr std::chrono::seconds Timeout{120};

    CliLock() = default;
    CliLock(const CliLock&) = delete;
    CliLock& operator=(const CliLock&) = delete;

    // The lock of the process.
    static CliLock& Shared();

    // Takes the lock, at once when this thread holds it already (each take is released on its
    // own), else waiting up to `timeout` on Clock::Current(). When the wait runs out it logs the
    // warning "WinGet CLI lock not acquired within timeout; proceeding unserialized to avoid a
    // hang." and gives a releaser that owns nothing.
    CliLockReleaser Acquire(std::chrono::nanoseconds timeout = Timeout);

private:
    friend class CliLockReleaser;
    void Exit() noexcept;

    Core::Runtime::Gate gate_{1};
    std::atomic<std::thread::id> owner_{};
    // Touched only by the owning thread.
    std::size_t depth_ = 0;
};

// CliLock::Shared().Acquire(): what every query run of the WinGet manager takes.
CliLockReleaser AcquireCliLock();

} // namespace Lumapak::PackageEngine::WinGet
