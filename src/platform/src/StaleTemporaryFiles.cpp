#include "StaleTemporaryFiles.h"
#include "Lumapak/Platform/FileSystem.h"
#include "UniqueFd.h"

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Lumapak::Platform::Detail {

namespace {

bool IsDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Takes the last ".<digits>" off `text`; false when it does not end so.
bool DropNumber(std::string_view& text) {
    const auto dot = text.rfind('.');
    if (dot == std::string_view::npos || !IsDigits(text.substr(dot + 1))) {
        return false;
    }
    text = text.substr(0, dot);
    return true;
}

void RemoveIfStale(int folder, const std::string& name) {
    // Non-blocking, so a FIFO put at the name cannot stall the writer that sweeps.
    detail::UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.Get() < 0) {
        return;
    }
    struct stat opened {};
    if (::fstat(file.Get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) {
        return;
    }
    if (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0) {
        return; // its writer still runs
    }
    // The name may have been renamed into place or replaced since it was opened.
    struct stat named {};
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino) {
        return;
    }
    ::unlinkat(folder, name.c_str(), 0);
}

} // namespace

std::string TemporaryFileName(std::string_view fileName, long pid, unsigned n) {
    return "." + std::string(fileName) + "." + std::to_string(pid) + "." + std::to_string(n) + ".tmp";
}

bool IsTemporaryFileName(std::string_view name) {
    constexpr std::string_view suffix = ".tmp";
    if (name.size() <= 1 + suffix.size() || name.front() != '.' || name.substr(name.size() - suffix.size()) != suffix) {
        return false;
    }
    std::string_view rest = name.substr(1, name.size() - 1 - suffix.size());
    return DropNumber(rest) && DropNumber(rest) && !rest.empty();
}

bool RemoveStaleTemporaryFiles(const fs::path& folder) {
    detail::UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0) {
        return false;
    }
    for (const auto& name : ListFileNames(dir.Get(), IsTemporaryFileName)) {
        RemoveIfStale(dir.Get(), name);
    }
    return true;
}

void StaleTemporaryFileSweeper::SweepOnce(const fs::path& folder) {
    const std::string key = folder.lexically_normal().string();
    {
        std::lock_guard guard(lock_);
        if (swept_.count(key) != 0) {
            return;
        }
    }
    // Two first writers may both sweep: harmless, each file is removed under its own lock.
    if (RemoveStaleTemporaryFiles(folder)) {
        std::lock_guard guard(lock_);
        swept_.insert(key);
    }
}

} // namespace Lumapak::Platform::Detail
