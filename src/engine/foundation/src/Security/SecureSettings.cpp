#include "Lumapak/Core/Security/SecureSettings.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Processes/CommandLineSafety.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/FileProtection.h"
#include "Lumapak/Platform/KnownFolders.h"

#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>

namespace Lumapak::Core::Security {

namespace fs = std::filesystem;

namespace {

struct AnswerCache {
    std::mutex mutex;
    std::unordered_map<std::string, bool> answers;
};

AnswerCache& Cache() {
    static AnswerCache cache;
    return cache;
}

fs::path FullPath(const fs::path& path) {
    std::error_code error;
    auto full = fs::absolute(path, error);
    if (error) {
        full = path;
    }
    return full.lexically_normal();
}

std::string WithoutTrailingSeparators(std::string text) {
    while (!text.empty() && (text.back() == '\\' || text.back() == '/')) {
        text.pop_back();
    }
    return text;
}

bool IsAdministratorOnly(const fs::path& path) {
    std::error_code error;
    const auto protection = Platform::QueryFileProtection(path, error);
    return protection && !error && Platform::IsAdministratorOnly(*protection);
}

} // namespace

std::string SecureSettings::ResolveKey(K key) {
    switch (key) {
    case K::AllowCLIArguments: return "AllowCLIArguments";
    case K::AllowImportingCLIArguments: return "AllowImportingCLIArguments";
    case K::AllowPrePostOpCommand: return "AllowPrePostInstallCommands";
    case K::AllowImportPrePostOpCommands: return "AllowImportingPrePostInstallCommands";
    case K::ForceUserGSudo: return "ForceUserGSudo";
    case K::AllowCustomManagerPaths: return "AllowCustomManagerPaths";
    case K::AllowLowerTrustWinGetActivation: return "AllowLowerTrustWinGetActivation";
    case K::Unset: throw InvalidDataError("SecureSettings key was unset!");
    }
    throw KeyNotFoundError("The SecureSettings key " + std::to_string(static_cast<int>(key)) +
                           " was not found on the ResolveKey map");
}

bool SecureSettings::GetForUser(std::string_view userName, std::string_view keyName) {
    fs::path userFolder;
    fs::path markerFile;
    if (!TryResolveSecureSettingPath(userName, keyName, userFolder, markerFile)) {
        return false;
    }
    // The folder and file names are the valid names, joined by a character no file name holds.
    const std::string cacheKey =
        Platform::PathToUtf8(userFolder.filename()) + "|" + Platform::PathToUtf8(markerFile.filename());
    auto& cache = Cache();
    {
        std::lock_guard lock(cache.mutex);
        if (const auto it = cache.answers.find(cacheKey); it != cache.answers.end()) {
            return it->second;
        }
    }

    std::error_code error;
    const auto folderStatus = fs::status(userFolder, error);
    if (folderStatus.type() != fs::file_type::not_found && error) {
        return false;
    }
    bool granted = false;
    if (fs::is_directory(folderStatus)) {
        // The marker is a file: a folder of that name grants nothing. An entry that cannot be
        // examined counts as missing.
        const bool markerExists = fs::is_regular_file(fs::symlink_status(markerFile, error));
        // A marker counts only where a normal user could not have put it.
        granted = markerExists && IsAdministratorOnly(GetSecureSettingsRoot()) && IsAdministratorOnly(userFolder) &&
                  IsAdministratorOnly(markerFile);
    }

    std::lock_guard lock(cache.mutex);
    // Two first askers compute the same answer; the first one stored stays.
    return cache.answers.emplace(cacheKey, granted).first->second;
}

bool SecureSettings::TryResolveSecureSettingPath(std::string_view userName, std::string_view keyName,
                                                 fs::path& userFolder, fs::path& markerFile) {
    if (!IsSafeRawComponent(userName) || !IsSafeRawComponent(keyName)) {
        return false;
    }
    const std::string validUser = Processes::MakeValidFileName(userName);
    const std::string validKey = Processes::MakeValidFileName(keyName);
    if (!IsSafePathComponent(validUser) || !IsSafePathComponent(validKey)) {
        return false;
    }

    const fs::path root = GetSecureSettingsRoot();
    const fs::path folder = FullPath(root / Platform::PathFromUtf8(validUser));
    const fs::path marker = FullPath(folder / Platform::PathFromUtf8(validKey));

    if (!IsDirectChildOf(folder, root) || !IsDirectChildOf(marker, folder)) {
        return false;
    }
    if (Platform::PathToUtf8(folder.filename()) != validUser || Platform::PathToUtf8(marker.filename()) != validKey) {
        return false;
    }
    if (IsLink(root) || IsLink(folder) || IsLink(marker)) {
        return false;
    }
    userFolder = folder;
    markerFile = marker;
    return true;
}

bool SecureSettings::IsSafeRawComponent(std::string_view name) {
    std::string withoutDots;
    withoutDots.reserve(name.size());
    for (const char c : name) {
        if (c != '.') {
            withoutDots.push_back(c);
        }
    }
    // Covers the empty name and white space only as well.
    return !Text::Trim(withoutDots).empty();
}

bool SecureSettings::IsSafePathComponent(std::string_view name) {
    if (Text::Trim(name).empty() || name == "." || name == "..") {
        return false;
    }
    // Equal to its own file-name part: no separator of either kind, no drive prefix.
    return name.find_first_of("\\/:") == std::string_view::npos;
}

bool SecureSettings::IsDirectChildOf(const fs::path& child, const fs::path& expectedParent) {
    const std::string parent = WithoutTrailingSeparators(Platform::PathToUtf8(child.parent_path()));
    const std::string expected = WithoutTrailingSeparators(Platform::PathToUtf8(expectedParent));
    return Text::EqualsIgnoreCase(parent, expected);
}

bool SecureSettings::IsLink(const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (status.type() == fs::file_type::not_found) {
        return false;
    }
    return error || fs::is_symlink(status);
}

fs::path SecureSettings::GetSecureSettingsRoot() {
    return FullPath(Platform::GetKnownFolder(Platform::KnownFolder::ProgramFiles) / "Morvane Solutions" /
                    "VKZUpdateManager" / "SecureSettings");
}

} // namespace Lumapak::Core::Security
