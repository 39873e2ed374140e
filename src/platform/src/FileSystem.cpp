#include "Lumapak/Platform/FileSystem.h"

#include "StaleTemporaryFiles.h"
#include "UniqueFd.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Lumapak::Platform {

namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

// Closes `fd` now, reporting a failure of the close itself (which may carry a write error).
std::error_code Close(detail::UniqueFd& fd) {
    const int raw = fd.Release();
    if (raw >= 0 && ::close(raw) != 0) {
        return LastError();
    }
    return {};
}

std::error_code WriteAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return LastError();
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

} // namespace

std::optional<std::string> GetFinalPath(const fs::path& folder) {
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (resolved == nullptr) {
        return std::nullopt;
    }
    std::string out(resolved);
    std::free(resolved);
    struct stat info {};
    if (::stat(out.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> GetFinalPathWithVolumeGuid(const fs::path&) { return std::nullopt; }

std::optional<std::string> GetVolumeMountPath(std::string_view) { return std::nullopt; }

std::error_code MoveFile(const fs::path& from, const fs::path& to, bool replaceExisting) {
    if (replaceExisting) {
        return ReplaceFile(from, to);
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return LastError();
    }
    // The file system cannot refuse to replace in a rename: a hard link refuses an existing
    // target just as atomically; then drop the old name.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return LastError();
    }
    if (::unlink(from.c_str()) != 0) {
        return LastError();
    }
    return {};
}

std::error_code ReplaceFile(const fs::path& source, const fs::path& target) {
    if (::rename(source.c_str(), target.c_str()) != 0) {
        return LastError();
    }
    return {};
}

namespace {

// Never destroyed: exit-time code (the health store's last save) still writes files after the
// process's static objects are gone.
Detail::StaleTemporaryFileSweeper& Sweeper() {
    static auto* sweeper = new Detail::StaleTemporaryFileSweeper();
    return *sweeper;
}

bool NameIsFile(const fs::path& name, int fd) {
    struct stat named {};
    struct stat opened {};
    return ::lstat(name.c_str(), &named) == 0 && ::fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
           named.st_ino == opened.st_ino;
}

} // namespace

std::error_code WriteFileAtomically(const fs::path& target, std::string_view content, FileReaders readers) {
    static std::atomic<unsigned> counter{0};
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // Writers killed before their rename leave temporary files; the first write to a folder
    // removes them.
    Sweeper().SweepOnce(folder);

    fs::path temp;
    int opened = -1;
    // A name may be taken by a temporary file that an earlier process of the same id left behind.
    for (int attempt = 0; opened < 0; ++attempt) {
        if (attempt > 1000) {
            return std::make_error_code(std::errc::file_exists);
        }
        temp = folder / Detail::TemporaryFileName(target.filename().string(), ::getpid(), counter++);
        opened = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        readers == FileReaders::Everyone ? 0644 : 0600);
        if (opened < 0) {
            if (errno != EEXIST) {
                return LastError();
            }
            continue;
        }
        // Locked from here to the rename: a sweeper removes only files nobody holds. One may
        // have taken the new file before the lock; then it is (or will be) gone: take another name.
        if (::flock(opened, LOCK_EX | LOCK_NB) != 0) {
            const auto error = LastError();
            ::close(opened);
            opened = -1;
            if (error != std::errc::operation_would_block) {
                return error;
            }
        } else if (!NameIsFile(temp, opened)) {
            ::close(opened);
            opened = -1;
        }
    }
    detail::UniqueFd fd(opened);
    auto fail = [&](std::error_code error) {
        ::unlink(temp.c_str());
        Close(fd);
        return error;
    };
    // The file it replaces keeps who may read it, as a replace in place would.
    struct stat replaced {};
    if (::lstat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode) &&
        ::fchmod(fd.Get(), replaced.st_mode & 0777) != 0) {
        return fail(LastError());
    }
    if (auto error = WriteAll(fd.Get(), content)) {
        return fail(error);
    }
    if (::fsync(fd.Get()) != 0) {
        return fail(LastError());
    }
    // A second descriptor of the same open file keeps the lock while the first is closed, so
    // the close can report a late write error before the rename.
    detail::UniqueFd lock(::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 0));
    if (!lock) {
        return fail(LastError());
    }
    if (auto error = Close(fd)) {
        ::unlink(temp.c_str());
        return error;
    }
    if (auto error = ReplaceFile(temp, target)) {
        ::unlink(temp.c_str());
        return error;
    }
    Close(lock);
    // Make the rename itself durable.
    detail::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) {
        ::fsync(dir.Get());
    }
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
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return LastError();
    }
    // Made here or meanwhile by another writer; a file in the way is no folder.
    if (!fs::is_directory(folder, error)) {
        return error ? error : std::make_error_code(std::errc::not_a_directory);
    }
    return {};
}

