#include "Lumapak/Platform/ExclusiveFile.h"

#include "src/win32/UniqueHandle.h"
#include "src/win32/WideText.h"

#include <utility>

namespace Lumapak::Platform {

using detail::FromHandle;
using detail::ToHandle;

ExclusiveFile::~ExclusiveFile() { Close(); }

ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept : fd_(std::exchange(other.fd_, ClosedNativeHandle)) {}

ExclusiveFile& ExclusiveFile::operator=(ExclusiveFile&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, ClosedNativeHandle);
    }
    return *this;
}

ExclusiveFile ExclusiveFile::Open(const std::filesystem::path& file, std::error_code& error) {
    // No sharing at all: every other open of the file, in any process, fails with a sharing
    // violation while this handle lives, and the system ends that with the handle.
    detail::UniqueHandle handle(CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) {
        error = detail::LastError(); // a sharing violation is the busy error
        return {};
    }
    if (detail::IsReparsePoint(handle.Get())) {
        error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        return {};
    }
    error.clear();
    return ExclusiveFile(FromHandle(handle.Release()));
}

void ExclusiveFile::Close() noexcept {
    if (fd_ != ClosedNativeHandle) {
        CloseHandle(ToHandle(std::exchange(fd_, ClosedNativeHandle)));
    }
}

} // namespace Lumapak::Platform
