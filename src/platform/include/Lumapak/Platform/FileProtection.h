#pragma once
// Who could have placed or changed a file-system entry: the facts behind "only an administrator
// can write here". On Linux an administrator is root (uid 0); an entry is closed to other users
// when neither its group nor others may write it. On Windows an administrator is the
// administrators group, the system or the installer service, which all read as owner 0 (any other
// owner as the last part of its identifier, never 0); an entry is closed to others when its access
// list grants no right to change it to anybody but its owner and those accounts, a reparse point
// (link, junction) counts as a link. Links are never followed, except by the path form of
// IsAdministratorOnly, which judges where the path leads.
//
// Tests replace the query with a fake, since the owner of a real file is whoever created it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

namespace Lumapak::Platform {

struct FileProtection {
    // The entry itself is a symbolic link.
    bool IsLink = false;
    std::uint32_t OwnerId = 0;
    // Group or others may write it.
    bool WritableByOthers = false;
    bool operator==(const FileProtection&) const = default;
};

// The entry's own facts; nullopt with the error set when it cannot be read (a missing entry too).
std::optional<FileProtection> QueryFileProtection(const std::filesystem::path& path, std::error_code& error);

// Not a link, owned by an administrator and writable by nobody else.
bool IsAdministratorOnly(const FileProtection& protection);

// Only administrators can change what runs from `path`: with every link resolved, the entry and each
// folder above it up to the root is owned by an administrator and writable by nobody else. False
// when the path does not resolve or a part cannot be read.
bool IsAdministratorOnly(const std::filesystem::path& path);

using FileProtectionQuery =
    std::function<std::optional<FileProtection>(const std::filesystem::path& path, std::error_code& error)>;
// Replaces QueryFileProtection for the whole process (an empty function restores the real one).
void SetFakeFileProtectionQuery(FileProtectionQuery query);

} // namespace Lumapak::Platform
