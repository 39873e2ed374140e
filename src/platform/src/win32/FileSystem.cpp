#include "Lumapak/Platform/FileSystem.h"

#include "Lumapak/Platform/PathText.h"
#include "src/StaleTemporaryFiles.h"
#include "src/win32/FinalPath.h"
#include "src/win32/UniqueHandle.h"
#include "src/win32/WideText.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace Lumapak::Platform {

using detail::FromHandle;
using detail::LastError;
using detail::Narrow;
using detail::ToHandle;
using detail::UniqueHandle;

namespace {

std::error_code WriteAll(HANDLE file, std::string_view content) {
    while (!content.empty()) {
        const DWORD chunk = content.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(content.size());
        DWORD written = 0;
        if (!WriteFile(file, content.data(), chunk, &written, nullptr)) {
            return LastError();
        }
        content.remove_prefix(written);
    }
    return {};
}

// The final path of a folder as UTF-8 text, in the form `flags` asks for.
std::optional<std::string> FinalFolderPath(const fs::path& folder, DWORD flags) {
    // Backup semantics open folders; sharing everything, so nobody's use of the folder is in the way.
    UniqueHandle handle(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) {
        return std::nullopt;
    }
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(handle.Get(), FileBasicInfo, &info, sizeof info) ||
        (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return std::nullopt;
    }
    const auto path = detail::FinalPathOf(handle.Get(), flags);
    if (!path) {
        return std::nullopt;
    }
    return Narrow(*path);
}

// The rename class whose flags ask for POSIX semantics (FileRenameInfoEx, declared only for
// _WIN32_WINNT 0x0A000002 and later) and those flags.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// Renames the open file (opened with DELETE access) to `target`, replacing what is there, so the
// file never stands unheld between its last write and its new name. With POSIX semantics a
// target that a reader holds open (sharing deletion, as every reader here does) is replaced too,
// the reader keeping the old content; the classic rename refuses such a target with access
// denied. A volume or system without them (FAT, wine) gets the classic rename.
std::error_code RenameOpenFile(HANDLE file, const fs::path& target) {
    const std::wstring& name = target.native();
    const std::size_t bytes = sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(bytes, 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, name.data(), name.size() * sizeof(wchar_t));
    // The flags share their place with ReplaceIfExists at the start of the record.
    const DWORD flags = kRenameReplaceIfExists | kRenamePosixSemantics;
    std::memcpy(buffer.data(), &flags, sizeof flags);
    if (SetFileInformationByHandle(file, kFileRenameInfoEx, info, static_cast<DWORD>(bytes))) {
        return {};
    }
    const DWORD refused = GetLastError();
    if (refused != ERROR_INVALID_PARAMETER && refused != ERROR_NOT_SUPPORTED && refused != ERROR_INVALID_FUNCTION) {
        return detail::Win32Error(refused);
    }
    std::memset(buffer.data(), 0, sizeof flags);
    info->ReplaceIfExists = TRUE;
    if (!SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(bytes))) {
        return LastError();
    }
    return {};
}

// Never destroyed: exit-time code (the health store's last save) still writes files after the
// process's static objects are gone.
Detail::StaleTemporaryFileSweeper& Sweeper() {
    static auto* sweeper = new Detail::StaleTemporaryFileSweeper();
    return *sweeper;
}

} // namespace

