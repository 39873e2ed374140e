/*
 * Works out where the known folders lie: an environment variable wins where one is read and not
 * empty, otherwise a fixed path or one built from the home or data folder is used, and an empty
 * path means there is none. Folders built on another are asked for through GetKnownFolder, so an
 * override of the base folder moves them too. PrivateFolderIn makes or checks a folder that
 * belongs to the effective user alone, and the temp folder relies on it when TMPDIR gives nothing.
 */
#include "src/SystemKnownFolder.h"

#include "Lumapak/Platform/Environment.h"
#include "src/Account.h"
#include "src/UniqueFd.h"

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Lumapak::Platform {

namespace {

// A variable set to an empty value counts as unset, so the caller goes on to its fallback.
std::optional<std::string> NonEmptyEnv(const char* name) {
    auto value = GetEnvironmentVariable(name);
    if (value && !value->empty()) {
        return value;
    }
    return std::nullopt;
}

// Used when HOME gives nothing. It goes by the effective user, the same one the ownership checks
// compare with, and is empty when the account is not found.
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
    // For user 1000 this is /tmp/vkz-temp-1000, created if it is missing.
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

fs::path Detail::SystemKnownFolder(KnownFolder folder) {
    switch (folder) {
    case KnownFolder::LocalApplicationData:
        if (auto xdg = NonEmptyEnv("XDG_DATA_HOME")) {
            return *xdg;
        }
        // With no variable and a home of /home/a, the result is /home/a/.local/share; it is only
        // named here, not created.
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
    case KnownFolder::Documents:
        if (auto documents = NonEmptyEnv("VKZ_DOCUMENTS")) {
            return *documents;
        }
        if (auto home = GetKnownFolder(KnownFolder::UserProfile); !home.empty()) {
            return home / "Documents";
        }
        return {};
    }
    return {};
}

std::optional<fs::path> Detail::SystemRuntimeFolder() {
    if (auto xdg = NonEmptyEnv("XDG_RUNTIME_DIR")) {
        const fs::path folder(*xdg);
        // A relative path, a link, a folder of another user or one with mode 0750 is passed over
        // as if the variable were unset, which leaves the caller to make a private folder instead.
        if (folder.is_absolute() && IsPrivateFolder(folder)) {
            return folder;
        }
    }
    return std::nullopt;
}

// Makes or checks the folder named by the prefix and the effective user id, one level at a time,
// and creates missing parents on the way. On failure the path is empty and error is set. With
// /tmp, "vkz-temp-" and user 1000, the first round finds /tmp present, owned by root, writable to
// others but sticky, so it passes; the second creates vkz-temp-1000 with mode 0700 and requires it
// to be the user's own.
fs::path PrivateFolderIn(const fs::path& parent, std::string_view prefix, std::error_code& error) {
    error.clear();
    const fs::path folder = parent / (std::string(prefix) + std::to_string(::geteuid()));
    if (!folder.is_absolute()) {
        error = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    // Walked from the root on descriptors, so each check holds for the folder descended into.
    detail::UniqueFd level(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    // Describes the folder held in level and is carried into the next round, where it decides
    // whether a link under the next name may be followed.
    bool othersMayWrite = false;
    const auto fail = [&error](std::error_code code) {
        error = code;
        return fs::path();
    };
    std::vector<std::string> names;
    for (const auto& part : folder.lexically_normal().relative_path()) {
        if (!part.empty() && part != ".") {
            names.push_back(part.string());
        }
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool last = i + 1 == names.size();
        if (names[i] == "..") {
            return fail(std::make_error_code(std::errc::invalid_argument));
        }
        // Creating without looking first leaves no gap between a check and the creation. EEXIST
        // says only that the name is taken, perhaps by a file or a link; the open and the checks
        // below sort that out.
        const bool created = ::mkdirat(level.Get(), names[i].c_str(), 0700) == 0;
        if (!created && errno != EEXIST) {
            return fail(std::error_code(errno, std::generic_category()));
        }
        // A link is followed only where nobody else could have placed it.
        const int noFollow = (last || created || othersMayWrite) ? O_NOFOLLOW : 0;
        detail::UniqueFd next(::openat(level.Get(), names[i].c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | noFollow));
        if (!next) {
            // Something other than a real folder holds the name, such as a file or a link that may
            // not be followed.
            if (errno == ELOOP || errno == ENOTDIR) {
                return fail(std::make_error_code(std::errc::permission_denied));
            }
            return fail(std::error_code(errno, std::generic_category()));
        }
        struct stat info {};
        if (::fstat(next.Get(), &info) != 0) {
            return fail(std::error_code(errno, std::generic_category()));
        }
        const bool ours = info.st_uid == ::geteuid();
        // No bit for group or others may be set: 0700 passes, while 0750 leaves 0050 under the
        // mask and fails.
        const bool closed = (info.st_mode & 0077) == 0;
        if (last || created) {
            // Ours alone: made by us (or, the last level, found so).
            if (!ours || !closed) {
                return fail(std::make_error_code(std::errc::permission_denied));
            }
        } else {
            // An existing level above: the system's or ours, and open for writing to nobody else
            // unless it is sticky (then nobody else can move what we made in it).
            othersMayWrite = (info.st_mode & 0022) != 0;
            // A root folder with mode 1777 passes and one with 0777 fails for want of the sticky
            // bit. A folder of another ordinary user fails whatever its mode, since its owner
            // could change it at will.
            if ((!ours && info.st_uid != 0) || (othersMayWrite && (info.st_mode & S_ISVTX) == 0)) {
                return fail(std::make_error_code(std::errc::permission_denied));
            }
        }
        level = std::move(next);
    }
    return folder;
}

} // namespace Lumapak::Platform
