#pragma once
// A file held open for one owner alone: the stand-in for opening a file with no sharing allowed.
// The exclusion is a lock of the open file itself (an open-file-description lock), so it holds
// between processes and also between two opens in one process, which a per-process lock would
// let share. It binds every opener that goes through this call; other opens of the file are not
// stopped. The system drops the lock with the last descriptor of the open, so a holder that dies
// never leaves the file taken.

#include "Lumapak/Platform/NativeHandle.h"

#include <filesystem>
#include <system_error>

namespace Lumapak::Platform {

class ExclusiveFile {
public:
    ExclusiveFile() = default;
    ~ExclusiveFile();
    ExclusiveFile(ExclusiveFile&& other) noexcept;
    ExclusiveFile& operator=(ExclusiveFile&& other) noexcept;
    ExclusiveFile(const ExclusiveFile&) = delete;
    ExclusiveFile& operator=(const ExclusiveFile&) = delete;

    // Opens `file` for reading and writing and takes it for this handle alone, without waiting.
    // A missing file is created empty (mode 0600 less the umask); an existing one is kept as it
    // is, never truncated. A link at the file's place is not followed (`too_many_symbolic_link_levels`).
    // On failure a closed handle and the cause: `resource_unavailable_try_again` while another
    // handle holds the file (never `permission_denied`, which stays the answer to a denied access
    // right), else the open's own error.
    static ExclusiveFile Open(const std::filesystem::path& file, std::error_code& error);

    bool IsOpen() const noexcept { return fd_ >= 0; }
    // Lets the file go and closes the handle; a closed handle stays closed.
    void Close() noexcept;

private:
    explicit ExclusiveFile(NativeHandle fd) noexcept : fd_(fd) {}
    NativeHandle fd_ = ClosedNativeHandle;
};

} // namespace Lumapak::Platform