std::optional<std::string> GetFinalPath(const fs::path& folder) {
    return FinalFolderPath(folder, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
}

std::optional<std::string> GetFinalPathWithVolumeGuid(const fs::path& folder) {
    return FinalFolderPath(folder, FILE_NAME_NORMALIZED | VOLUME_NAME_GUID);
}

std::optional<std::string> GetVolumeMountPath(std::string_view volumeName) {
    std::wstring volume;
    try {
        volume = detail::Widen(volumeName);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD needed = 0;
    if (!GetVolumePathNamesForVolumeNameW(volume.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()), &needed)) {
        if (GetLastError() != ERROR_MORE_DATA) {
            return std::nullopt;
        }
        buffer.assign(needed, L'\0');
        if (!GetVolumePathNamesForVolumeNameW(volume.c_str(), buffer.data(), needed, &needed)) {
            return std::nullopt;
        }
    }
    // A list of strings, each ended by a null; the first is the first mount path.
    const std::wstring first(buffer.c_str());
    if (first.empty()) {
        return std::nullopt;
    }
    return Narrow(first);
}

std::error_code MoveFile(const fs::path& from, const fs::path& to, bool replaceExisting) {
    // Without MOVEFILE_REPLACE_EXISTING the system refuses an existing target in the same step.
    // No copy across volumes: a move stays one step, as a rename is.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replaceExisting ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExW(from.c_str(), to.c_str(), flags)) {
        return LastError();
    }
    return {};
}

std::error_code ReplaceFile(const fs::path& source, const fs::path& target) {
    if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return LastError();
    }
    return {};
}

std::error_code WriteFileAtomically(const fs::path& target, std::string_view content, FileReaders) {
    static std::atomic<unsigned> counter{0};
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // Writers killed before their rename leave temporary files; the first write to a folder
    // removes them.
    Sweeper().SweepOnce(folder);

    // Who may read the new file follows the folder's inherited access list: the per-user folders
    // are the user's alone, the machine-wide ones readable by every user.
    fs::path temp;
    UniqueHandle file;
    for (int attempt = 0; !file; ++attempt) {
        if (attempt > 1000) {
            return std::make_error_code(std::errc::file_exists);
        }
        temp = folder / PathFromUtf8(Detail::TemporaryFileName(PathToUtf8(target.filename()),
                                                               static_cast<long>(GetCurrentProcessId()), counter++));
        // Shared with readers only, from creation to rename and until closed: a sweeper's open
        // (which shares nothing and asks to delete) meets a sharing violation, which is how it
        // tells a live writer, while a reader of the target that opens it between the rename and
        // the close is not turned away.
        file.Reset(CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            return LastError();
        }
    }
    auto fail = [&](std::error_code error) {
        FILE_DISPOSITION_INFO dispose{};
        dispose.DeleteFile = TRUE;
        SetFileInformationByHandle(file.Get(), FileDispositionInfo, &dispose, sizeof dispose);
        file.Reset();
        return error;
    };
    if (auto error = WriteAll(file.Get(), content)) {
        return fail(error);
    }
    if (!FlushFileBuffers(file.Get())) {
        return fail(LastError());
    }
    const fs::path absoluteTarget = fs::absolute(target);
    if (auto error = RenameOpenFile(file.Get(), absoluteTarget)) {
        return fail(error);
    }
    file.Reset();
    return {};
}

std::error_code CreatePrivateFolders(const fs::path& folder) {
    std::error_code error;
    if (folder.empty() || fs::is_directory(folder, error)) {
        return {};
    }
    const fs::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder) {
        if (auto failure = CreatePrivateFolders(parent)) {
            return failure;
        }
    }
    // The new folder inherits its parent's access list; below the user's profile that is the
    // user's alone, as 0700 is on Linux.
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return LastError();
    }
    if (!fs::is_directory(folder, error)) {
        return error ? error : std::make_error_code(std::errc::not_a_directory);
    }
    return {};
}

std::error_code CreateFileIfMissing(const fs::path& file) {
    // CREATE_NEW refuses any existing name, a link included, without following it.
    UniqueHandle handle(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) {
        return LastError();
    }
    return {};
}

