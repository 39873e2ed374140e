#include "Lumapak/Platform/NamedMutex.h"

#include "Lumapak/Platform/KnownFolders.h"
#include "src/win32/UniqueHandle.h"
#include "src/win32/WideText.h"

#include <utility>

namespace Lumapak::Platform {

using detail::FromHandle;
using detail::ToHandle;

std::optional<NamedMutex> NamedMutex::Open(std::string_view name, std::error_code& error) {
    const auto folder = UserRuntimeDirectory(error);
    if (error) {
        return std::nullopt;
    }
    // A session-local name must not reach another login's holder, as the single-instance pipe,
    // whose name carries the session too, does not.
    const auto path = LockFilePath(folder, SessionScopedName(name));
    // Shared, so every object of the name opens it; the exclusion is the byte-range lock, which
    // belongs to the handle: two objects in one process exclude each other too, and the system
    // drops a dead holder's lock with its handles.
    detail::UniqueHandle handle(
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) {
        error = detail::LastError();
        return std::nullopt;
    }
    if (detail::IsReparsePoint(handle.Get())) {
        error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        return std::nullopt;
    }
    error.clear();
    return NamedMutex(FromHandle(handle.Release()));
}

void NamedMutex::Close() {
    Unlock();
    if (fd_ != ClosedNativeHandle) {
        CloseHandle(ToHandle(std::exchange(fd_, ClosedNativeHandle)));
    }
}

NamedMutex::LockAttempt NamedMutex::TryLockNow() {
    OVERLAPPED whole{};
    if (LockFileEx(ToHandle(fd_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
        return LockAttempt::Taken;
    }
    return GetLastError() == ERROR_LOCK_VIOLATION ? LockAttempt::Busy : LockAttempt::Failed;
}

void NamedMutex::Unlock() {
    if (locked_ && fd_ != ClosedNativeHandle) {
        OVERLAPPED whole{};
        UnlockFileEx(ToHandle(fd_), 0, MAXDWORD, MAXDWORD, &whole);
    }
    locked_ = false;
}

} // namespace Lumapak::Platform
