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

} // namespace Lumapak::Platform::Detail
