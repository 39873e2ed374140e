#pragma once
// The Windows known folders the system needs, mapped to Linux folders.

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace Lumapak::Platform {

enum class KnownFolder {
    // XDG_DATA_HOME, else HOME/.local/share; empty when neither is known.
    LocalApplicationData,
    // TMPDIR, else a private folder of ours in /tmp ("vkz-temp-<uid>"), else
    // LocalApplicationData/"Temp" when someone else holds that name.
    Temp,
    // HOME, else the account's home folder; empty when unknown.
    UserProfile,
    // VKZ_PROGRAM_FILES, else /opt.
    ProgramFiles,
    // The Windows system folder: VKZ_SYSTEM_FOLDER, else /usr/bin.
    System,
    // The user's desktop: VKZ_DESKTOP, else UserProfile/"Desktop" (empty without a home).
    Desktop,
    // The desktop every user sees: VKZ_COMMON_DESKTOP, else empty (Linux has none).
    CommonDesktop,
    // The user's Start Menu programs: VKZ_PROGRAMS, else LocalApplicationData/"applications".
    Programs,
    // The Start Menu programs of all users: VKZ_COMMON_PROGRAMS, else /usr/share/applications.
    CommonPrograms,
    // The machine-wide program data folder: VKZ_PROGRAM_DATA, else /var/lib.
    ProgramData,
    // The 32-bit programs' folder: VKZ_PROGRAM_FILES_X86, else empty (Linux has none).
    ProgramFilesX86,
    // The Windows folder: VKZ_WINDOWS_FOLDER, else empty (Linux has none).
    Windows,
    // The user's documents: VKZ_DOCUMENTS, else UserProfile/"Documents" (empty without a home).
    Documents,
};

// The folder as it stands now (an override set by code wins over the environment).
std::filesystem::path GetKnownFolder(KnownFolder folder);
// Sets (or, with nullopt, removes) a process-wide replacement for one folder.
void SetKnownFolderOverride(KnownFolder folder, std::optional<std::filesystem::path> path);

// A folder only this user can reach, for lock files and other per-user rendezvous points:
// XDG_RUNTIME_DIR when it is an absolute folder of ours closed to others, else
// Temp/"vkz-runtime-<uid>", else LocalApplicationData/"vkz-runtime-<uid>" (each as PrivateFolderIn
// makes it), so a folder another user made in the shared temporary folder locks nobody out.
// Empty, with the error, when neither will do.
std::filesystem::path UserRuntimeDirectory(std::error_code& error);

// parent/(prefix + "<uid>") for an absolute parent, created with its missing parents, each level
// made with mode 0700. Refused (empty, with permission_denied) unless every level is fit: the
// folder itself and every level made here ours, no link and closed to others; every level above
// it owned by us or by root and writable by nobody else unless sticky, and a link only where
// nobody else can write.
std::filesystem::path PrivateFolderIn(const std::filesystem::path& parent, std::string_view prefix,
                                      std::error_code& error);

} // namespace Lumapak::Platform
