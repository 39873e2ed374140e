#include "Lumapak/Platform/FileProtection.h"

#include "SystemFileProtection.h"

#include <cerrno>
#include <sys/stat.h>

namespace Lumapak::Platform::Detail {

std::optional<FileProtection> SystemFileProtection(const std::filesystem::path& path, std::error_code& error) {
    struct stat facts {};
    if (::lstat(path.c_str(), &facts) != 0) {
        error.assign(errno, std::generic_category());
        return std::nullopt;
    }
    error.clear();
    FileProtection protection;
    protection.IsLink = S_ISLNK(facts.st_mode);
    protection.OwnerId = static_cast<std::uint32_t>(facts.st_uid);
    protection.WritableByOthers = (facts.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return protection;
}

} // namespace Lumapak::Platform::Detail
