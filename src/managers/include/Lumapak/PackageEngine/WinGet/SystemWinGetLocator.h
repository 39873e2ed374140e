#pragma once
// Where a winget.exe off the search path can be: the folder of the execution aliases
// (LocalApplicationData/Microsoft/WindowsApps) and the App Installer package folders the current
// user's package repository names, newest version first. Without an App Installer registration
// there is no candidate at all.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::WinGet {

class SystemWinGetLocator {
public:
    static constexpr std::string_view PackagesKey =
        "Software\\Classes\\Local "
        "Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\Repository\\Packages";
    static constexpr std::string_view PackageRootFolderValue = "PackageRootFolder";

    using FileExists = std::function<bool(const std::filesystem::path&)>;
    using FolderReader = std::function<std::vector<std::filesystem::path>()>;

    // Every existing winget.exe of the candidate folders, in their order, for the user's local
    // application data folder and the registry's App Installer folders. Only `fileExists` looks at
    // files.
    static std::vector<std::filesystem::path> EnumerateOffPathExecutables(const FileExists& fileExists);
    static std::vector<std::filesystem::path> EnumerateOffPathExecutables(const FileExists& fileExists,
                                                                          const std::filesystem::path& localAppData,
                                                                          const FolderReader& readFolders);
    // The reader is called once; nothing when it gives nothing, else the WindowsApps folder (unless
    // the local folder is blank) and then the reader's folders in its order.
    static std::vector<std::filesystem::path> EnumerateCandidateDirectories(const FolderReader& readFolders,
                                                                            const std::filesystem::path& localAppData);
    // The "PackageRootFolder" of every App Installer registration of the current user's registry
    // that has a non-blank one, by package version, highest first (stable among equals). A registry
    // failure is logged at debug level and gives no folder.
    static std::vector<std::filesystem::path> ReadAppInstallerInstallDirectories();
    // At least four "_"-separated parts, the first "Microsoft.DesktopAppInstaller" and the last
    // "8wekyb3d8bbwe" (both ignoring case).
    static bool IsAppInstallerPackageFullName(std::string_view name);
    // The second part as a dotted version of two to four numbers; 0.0 when it does not read.
    static std::vector<std::uint64_t> ParsePackageVersion(std::string_view name);

    SystemWinGetLocator() = delete;
};

} // namespace Lumapak::PackageEngine::WinGet
