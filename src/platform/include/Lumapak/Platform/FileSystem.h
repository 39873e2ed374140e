#pragma once
// File-system calls that the standard library does not give in the form the system needs:
// final paths of folders, moves that never overwrite, atomic replacement, single-call appends.
// Failures come back as error codes; callers decide what a failure means.

#include "Lumapak/Platform/NativeHandle.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace Lumapak::Platform {

// The final path of an existing folder, links resolved, in the platform's normal ("DOS") form.
// On Windows this form may carry the extended-length prefix; callers strip it.
// Whether the file system compares file names ignoring case, as Windows' does; Linux's compare
// them exactly, so "Desktop" and "desktop" are two folders.
#ifdef _WIN32
inline constexpr bool FileNamesIgnoreCase = true;
#else
inline constexpr bool FileNamesIgnoreCase = false;
#endif

std::optional<std::string> GetFinalPath(const std::filesystem::path& folder);
// The same path with the volume named by its GUID ("\\?\Volume{...}\rest"); none where the
// platform has no such names (Linux).
std::optional<std::string> GetFinalPathWithVolumeGuid(const std::filesystem::path& folder);
// The first mount path of a volume given as "\\?\Volume{...}\"; none when it has none.
std::optional<std::string> GetVolumeMountPath(std::string_view volumeName);

// Moves a file. Without `replaceExisting` an existing target fails with `file_exists`, checked
// atomically with the move.
std::error_code MoveFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replaceExisting);
// Replaces `target` by `source` in one step (a rename on the same volume).
std::error_code ReplaceFile(const std::filesystem::path& source, const std::filesystem::path& target);
// Who may read a file that a call here creates: its user alone (mode 0600, for everything kept per
// user, as the per-user folders are on Windows) or every user (0644 less the umask, for the
// machine-wide files every user reads).
enum class FileReaders { User, Everyone };

// Writes `content` to a temporary file beside `target`, flushes it to disk and renames it over
// `target`, so readers see either the old or the new content, never a part. A regular file it
// replaces keeps its permission bits; a new file gets those `readers` says.
std::error_code WriteFileAtomically(const std::filesystem::path& target, std::string_view content,
                                    FileReaders readers = FileReaders::User);
// Creates `file` empty (mode 0600) unless something of that name exists (a link counts, and is not
// followed); an existing file is never truncated. `file_exists` when the name was taken.
std::error_code CreateFileIfMissing(const std::filesystem::path& file);
// Appends `content` to the file (created when missing, mode 0600) with one write, so that lines of
// several processes appending to one file do not interleave.
std::error_code AppendToFile(const std::filesystem::path& file, std::string_view content);
// Creates the folder and every missing parent, each new one readable by its user only (mode 0700);
// folders that exist stay as they are. `not_a_directory` or `file_exists` when a file is in the way.
std::error_code CreatePrivateFolders(const std::filesystem::path& folder);

// A file kept open for appending, for writers of many lines: each Append is one write in append
// mode, as AppendToFile's, without opening the file again. Move-only; closed when destroyed.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(AppendFile&& other) noexcept;
    AppendFile& operator=(AppendFile&& other) noexcept;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens `file` for appending, created when missing (mode 0600); a closed
    // handle and the cause on failure.
    static AppendFile Open(const std::filesystem::path& file, std::error_code& error);
    bool IsOpen() const noexcept { return fd_ >= 0; }
    // One write of `content` at the file's end (raises nothing; a closed handle gives `bad_file_descriptor`).
    std::error_code Append(std::string_view content) const;
    // Whether `file` still names the open file: false once it was moved away, replaced or removed.
    bool IsStillAt(const std::filesystem::path& file) const;
    void Close() noexcept;

private:
    NativeHandle fd_ = ClosedNativeHandle;
};
// A file made new for writing piece by piece, for downloads too large to hold: the name must be
// free (an existing file or link fails with `file_exists`, no link is followed), mode 0600.
// Move-only; closed when destroyed.
class NewFile {
public:
    NewFile() = default;
    ~NewFile();
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Creates `file`, readable as `readers` says; a closed handle and the cause on failure.
    static NewFile Create(const std::filesystem::path& file, std::error_code& error,
                          FileReaders readers = FileReaders::User);
    bool IsOpen() const noexcept { return fd_ >= 0; }
    // Writes all of `content` at the end of what was written.
    std::error_code Write(std::string_view content) const;
    // Flushes the file to disk and closes it; the first failure of the two.
    std::error_code Close() noexcept;

private:
    NativeHandle fd_ = ClosedNativeHandle;
};

// A regular file opened for reading at any offset, for readers that take a large file piece by
// piece (an archive's entries where they lie). A link at the file's place is not followed
// (`too_many_symbolic_link_levels`); anything but a regular file fails with `invalid_argument`.
// Move-only; closed when destroyed.
class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    ~ReadOnlyFile();
    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Opens `file`; a closed handle and the cause on failure.
    static ReadOnlyFile Open(const std::filesystem::path& file, std::error_code& error);
    bool IsOpen() const noexcept { return fd_ != ClosedNativeHandle; }
    // The file's size when it was opened.
    std::uint64_t Size() const noexcept { return size_; }
    // Reads up to `length` bytes at `offset` into `out`: how many were read, 0 at the file's end,
    // and the cause in `error` on failure (then 0).
    std::size_t ReadAt(std::uint64_t offset, char* out, std::size_t length, std::error_code& error) const;

private:
    NativeHandle fd_ = ClosedNativeHandle;
    std::uint64_t size_ = 0;
};

// Reads the whole file into `content` (its bytes, undecoded). On failure `content` is left empty
// and the error names the cause: `no_such_file_or_directory` for a missing file, the open's or
// read's own error otherwise. The one whole-file reader of the system: callers decode the bytes.
std::error_code ReadWholeFile(const std::filesystem::path& file, std::string& content);

// Deletes the regular file `file`, which lies lexically below the folder `root`, without following
// any link below `root` (`root` itself may be one): each folder between them is opened refusing
// links, so none can be swapped in after a check. `too_many_symbolic_link_levels` when a folder
// between is a link, `not_a_directory` when it is no folder, `invalid_argument` when `file` is not
// below `root` or is no regular file (a link to one included); `no_such_file_or_directory` when
// it is missing.
std::error_code RemoveFileBeneath(const std::filesystem::path& root, const std::filesystem::path& file);

// The names, in listing order, of the entries of the folder open as the handle `folder` that
// may be regular files (listed as regular or of unknown type) and that `accept` takes; empty when
// the folder cannot be listed. The descriptor stays open. The listing's type is only a hint: a
// caller checks each name's file itself before acting on it.
std::vector<std::string> ListFileNames(NativeHandle folder, const std::function<bool(std::string_view)>& accept);

} // namespace Lumapak::Platform
