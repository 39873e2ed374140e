#include "Lumapak/Platform/FolderHold.h"

#include <cerrno>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Lumapak::Platform {

namespace {

bool Lock(int fd, int operation) {
    while (::flock(fd, operation) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

} // namespace

FolderHold::~FolderHold() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

FolderHold::FolderHold(FolderHold&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderHold& FolderHold::operator=(FolderHold&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FolderHold FolderHold::Open(const std::filesystem::path& folder, std::error_code& error) {
    FolderHold opened;
    opened.fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    error = opened.IsOpen() ? std::error_code() : std::error_code(errno, std::generic_category());
    return opened;
}

bool FolderHold::TryHoldAlone() const noexcept { return Lock(fd_, LOCK_EX | LOCK_NB); }

std::error_code FolderHold::HoldShared() const noexcept {
    if (Lock(fd_, LOCK_SH)) {
        return {};
    }
    return {errno, std::generic_category()};
}

void FolderHold::RemoveOwnFile(std::string_view name) const noexcept {
    const std::string entry(name);
    struct stat facts {};
    if (::fstatat(fd_, entry.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(facts.st_mode) &&
        facts.st_uid == ::geteuid()) {
        ::unlinkat(fd_, entry.c_str(), 0);
    }
}

} // namespace Lumapak::Platform