namespace {
// Append-only access: every write goes to the end of the file in one step, as O_APPEND's.
HANDLE OpenForAppend(const fs::path& file) {
    return CreateFileW(file.c_str(), FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}
} // namespace

std::error_code AppendToFile(const fs::path& file, std::string_view content) {
    UniqueHandle handle(OpenForAppend(file));
    if (!handle) {
        return LastError();
    }
    return WriteAll(handle.Get(), content);
}

AppendFile::~AppendFile() { Close(); }

AppendFile::AppendFile(AppendFile&& other) noexcept : fd_(std::exchange(other.fd_, ClosedNativeHandle)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, ClosedNativeHandle);
    }
    return *this;
}

AppendFile AppendFile::Open(const fs::path& file, std::error_code& error) {
    AppendFile opened;
    UniqueHandle handle(OpenForAppend(file));
    if (!handle) {
        error = LastError();
        return opened;
    }
    error.clear();
    opened.fd_ = FromHandle(handle.Release());
    return opened;
}

std::error_code AppendFile::Append(std::string_view content) const {
    if (!IsOpen()) {
        return std::make_error_code(std::errc::bad_file_descriptor);
    }
    return WriteAll(ToHandle(fd_), content);
}

bool AppendFile::IsStillAt(const fs::path& file) const {
    if (!IsOpen()) {
        return false;
    }
    UniqueHandle named(CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION open{};
    BY_HANDLE_FILE_INFORMATION other{};
    return named && GetFileInformationByHandle(ToHandle(fd_), &open) &&
           GetFileInformationByHandle(named.Get(), &other) && open.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
           open.nFileIndexHigh == other.nFileIndexHigh && open.nFileIndexLow == other.nFileIndexLow;
}

void AppendFile::Close() noexcept {
    if (fd_ != ClosedNativeHandle) {
        CloseHandle(ToHandle(std::exchange(fd_, ClosedNativeHandle)));
    }
}

NewFile::~NewFile() { Close(); }

NewFile::NewFile(NewFile&& other) noexcept : fd_(std::exchange(other.fd_, ClosedNativeHandle)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, ClosedNativeHandle);
    }
    return *this;
}

// Who reads a new file follows its folder's inherited access, as for every file made here.
NewFile NewFile::Create(const fs::path& file, std::error_code& error, FileReaders) {
    NewFile created;
    UniqueHandle handle(
        CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) {
        error = LastError();
        return created;
    }
    error.clear();
    created.fd_ = FromHandle(handle.Release());
    return created;
}

std::error_code NewFile::Write(std::string_view content) const {
    if (!IsOpen()) {
        return std::make_error_code(std::errc::bad_file_descriptor);
    }
    return WriteAll(ToHandle(fd_), content);
}

std::error_code NewFile::Close() noexcept {
    if (fd_ == ClosedNativeHandle) {
        return {};
    }
    HANDLE handle = ToHandle(std::exchange(fd_, ClosedNativeHandle));
    std::error_code error;
    if (!FlushFileBuffers(handle)) {
        error = LastError();
    }
    if (!CloseHandle(handle) && !error) {
        error = LastError();
    }
    return error;
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ != ClosedNativeHandle) {
        CloseHandle(ToHandle(fd_));
    }
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : fd_(std::exchange(other.fd_, ClosedNativeHandle)), size_(other.size_) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        if (fd_ != ClosedNativeHandle) {
            CloseHandle(ToHandle(fd_));
        }
        fd_ = std::exchange(other.fd_, ClosedNativeHandle);
        size_ = other.size_;
    }
    return *this;
}

