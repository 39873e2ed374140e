#pragma once
// A named mutex shared by the processes of one user: an exclusive lock on a lock file in the
// user's runtime folder. A holder that dies releases it, so an abandoned mutex counts as free.
// Every object holds its own lock, so two objects of one name exclude each other also within
// one process (and a thread that asks twice through two objects waits for itself). A name in the
// "Local\" namespace is, as on Windows, the login session's (CurrentSessionId): holders in other
// sessions of the user do not see it; any other name spans all the user's sessions.

#include "Lumapak/Platform/NativeHandle.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace Lumapak::Platform {

class NamedMutex {
public:
    static constexpr std::string_view LocalNamespace = "Local\\";
    // Opens or creates the mutex without taking it; none (with the reason) when its lock file
    // cannot be opened.
    static std::optional<NamedMutex> Open(std::string_view name, std::error_code& error);
    // The lock file that stands for `name` (characters other than letters, digits, '.', '-' and
    // '_' become '_').
    static std::filesystem::path LockFilePath(const std::filesystem::path& runtimeFolder, std::string_view name);

    NamedMutex(NamedMutex&& other) noexcept;
    NamedMutex& operator=(NamedMutex&& other) noexcept;
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;
    // Releases the mutex when held and closes it.
    ~NamedMutex();

    // Takes the mutex, waiting up to `wait`; false when it stayed taken elsewhere.
    bool TryLockFor(std::chrono::milliseconds wait);
    void Unlock();
    bool IsLocked() const { return locked_; }

private:
    enum class LockAttempt { Taken, Busy, Failed };
    explicit NamedMutex(NativeHandle fd) : fd_(fd) {}
    // The name the lock file is made from: a "Local\" name with the session added, as the runtime
    // folder is the user's across all logins on both systems; any other name as it is.
    static std::string SessionScopedName(std::string_view name);
    void Close();
    // One try at the lock without waiting, each system's own; Busy when another object holds it.
    LockAttempt TryLockNow();
    NativeHandle fd_ = ClosedNativeHandle;
    bool locked_ = false;
};

} // namespace Lumapak::Platform
