#include "Lumapak/Platform/FolderHold.h"

#include "src/SystemToken.h"
#include "src/win32/FinalPath.h"
#include "src/win32/UniqueHandle.h"
#include "src/win32/WideText.h"

#include <optional>
#include <string>
#include <utility>

#include <aclapi.h>
#include <sddl.h>

// A folder handle takes no byte-range lock, so the hold locks a file of its own inside the folder;
// the system drops that lock with the handle, however the holder ends. The folder's own handle
// shares no deletion, so the folder is neither removed nor renamed while a hold lives.

namespace Lumapak::Platform {

namespace {

using detail::FromHandle;
using detail::ToHandle;
using detail::UniqueHandle;

constexpr wchar_t kLockFileName[] = L".hold.lock";

void Close(NativeHandle& handle) noexcept {
    if (handle != ClosedNativeHandle) {
        CloseHandle(ToHandle(std::exchange(handle, ClosedNativeHandle)));
    }
}

// The whole file's lock range: one byte at the start, the same for every holder.
bool LockRange(HANDLE file, DWORD flags) {
    OVERLAPPED at{};
    return LockFileEx(file, flags, 0, 1, 0, &at) != FALSE;
}

// Whether `owner` is this process's own: its user, or the owner its token gives what it creates
// (an elevated administrator's files belong to the administrators group).
bool IsOwnEntry(PSID owner) {
    if (const auto sid = Detail::SystemUserSid()) {
        PSID own = nullptr;
        if (ConvertStringSidToSidW(detail::Widen(*sid).c_str(), &own)) {
            const bool same = EqualSid(owner, own) != FALSE;
            LocalFree(own);
            if (same) {
                return true;
            }
        }
    }
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
        return false;
    }
    UniqueHandle token(raw);
    DWORD needed = 0;
    GetTokenInformation(token.Get(), TokenOwner, nullptr, 0, &needed);
    if (needed == 0) {
        return false;
    }
    std::string buffer(needed, '\0');
    if (!GetTokenInformation(token.Get(), TokenOwner, buffer.data(), needed, &needed)) {
        return false;
    }
    return EqualSid(owner, reinterpret_cast<const TOKEN_OWNER*>(buffer.data())->Owner) != FALSE;
}

} // namespace

FolderHold::~FolderHold() {
    Close(lock_);
    Close(fd_);
}

FolderHold::FolderHold(FolderHold&& other) noexcept
    : fd_(std::exchange(other.fd_, ClosedNativeHandle)), lock_(std::exchange(other.lock_, ClosedNativeHandle)) {}

FolderHold& FolderHold::operator=(FolderHold&& other) noexcept {
    if (this != &other) {
        Close(lock_);
        Close(fd_);
        fd_ = std::exchange(other.fd_, ClosedNativeHandle);
        lock_ = std::exchange(other.lock_, ClosedNativeHandle);
    }
    return *this;
}

FolderHold FolderHold::Open(const std::filesystem::path& folder, std::error_code& error) {
    FolderHold opened;
    // The folder itself, never what a link or junction there leads to.
    UniqueHandle handle(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) {
        error = detail::LastError();
        return opened;
    }
    FILE_ATTRIBUTE_TAG_INFO facts{};
    if (!GetFileInformationByHandleEx(handle.Get(), FileAttributeTagInfo, &facts, sizeof facts)) {
        error = detail::LastError();
        return opened;
    }
    if ((facts.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        return opened;
    }
    if ((facts.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = std::make_error_code(std::errc::not_a_directory);
        return opened;
    }
    // Found through the held handle, so the lock file lies in the folder that is held.
    const auto path = detail::FinalPathOf(handle.Get(), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (!path) {
        error = detail::LastError();
        return opened;
    }
    const std::wstring lockPath = *path + L"\\" + kLockFileName;
    UniqueHandle lock(CreateFileW(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!lock) {
        error = detail::LastError();
        return opened;
    }
    if (detail::IsReparsePoint(lock.Get())) {
        error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        return opened;
    }
    error.clear();
    opened.fd_ = FromHandle(handle.Release());
    opened.lock_ = FromHandle(lock.Release());
    return opened;
}

bool FolderHold::TryHoldAlone() const noexcept {
    return LockRange(ToHandle(lock_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY);
}

std::error_code FolderHold::HoldShared() const noexcept {
    // A lock cannot change its kind here: a lock held alone is given up first (nothing when none
    // is held), then taken shared.
    OVERLAPPED at{};
    UnlockFileEx(ToHandle(lock_), 0, 1, 0, &at);
    if (LockRange(ToHandle(lock_), 0)) {
        return {};
    }
    return detail::LastError();
}

void FolderHold::RemoveOwnFile(std::string_view name) const noexcept {
    try {
        if (name.empty() || name.find_first_of("\\/:") != std::string_view::npos || name == "." || name == "..") {
            return;
        }
        const auto folder = detail::FinalPathOf(ToHandle(fd_), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (!folder) {
            return;
        }
        const std::wstring path = *folder + L"\\" + detail::Widen(name);
        UniqueHandle entry(CreateFileW(path.c_str(), DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!entry) {
            return;
        }
        FILE_ATTRIBUTE_TAG_INFO facts{};
        if (!GetFileInformationByHandleEx(entry.Get(), FileAttributeTagInfo, &facts, sizeof facts) ||
            (facts.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
            return;
        }
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (GetSecurityInfo(entry.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
            return;
        }
        const bool own = owner != nullptr && IsOwnEntry(owner);
        LocalFree(descriptor);
        if (!own) {
            return;
        }
        // Removed through the handle that was judged, so no entry put there meanwhile goes instead.
        FILE_DISPOSITION_INFO dispose{};
        dispose.DeleteFile = TRUE;
        SetFileInformationByHandle(entry.Get(), FileDispositionInfo, &dispose, sizeof dispose);
    } catch (...) {
        // Best effort: a name that is no text leaves the file.
    }
}

} // namespace Lumapak::Platform
