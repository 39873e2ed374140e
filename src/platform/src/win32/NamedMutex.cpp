#include "Lumapak/Platform/NamedMutex.h"

#include "Lumapak/Platform/KnownFolders.h"
#include "src/win32/UniqueHandle.h"
#include "src/win32/WideText.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace Lumapak::Platform {

using detail::FromHandle;
using detail::ToHandle;

namespace {
// How often a timed wait asks again: a byte-range lock has no timed form.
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
    const auto path = LockFilePath(folder, name);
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

void NamedMutex::Close() {
    Unlock();
    if (fd_ != ClosedNativeHandle) {
        CloseHandle(ToHandle(std::exchange(fd_, ClosedNativeHandle)));
    }
}

bool NamedMutex::TryLockFor(std::chrono::milliseconds wait) {
    if (fd_ == ClosedNativeHandle) {
        return false;
    }
    if (locked_) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        OVERLAPPED whole{};
        if (LockFileEx(ToHandle(fd_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                       &whole)) {
            locked_ = true;
            return true;
        }
        if (GetLastError() != ERROR_LOCK_VIOLATION) {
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
    if (locked_ && fd_ != ClosedNativeHandle) {
        OVERLAPPED whole{};
        UnlockFileEx(ToHandle(fd_), 0, MAXDWORD, MAXDWORD, &whole);
    }
    locked_ = false;
}

} // namespace Lumapak::Platform
