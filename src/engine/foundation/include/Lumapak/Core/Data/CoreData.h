#pragma once
// Where things are: data, configuration, option, cache and scratch folders, the installation
// folder and its read-only assets.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::Core::Data {

class CoreData {
public:
    static std::optional<std::filesystem::path> DataDirectoryOverride();
    static void SetDataDirectoryOverride(std::optional<std::filesystem::path> path);

    static std::filesystem::path PerUserDataDirectoryPath();
    static std::filesystem::path LumapakDataDirectory();
    static std::filesystem::path LumapakUserConfigurationDirectory();
    static std::filesystem::path LumapakInstallationOptionsDirectory();
    static std::filesystem::path LumapakCacheDirectory_Data();
    static std::filesystem::path LumapakExecutableFile();
    static std::filesystem::path WindowsPowerShellPath();
    static std::filesystem::path PowerShellOperationLauncher();

    static std::string ElevationToolPath();
    static void SetElevationToolPath(std::string path);

    // Console code page, read once per process.
    static int CODE_PAGE();
    static int GetCodePage();
    // Name of the console's text encoding (an ICU converter name), made once per process.
    static std::string ConsoleEncoding();

    static std::filesystem::path GetLocalDataRoot();
    static std::filesystem::path GetUserHomeDirectory();
    static std::string NormalizeExecutablePath(std::string_view path);
};

} // namespace Lumapak::Core::Data
