#pragma once
// Decisions that only an administrator may take for a user: empty marker files that an
// administrator places in a per-user folder under Program Files ("Morvane Solutions"/
// "VKZUpdateManager"/"SecureSettings"/<user>/<key file>). The system only reads them.
//
// A key is granted when its marker exists and the secure-settings root, the user's folder and the
// marker are each owned by an administrator, closed to writes by anyone else and not links. Any
// problem with the names, the paths or the file system answers false: an error never grants.
// Answers are cached for the life of the process, so an administrator's change applies at the
// next start.

#include <filesystem>
#include <string>
#include <string_view>

namespace Lumapak::Core::Security {

class SecureSettings {
public:
    enum class K {
        AllowCLIArguments = 0,
        AllowImportingCLIArguments = 1,
        AllowPrePostOpCommand = 2,
        AllowImportPrePostOpCommands = 3,
        ForceUserGSudo = 4,
        AllowCustomManagerPaths = 5,
        Unset = 6,
        // An elevated process may activate the WinGet COM server through a class registration of
        // lower trust (one the unelevated user could have written), once the server it names is
        // checked.
        AllowLowerTrustWinGetActivation = 7,
    };

    // The marker file name of the key. Raises InvalidDataError for Unset and KeyNotFoundError for
    // a value outside the keys.
    static std::string ResolveKey(K key);

    // Whether the key (its marker file name) is granted to the user (an account name).
    static bool GetForUser(std::string_view userName, std::string_view keyName);

    // The steps of GetForUser's path checks.
    // False when the names cannot be used safely or the paths could reach outside the user's
    // folder; otherwise the user's folder and the marker file.
    static bool TryResolveSecureSettingPath(std::string_view userName, std::string_view keyName,
                                            std::filesystem::path& userFolder, std::filesystem::path& markerFile);
    // Not empty or white space only, and not made only of dots and white space.
    static bool IsSafeRawComponent(std::string_view name);
    // Not empty or white space only, not "." or "..", and no folder separator in it.
    static bool IsSafePathComponent(std::string_view name);
    // The parent of `child` is `expectedParent` (trailing separators ignored, compared ignoring case).
    static bool IsDirectChildOf(const std::filesystem::path& child, const std::filesystem::path& expectedParent);
    // A symbolic link; true also when the entry cannot be examined. A missing entry is no link.
    static bool IsLink(const std::filesystem::path& path);
    // Program Files/"Morvane Solutions"/"VKZUpdateManager"/"SecureSettings", as a full path.
    static std::filesystem::path GetSecureSettingsRoot();
};

} // namespace Lumapak::Core::Security
