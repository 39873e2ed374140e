#pragma once
// Where things are: data, configuration, option and cache folders, the running executable, the
// console code page and its text encoding, and the active elevation tool.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::Core::Data {

class CoreData {
public:
    // When set, it is the data directory (test modes and tests set it).
    static std::optional<std::filesystem::path> DataDirectoryOverride();
    static void SetDataDirectoryOverride(std::optional<std::filesystem::path> path);

    // GetLocalDataRoot() / "Morvane Solutions" / "VKZUpdateManager".
    static std::filesystem::path PerUserDataDirectoryPath();
    // The override, else the portable data folder, else the per-user folder (created when it is
    // the answer; a failure to create it raises an IoError or AccessError).
    static std::filesystem::path LumapakDataDirectory();
    // Data directory / "Configuration", created; on its first making, the settings files of an
    // older layout are moved into it (MoveConfigurationFiles), through a folder beside it that is
    // renamed once all are in, and one process at a time. When that fails, the error is logged
    // and the data directory itself is the answer for this call.
    static std::filesystem::path LumapakUserConfigurationDirectory();
    static std::filesystem::path LumapakInstallationOptionsDirectory();
    static std::filesystem::path LumapakCacheDirectory_Data();
    // The running executable (a ".dll" name is given as ".exe"); installation folder /
    // "Lumapak.exe" after an error entry when the system gives no path.
    static std::filesystem::path LumapakExecutableFile();
    // Windows system folder / windowspowershell / v1.0 / powershell.exe, fixed at the first read.
    static std::filesystem::path WindowsPowerShellPath();
    static std::filesystem::path PowerShellOperationLauncher();

    // "" until the elevation detection sets the full path of the active elevation tool.
    static std::string ElevationToolPath();
    static void SetElevationToolPath(std::string path);
    // Checks once more that the elevation tool at `path` is the one detection accepted; raises (and
    // the start is refused) when it is not. Whoever starts a process of the elevation tool calls
    // it right before the start, so a tool swapped after detection never runs elevated.
    using ElevationToolCheck = std::function<void(const std::string& path)>;
    // Installs the check (none: every start passes).
    static void SetElevationToolCheck(ElevationToolCheck check);
    static void CheckElevationToolBeforeStart(const std::string& path);

    // Console code page, read once per process (0 after a logged failure).
    static int CODE_PAGE();
    static int GetCodePage();
    // The code page in the output of the Windows code-page command ("Active code page: 850."):
    // the digits of the text after the last ':'. Raises InvalidDataError without digits or on
    // overflow.
    static int ParseCodePageOutput(std::string_view output);
    // Name of the console's text encoding (an ICU converter name), made once per process;
    // "UTF-8" after a logged warning when the code page has no known encoding.
    static std::string ConsoleEncoding();
    // ICU converter name of a Windows code page (0: the system's default); raises InvalidDataError
    // for an unknown page.
    static std::string EncodingNameForCodePage(int codePage);

    static std::filesystem::path GetLocalDataRoot();
    static std::filesystem::path GetUserHomeDirectory();
    static std::string NormalizeExecutablePath(std::string_view path);

    // Moves the settings files directly in `dataDirectory` into `configurationDirectory` (made
    // here): only names that IsMigratableConfigurationFile accepts; a name already present in the
    // target loses its source copy. Raises on the first failure.
    static void MoveConfigurationFiles(const std::filesystem::path& dataDirectory,
                                       const std::filesystem::path& configurationDirectory);
};

} // namespace Lumapak::Core::Data
