#include "Lumapak/Platform/KnownFolders.h"

#include "Lumapak/Platform/Environment.h"
#include "src/Account.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Lumapak::Platform {

namespace {

std::mutex gOverrideLock;
// Keyed by the folder, so a folder added to the enumeration needs no size kept in step here.
std::map<KnownFolder, fs::path> gOverrides;

std::optional<std::string> NonEmptyEnv(const char* name) {
    auto value = GetEnvironmentVariable(name);
    if (value && !value->empty()) {
        return value;
    }
    return std::nullopt;
}

fs::path AccountHome() {
    if (const auto account = Detail::LookUpAccount(::geteuid())) {
        return account->Home;
    }
    return {};
}

// A folder of ours that nobody else can enter or change.
bool IsPrivateFolder(const fs::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        return false;
    }
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 0077) == 0;
}

// The Windows temp folder belongs to its user; /tmp is shared, where another user could plant the
// scratch folder or links in it. So a private folder of ours inside it, else one in our data folder.
fs::path PrivateTempFolder() {
    std::error_code error;
    auto folder = PrivateFolderIn("/tmp", "vkz-temp-", error);
    if (!error) {
        return folder;
    }
    if (auto local = GetKnownFolder(KnownFolder::LocalApplicationData); !local.empty()) {
        return local / "Temp";
    }
    return fs::path("/tmp") / ("vkz-temp-" + std::to_string(::geteuid()));
}

} // namespace

fs::path GetKnownFolder(KnownFolder folder) {
    {
        std::lock_guard lock(gOverrideLock);
        if (const auto found = gOverrides.find(folder); found != gOverrides.end()) {
            return found->second;
        }
    }
    switch (folder) {
    case KnownFolder::LocalApplicationData:
        if (auto xdg = NonEmptyEnv("XDG_DATA_HOME")) {
            return *xdg;
        }
        if (auto home = GetKnownFolder(KnownFolder::UserProfile); !home.empty()) {
            return home / ".local" / "share";
        }
        return {};
    case KnownFolder::Temp:
        if (auto tmp = NonEmptyEnv("TMPDIR")) {
            return *tmp;
        }
        return PrivateTempFolder();
    case KnownFolder::UserProfile:
        if (auto home = NonEmptyEnv("HOME")) {
            return *home;
        }
        return AccountHome();
    case KnownFolder::ProgramFiles:
        if (auto pf = NonEmptyEnv("VKZ_PROGRAM_FILES")) {
            return *pf;
        }
        return "/opt";
    case KnownFolder::System:
        if (auto sys = NonEmptyEnv("VKZ_SYSTEM_FOLDER")) {
            return *sys;
        }
        return "/usr/bin";
    case KnownFolder::Desktop:
        if (auto desktop = NonEmptyEnv("VKZ_DESKTOP")) {
            return *desktop;
        }
        if (auto home = GetKnownFolder(KnownFolder::UserProfile); !home.empty()) {
            return home / "Desktop";
        }
        return {};
    case KnownFolder::CommonDesktop:
        if (auto desktop = NonEmptyEnv("VKZ_COMMON_DESKTOP")) {
            return *desktop;
        }
        return {};
    case KnownFolder::Programs:
        if (auto programs = NonEmptyEnv("VKZ_PROGRAMS")) {
            return *programs;
        }
        if (auto local = GetKnownFolder(KnownFolder::LocalApplicationData); !local.empty()) {
            return local / "applications";
        }
        return {};
    case KnownFolder::CommonPrograms:
        if (auto programs = NonEmptyEnv("VKZ_COMMON_PROGRAMS")) {
            return *programs;
        }
        return "/usr/share/applications";
    case KnownFolder::ProgramData:
        if (auto data = NonEmptyEnv("VKZ_PROGRAM_DATA")) {
            return *data;
        }
        return "/var/lib";
    case KnownFolder::ProgramFilesX86:
        if (auto pf = NonEmptyEnv("VKZ_PROGRAM_FILES_X86")) {
            return *pf;
        }
        return {};
    case KnownFolder::Windows:
        if (auto windows = NonEmptyEnv("VKZ_WINDOWS_FOLDER")) {
            return *windows;
        }
        return {};
    }
    return {};
}

void SetKnownFolderOverride(KnownFolder folder, std::optional<fs::path> path) {
    std::lock_guard lock(gOverrideLock);
    if (path) {
        gOverrides.insert_or_assign(folder, std::move(*path));
    } else {
        gOverrides.erase(folder);
    }
}

fs::path UserRuntimeDirectory(std::error_code& error) {
    error.clear();
    if (auto xdg = NonEmptyEnv("XDG_RUNTIME_DIR")) {
        const fs::path folder(*xdg);
        if (folder.is_absolute() && IsPrivateFolder(folder)) {
            return folder;
        }
    }
    return PrivateFolderIn(GetKnownFolder(KnownFolder::Temp), "vkz-runtime-", error);
}

fs::path PrivateFolderIn(const fs::path& parent, std::string_view prefix, std::error_code& error) {
    error.clear();
    const fs::path folder = parent / (std::string(prefix) + std::to_string(::geteuid()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = std::error_code(errno, std::generic_category());
        return {};
    }
    // Someone else may have made it first (a shared folder): only a private folder of ours will do.
    if (!IsPrivateFolder(folder)) {
        error = std::make_error_code(std::errc::permission_denied);
        return {};
    }
    return folder;
}

} // namespace Lumapak::Platform
