/*
 * Serializes WinGet command line use across threads with one shared lock that its owner may take
 * again. Each successful Acquire hands out a releaser, and the last one released opens the gate.
 */
#include "Lumapak/PackageEngine/WinGet/CliLock.h"

#include "Lumapak/Core/Logging/Logger.h"

#include <utility>

namespace Lumapak::PackageEngine::WinGet {

CliLockReleaser::CliLockReleaser(CliLockReleaser&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}

CliLockReleaser& CliLockReleaser::operator=(CliLockReleaser&& other) noexcept {
    if (this != &other) {
        Release();
        lock_ = std::exchange(other.lock_, nullptr);
    }
    return *this;
}

void CliLockReleaser::Release() noexcept {
    if (auto* lock = std::exchange(lock_, nullptr)) {
        lock->Exit();
    }
}

CliLock& CliLock::Shared() {
    static CliLock lock;
    return lock;
}

CliLockReleaser CliLock::Acquire(std::chrono::nanoseconds timeout) {
    const auto self = std::this_thread::get_id();
    // Only this thread can have stored its own id, so the comparison cannot be fooled by others.
    if (owner_.load() == self) {
        ++depth_;
        return CliLockReleaser(*this);
    }
    if (!gate_.TakeFor(timeout)) {
        Core::Logging::Logger::Warn(
            "WinGet CLI lock not acquired within timeout; proceeding unserialized to avoid a hang.", "AcquireCliLock");
        // An empty releaser holds no lock, and releasing it does nothing.
        return {};
    }
    owner_.store(self);
    depth_ = 1;
    return CliLockReleaser(*this);
}

void CliLock::Exit() noexcept {
    if (--depth_ == 0) {
        // The owner is cleared before the gate opens; afterwards it could wipe out the next
        // owner's id.
        owner_.store(std::thread::id{});
        gate_.Release();
    }
}

CliLockReleaser AcquireCliLock() { return CliLock::Shared().Acquire(); }

} // namespace Lumapak::PackageEngine::WinGet
