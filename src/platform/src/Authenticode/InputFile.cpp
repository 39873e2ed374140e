/*
 * Opens a regular file read-only and serves bounds-checked reads from it. Open must succeed before
 * ReadAt can: it sets the descriptor and the size that ReadAt checks against, and the destructor
 * closes the descriptor. Status::Trusted from Open means only that the file is ready to read.
 */
#include "src/Authenticode/PeImage.h"

#include "Lumapak/Platform/Authenticode.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Lumapak::Platform::AuthenticodeDetail {

namespace Status = AuthenticodeStatus;

InputFile::~InputFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::int32_t InputFile::Open(const std::filesystem::path& path) {
    // Non-blocking so that a FIFO or device given as the path cannot stall the check; anything but
    // a regular file is refused right after opening.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd_ < 0) {
        switch (errno) {
        case ENOENT: return Status::FileNotFound;
        case ENOTDIR: return Status::PathNotFound;
        case EACCES:
        case EPERM: return Status::AccessDenied;
        case ENOMEM: return Status::OutOfMemory;
        default: return Status::ReadFault;
        }
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        return Status::ReadFault;
    }
    if (S_ISDIR(info.st_mode)) {
        return Status::AccessDenied;
    }
    if (!S_ISREG(info.st_mode)) {
        return Status::SubjectFormUnknown;
    }
    size_ = static_cast<std::uint64_t>(info.st_size);
    return Status::Trusted;
}

bool InputFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t length) const {
    // Comparing with the remainder avoids overflow in offset + length: with size 100 and offset
    // 90, a length of 20 exceeds the 10 left and is refused. A zero length at the very end
    // succeeds.
    if (fd_ < 0 || offset > size_ || length > size_ - offset) {
        return false;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        const ssize_t got = ::pread(fd_, out, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the file shrank after Open recorded its size.
        if (got <= 0) {
            return false;
        }
        out += got;
        offset += static_cast<std::uint64_t>(got);
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace Lumapak::Platform::AuthenticodeDetail
