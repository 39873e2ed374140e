/*
 * Backs the named mutex with flock on a file in the user's runtime folder. Open yields the
 * descriptor, and the shared half's timed wait calls TryLockNow on it until the lock is taken, an
 * attempt fails or time runs out.
 */
#include "Lumapak/Platform/NamedMutex.h"

#include "Lumapak/Platform/KnownFolders.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Lumapak::Platform {

std::optional<NamedMutex> NamedMutex::Open(std::string_view name, std::error_code& error) {
    const auto folder = UserRuntimeDirectory(error);
    if (error) {
        return std::nullopt;
    }
    const auto path = LockFilePath(folder, SessionScopedName(name));
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    error.clear();
    return NamedMutex(fd);
}

void NamedMutex::Close() {
    Unlock();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

NamedMutex::LockAttempt NamedMutex::TryLockNow() {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        return LockAttempt::Taken;
    }
    // An interrupted call counts as busy, so the timed wait asks again instead of giving up.
    return errno == EWOULDBLOCK || errno == EINTR ? LockAttempt::Busy : LockAttempt::Failed;
}

void NamedMutex::Unlock() {
    if (locked_ && fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
    }
    locked_ = false;
}

} // namespace Lumapak::Platform
