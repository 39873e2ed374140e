#include "src/Authenticode/PeImage.h"

#include "Lumapak/Platform/Authenticode.h"
#include "src/win32/UniqueHandle.h"

namespace Lumapak::Platform::AuthenticodeDetail {

namespace Status = AuthenticodeStatus;

InputFile::~InputFile() {
    if (fd_ != ClosedNativeHandle) {
        CloseHandle(detail::ToHandle(fd_));
    }
}

std::int32_t InputFile::Open(const std::filesystem::path& path) {
    // Backup semantics open a folder too, so that it is told apart from a missing file as on Linux.
    detail::UniqueHandle handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) {
        switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND: return Status::FileNotFound;
        case ERROR_PATH_NOT_FOUND: return Status::PathNotFound;
        case ERROR_ACCESS_DENIED: return Status::AccessDenied;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return Status::OutOfMemory;
        default: return Status::ReadFault;
        }
    }
    BY_HANDLE_FILE_INFORMATION facts{};
    if (!GetFileInformationByHandle(handle.Get(), &facts)) {
        return GetFileType(handle.Get()) == FILE_TYPE_DISK ? Status::ReadFault : Status::SubjectFormUnknown;
    }
    if ((facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Status::AccessDenied;
    }
    if (GetFileType(handle.Get()) != FILE_TYPE_DISK) {
        return Status::SubjectFormUnknown;
    }
    size_ = (static_cast<std::uint64_t>(facts.nFileSizeHigh) << 32) | facts.nFileSizeLow;
    fd_ = detail::FromHandle(handle.Release());
    return Status::Trusted;
}

bool InputFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t length) const {
    if (fd_ == ClosedNativeHandle || offset > size_ || length > size_ - offset) {
        return false;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD chunk = length > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length);
        DWORD got = 0;
        if (!ReadFile(detail::ToHandle(fd_), out, chunk, &got, &at) || got == 0) {
            return false;
        }
        out += got;
        offset += got;
        length -= got;
    }
    return true;
}

} // namespace Lumapak::Platform::AuthenticodeDetail