ReadOnlyFile ReadOnlyFile::Open(const fs::path& file, std::error_code& error) {
    // The reparse point itself is opened, so a link is seen as one and refused, never followed.
    UniqueHandle handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) {
        error = LastError();
        return {};
    }
    if (detail::IsReparsePoint(handle.Get())) {
        error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        return {};
    }
    BY_HANDLE_FILE_INFORMATION facts{};
    if (!GetFileInformationByHandle(handle.Get(), &facts)) {
        error = LastError();
        return {};
    }
    if ((facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || GetFileType(handle.Get()) != FILE_TYPE_DISK) {
        error = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    ReadOnlyFile opened;
    opened.size_ = (static_cast<std::uint64_t>(facts.nFileSizeHigh) << 32) | facts.nFileSizeLow;
    opened.fd_ = FromHandle(handle.Release());
    error.clear();
    return opened;
}

std::size_t ReadOnlyFile::ReadAt(std::uint64_t offset, char* out, std::size_t length, std::error_code& error) const {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD chunk = length > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length);
    DWORD got = 0;
    if (!ReadFile(ToHandle(fd_), out, chunk, &got, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) {
            error.clear();
            return 0;
        }
        error = LastError();
        return 0;
    }
    error.clear();
    return got;
}

std::error_code ReadWholeFile(const fs::path& file, std::string& content) {
    content.clear();
    // Shared for everything, so a writer's own handle or a pending rename never stops a read.
    UniqueHandle handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) {
        // A folder refuses a plain open with access denied; callers tell a folder by its own error.
        const DWORD cause = GetLastError();
        const DWORD attributes = GetFileAttributesW(file.c_str());
        if (cause == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return std::make_error_code(std::errc::is_a_directory);
        }
        return detail::Win32Error(cause);
    }
    LARGE_INTEGER size{};
    if (GetFileSizeEx(handle.Get(), &size) && size.QuadPart > 0 && size.QuadPart < (1LL << 32)) {
        content.reserve(static_cast<std::size_t>(size.QuadPart));
    }
    char buffer[65536];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(handle.Get(), buffer, sizeof buffer, &read, nullptr)) {
            const auto error = LastError();
            content.clear();
            return error;
        }
        if (read == 0) {
            return {};
        }
        content.append(buffer, read);
    }
}

std::error_code RemoveFileBeneath(const fs::path& root, const fs::path& file) {
    const fs::path relative = file.lexically_normal().lexically_relative(root.lexically_normal());
    std::vector<fs::path> parts;
    for (const auto& part : relative) {
        if (part.empty() || part == "." || part == "..") {
            return std::make_error_code(std::errc::invalid_argument);
        }
        parts.push_back(part);
    }
    if (root.empty() || parts.empty()) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    // Each folder between is opened without following a reparse point and held open without
    // delete sharing, so none can be renamed away or swapped for a link while the walk goes on.
    std::vector<UniqueHandle> held;
    fs::path walked = root;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        walked /= parts[i];
        UniqueHandle folder(CreateFileW(walked.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!folder) {
            return LastError();
        }
        FILE_ATTRIBUTE_TAG_INFO info{};
        if (!GetFileInformationByHandleEx(folder.Get(), FileAttributeTagInfo, &info, sizeof info)) {
            return LastError();
        }
        if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            return std::make_error_code(std::errc::too_many_symbolic_link_levels);
        }
        if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return std::make_error_code(std::errc::not_a_directory);
        }
        held.push_back(std::move(folder));
    }
    walked /= parts.back();
    UniqueHandle target(CreateFileW(walked.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!target) {
        return LastError();
    }
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(target.Get(), FileAttributeTagInfo, &info, sizeof info)) {
        return LastError();
    }
    if ((info.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    FILE_DISPOSITION_INFO dispose{};
    dispose.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(target.Get(), FileDispositionInfo, &dispose, sizeof dispose)) {
        return LastError();
    }
    return {};
}

std::vector<std::string> ListFileNames(NativeHandle folder, const std::function<bool(std::string_view)>& accept) {
    std::vector<std::string> names;
    const auto path = detail::FinalPathOf(ToHandle(folder), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (!path) {
        return names;
    }
    WIN32_FIND_DATAW entry{};
    const std::wstring pattern = *path + L"\\*";
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
            continue;
        }
        std::string name = Narrow(entry.cFileName);
        if (accept(name)) {
            names.push_back(std::move(name));
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

} // namespace Lumapak::Platform