std::error_code CreateFileIfMissing(const fs::path& file) {
    detail::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        return LastError();
    }
    return Close(fd);
}

std::error_code AppendToFile(const fs::path& file, std::string_view content) {
    detail::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!fd) {
        return LastError();
    }
    if (auto error = WriteAll(fd.Get(), content)) {
        return error;
    }
    return Close(fd);
}

AppendFile::~AppendFile() { Close(); }

AppendFile::AppendFile(AppendFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

NewFile::~NewFile() { Close(); }

NewFile::NewFile(NewFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

NewFile NewFile::Create(const fs::path& file, std::error_code& error, FileReaders readers) {
    NewFile created;
    created.fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         readers == FileReaders::Everyone ? 0644 : 0600);
    error = created.IsOpen() ? std::error_code() : LastError();
    return created;
}

std::error_code NewFile::Write(std::string_view content) const {
    if (!IsOpen()) {
        return std::make_error_code(std::errc::bad_file_descriptor);
    }
    return WriteAll(fd_, content);
}

std::error_code NewFile::Close() noexcept {
    if (fd_ < 0) {
        return {};
    }
    std::error_code error;
    if (::fsync(fd_) != 0) {
        error = LastError();
    }
    if (::close(fd_) != 0 && !error) {
        error = LastError();
    }
    fd_ = -1;
    return error;
}

AppendFile AppendFile::Open(const fs::path& file, std::error_code& error) {
    AppendFile opened;
    opened.fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    error = opened.IsOpen() ? std::error_code() : LastError();
    return opened;
}

std::error_code AppendFile::Append(std::string_view content) const {
    if (!IsOpen()) {
        return std::make_error_code(std::errc::bad_file_descriptor);
    }
    return WriteAll(fd_, content);
}

bool AppendFile::IsStillAt(const fs::path& file) const {
    struct stat open {};
    struct stat named {};
    return IsOpen() && ::fstat(fd_, &open) == 0 && ::stat(file.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

void AppendFile::Close() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
    }
    return *this;
}

ReadOnlyFile ReadOnlyFile::Open(const fs::path& file, std::error_code& error) {
    detail::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &status) != 0) {
        error = LastError();
        return {};
    }
    if (!S_ISREG(status.st_mode)) {
        error = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    ReadOnlyFile opened;
    opened.fd_ = fd.Release();
    opened.size_ = static_cast<std::uint64_t>(status.st_size);
    error.clear();
    return opened;
}

std::size_t ReadOnlyFile::ReadAt(std::uint64_t offset, char* out, std::size_t length, std::error_code& error) const {
    for (;;) {
        const ssize_t got = ::pread(fd_, out, length, static_cast<off_t>(offset));
        if (got >= 0) {
            error.clear();
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            error = LastError();
            return 0;
        }
    }
}

std::error_code ReadWholeFile(const fs::path& file, std::string& content) {
    content.clear();
    detail::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        return LastError();
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        content.reserve(static_cast<std::size_t>(info.st_size));
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const auto error = LastError();
            content.clear();
            return error;
        }
        if (n == 0) {
            return {};
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

std::error_code RemoveFileBeneath(const fs::path& root, const fs::path& file) {
    const fs::path relative = file.lexically_normal().lexically_relative(root.lexically_normal());
    std::vector<std::string> parts;
    for (const auto& part : relative) {
        if (part.empty() || part == "." || part == "..") {
            return std::make_error_code(std::errc::invalid_argument);
        }
        parts.push_back(part.string());
    }
    if (root.empty() || parts.empty()) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    detail::UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        return LastError();
    }
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        detail::UniqueFd next(
            ::openat(folder.Get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            // O_NOFOLLOW on a link answers ELOOP; a link to something else than a folder ENOTDIR.
            struct stat info {};
            if (errno == ENOTDIR && ::fstatat(folder.Get(), parts[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(info.st_mode)) {
                return std::make_error_code(std::errc::too_many_symbolic_link_levels);
            }
            return LastError();
        }
        folder = std::move(next);
    }
    struct stat info {};
    if (::fstatat(folder.Get(), parts.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return LastError();
    }
    if (!S_ISREG(info.st_mode)) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    if (::unlinkat(folder.Get(), parts.back().c_str(), 0) != 0) {
        return LastError();
    }
    return {};
}

std::vector<std::string> ListFileNames(int folder, const std::function<bool(std::string_view)>& accept) {
    std::vector<std::string> names;
    // A duplicate, since closedir closes the descriptor it lists.
    const int listing = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (listing < 0) {
        return names;
    }
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if ((entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) && accept(entry->d_name)) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    return names;
}

} // namespace Lumapak::Platform
