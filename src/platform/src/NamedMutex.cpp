#include "Lumapak/Platform/NamedMutex.h"

#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/ProcessToken.h"

#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Lumapak::Platform {

namespace {
// How often a timed wait asks again; flock has no timed form.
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

std::optional<NamedMutex> NamedMutex::Open(std::string_view name, std::error_code& error) {
    const auto folder = UserRuntimeDirectory(error);
    if (error) {
        return std::nullopt;
    }
    // The runtime folder is the user's across all logins; a session-local name must not reach
    // another login's holder, so its lock file carries the session.
    std::string scoped(name);
    if (scoped.starts_with(LocalNamespace)) {
        scoped += "." + std::to_string(CurrentSessionId());
    }
    const auto path = LockFilePath(folder, scoped);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    error.clear();
    return NamedMutex(fd);
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept : fd_(other.fd_), locked_(other.locked_) {
    other.fd_ = -1;
    other.locked_ = false;
}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        locked_ = other.locked_;
        other.fd_ = -1;
        other.locked_ = false;
    }
    return *this;
}

NamedMutex::~NamedMutex() { Close(); }

void NamedMutex::Close() {
    Unlock();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool NamedMutex::TryLockFor(std::chrono::milliseconds wait) {
    if (fd_ < 0) {
        return false;
    }
    if (locked_) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            locked_ = true;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPollInterval, deadline - now));
    }
}

void NamedMutex::Unlock() {
    if (locked_ && fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
    }
    locked_ = false;
}

} // namespace Lumapak::Platform
