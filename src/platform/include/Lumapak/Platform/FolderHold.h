#pragma once
// A folder held open and locked, shared or alone, between processes: the lock belongs to the open
// folder itself, so the system drops it when the holder ends, however it ends. On Windows, where a
// folder takes no lock, it is a lock of the file ".hold.lock" in the folder, made on the first
// open; there the open folder is also kept from being removed or renamed, and a folder that is a
// link or junction is not opened.

#include "Lumapak/Platform/NativeHandle.h"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace Lumapak::Platform {

class FolderHold {
public:
    FolderHold() = default;
    ~FolderHold();
    FolderHold(FolderHold&& other) noexcept;
    FolderHold& operator=(FolderHold&& other) noexcept;
    FolderHold(const FolderHold&) = delete;
    FolderHold& operator=(const FolderHold&) = delete;

    // Opens `folder`, holding no lock yet; a closed hold and the open's error on failure.
    static FolderHold Open(const std::filesystem::path& folder, std::error_code& error);
    bool IsOpen() const noexcept { return fd_ != ClosedNativeHandle; }
    // Takes the folder alone without waiting: false while another hold has it.
    bool TryHoldAlone() const noexcept;
    // Holds the folder shared (waiting while another holds it alone); a lock held alone becomes
    // shared. The lock's error on failure.
    std::error_code HoldShared() const noexcept;
    // Removes the entry `name` of the folder when it is a regular file of this user (on Windows also
    // one owned by the owner this user's token gives new files); links and other entries stay. Best effort: a failure
    // leaves the file.
    void RemoveOwnFile(std::string_view name) const noexcept;
    // The open folder, for listing it (ListFileNames).
    NativeHandle Handle() const noexcept { return fd_; }

private:
    NativeHandle fd_ = ClosedNativeHandle;
    // Windows: the lock file's handle.
    NativeHandle lock_ = ClosedNativeHandle;
};

} // namespace Lumapak::Platform
