#include "Lumapak/Platform/ExclusiveFile.h"

#include "UniqueFd.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace Lumapak::Platform {

ExclusiveFile::~ExclusiveFile() { Close(); }

ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ExclusiveFile& ExclusiveFile::operator=(ExclusiveFile&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ExclusiveFile ExclusiveFile::Open(const std::filesystem::path& file, std::error_code& error) {
    // Only the owner may open it for writing, so nobody else can hold a lock on it.
    detail::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        error = {errno, std::generic_category()};
        return {};
    }
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0;
    if (::fcntl(fd.Get(), F_OFD_SETLK, &whole) != 0) {
        // A conflicting lock answers EAGAIN or EACCES; both mean "held elsewhere".
        const int cause = errno;
        error = (cause == EAGAIN || cause == EACCES) ? std::make_error_code(std::errc::resource_unavailable_try_again)
                                                     : std::error_code(cause, std::generic_category());
        return {};
    }
    error.clear();
    return ExclusiveFile(fd.Release());
}

void ExclusiveFile::Close() noexcept {
    // Closing the only descriptor of the open file description drops its lock.
    if (fd_ >= 0) {
        ::close(std::exchange(fd_, -1));
    }
}

} // namespace Lumapak::Platform
