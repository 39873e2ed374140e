/*
 * Sets a file-protection query for the process on construction and an empty one on destruction.
 * The earlier query is not put back, so two of these objects should not overlap.
 */
#include "TrustedFoldersAbove.h"

#include "Lumapak/Platform/FileProtection.h"

#include <cerrno>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <utility>

namespace VkzTest {

namespace fs = std::filesystem;
using Lumapak::Platform::FileProtection;

TrustedFoldersAbove::TrustedFoldersAbove(fs::path base, std::function<void(const fs::path&)> onQuery) {
    Lumapak::Platform::SetFakeFileProtectionQuery(
        [base = fs::weakly_canonical(base),
         onQuery = std::move(onQuery)](const fs::path& path, std::error_code& error) -> std::optional<FileProtection> {
            if (onQuery) {
                onQuery(path);
            }
            error.clear();
            // A comparison of text only, against the canonical base: for base /tmp/a/b, the path
            // /tmp/a gives ".." and gets the default facts, while the base itself gives "." and is
            // judged by its real ones.
            const auto relative = path.lexically_relative(base);
            if (relative.empty() || *relative.begin() == "..") {
                return FileProtection{};
            }
            struct stat facts {};
            // lstat does not follow a link, so a symbolic link is reported as one, with its own
            // owner.
            if (::lstat(path.c_str(), &facts) != 0) {
                error.assign(errno, std::generic_category());
                return std::nullopt;
            }
            return FileProtection{S_ISLNK(facts.st_mode), static_cast<std::uint32_t>(facts.st_uid),
                                  (facts.st_mode & (S_IWGRP | S_IWOTH)) != 0};
        });
}

TrustedFoldersAbove::~TrustedFoldersAbove() { Lumapak::Platform::SetFakeFileProtectionQuery({}); }

} // namespace VkzTest
