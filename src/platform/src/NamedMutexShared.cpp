#include "Lumapak/Platform/NamedMutex.h"

#include "Lumapak/Platform/ProcessToken.h"

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

// The named mutex's portable half: the lock file's name, moves and the timed wait; each system's
// half opens the lock file and takes or drops its lock.

namespace Lumapak::Platform {

namespace {
// How often a timed wait asks again; neither flock nor a byte-range lock has a timed form.
constexpr auto kPollInterval = std::chrono::milliseconds(2);
} // namespace

std::filesystem::path NamedMutex::LockFilePath(const std::filesystem::path& runtimeFolder, std::string_view name) {
    std::string file;
    file.reserve(name.size() + 5);
    for (char c : name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '-' || c == '_';
        file.push_back(keep ? c : '_');
    }
    if (file.empty() || file == "." || file == "..") {
        file = "_" + file;
    }
    file += ".lock";
    return runtimeFolder / file;
}

std::string NamedMutex::SessionScopedName(std::string_view name) {
    std::string scoped(name);
    if (scoped.starts_with(LocalNamespace)) {
        scoped += "." + std::to_string(CurrentSessionId());
    }
    return scoped;
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : fd_(std::exchange(other.fd_, ClosedNativeHandle)), locked_(std::exchange(other.locked_, false)) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, ClosedNativeHandle);
        locked_ = std::exchange(other.locked_, false);
    }
    return *this;
}

NamedMutex::~NamedMutex() { Close(); }

bool NamedMutex::TryLockFor(std::chrono::milliseconds wait) {
    if (fd_ == ClosedNativeHandle) {
        return false;
    }
    if (locked_) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        switch (TryLockNow()) {
        case LockAttempt::Taken: locked_ = true; return true;
        case LockAttempt::Failed: return false;
        case LockAttempt::Busy: break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPollInterval, deadline - now));
    }
}

} // namespace Lumapak::Platform
