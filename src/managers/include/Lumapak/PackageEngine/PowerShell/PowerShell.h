#pragma once
// The manager of Windows PowerShell modules (powershell.exe). Search, updates and details come from
// the repositories' NuGet v2 feeds through the NuGet-feed base; the installed modules come from a
// listing script; installs, updates and removals run the helper script beside the program
// ("VkzPowerShellModuleOperation.ps1") with named arguments only; the repositories come from
// PowerShell's repository table. Every run has a time budget after which its process tree is
// killed.

#include "Lumapak/Core/Processes/ProcessRunResult.h"
#include "Lumapak/PackageEngine/Logging/LoggableTaskType.h"
#include "Lumapak/PackageEngine/NuGet/BaseNuGet.h"
#include "Lumapak/PackageEngine/PowerShell/PowerShellRunner.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::PowerShell {

class PowerShell final : public NuGet::BaseNuGet {
public:
    static constexpr std::string_view DefaultGalleryFeed = "https://www.powershellgallery.com/api/v2";
    static constexpr std::string_view DefaultTestGalleryFeed = "https://www.poshtestgallery.com/api/v2";
    static constexpr std::string_view HelperScriptName = "VkzPowerShellModuleOperation.ps1";
    // The listing script: every installed version of every module, one tab-separated line each
    // (name, version, repository, install folder).
    static constexpr std::string_view ListingScript =
        "$ErrorActionPreference = 'Stop'\n"
        "Get-InstalledModule | Select-Object -ExpandProperty Name -Unique | ForEach-Object {\n"
        "    Get-InstalledModule -Name $_ -AllVersions\n"
        "} | ForEach-Object {\n"
        "    $_.Name + [char]9 + $_.Version + [char]9 + $_.Repository + [char]9 + $_.InstalledLocation\n"
        "}\n"
        "exit 0";
    static constexpr std::string_view RepositoryCommand =
        "Get-PSRepository | Format-Table -Property Name,SourceLocation -AutoSize | Out-String -Width 4096";

    struct Options {
        std::string GalleryFeed = std::string(DefaultGalleryFeed);
        std::string TestGalleryFeed = std::string(DefaultTestGalleryFeed);
        // The budget of the version probe and the repository table; listings have the base's.
        std::chrono::nanoseconds ToolTimeout = PowerShellRunner::DefaultToolTimeout;
        // The helper script; none: the program's "Assets/Utilities" folder.
        std::optional<std::filesystem::path> HelperScript;
    };

    // Own it through std::shared_ptr (std::make_shared), as the engine does.
    explicit PowerShell(Options options);
    PowerShell() : PowerShell(Options{}) {}

    bool CommandLineIsShellInterpreted() const override { return true; }
    // Scope "user", every other part empty.
    Packages::InstallationContext ExecutionContext() const override;
    bool UseSubstringSearch() const override { return true; }

    std::filesystem::path HelperScript() const;
    // The user's own module folder, Documents/WindowsPowerShell/Modules.
    static std::filesystem::path UserModuleFolder();
    // The rows of the listing script: lines of fewer than three tab-separated fields or without a
    // name are skipped; with a fourth field the scope is "user" below the user's module folder and
    // "machine" elsewhere, with three there is no scope. Never raises.
    Interfaces::PackageList ParseInstalledPackages(const std::vector<std::string>& lines);

    // Runs powershell.exe with `items` under the tool budget (see PowerShellRunner).
    Core::Processes::ProcessRunResult RunTool(const std::vector<std::string>& items,
                                              std::optional<Logging::LoggableTaskType> type);

protected:
    std::vector<std::filesystem::path> FindCandidateExecutableFiles() override;
    void LoadManagerExecutableFile(bool& found, std::filesystem::path& path, std::string& callArguments) override;
    void LoadManagerVersion(std::string& version) override;
    // Raises FileNotFoundError when the helper script is missing, so the manager is not ready.
    std::vector<std::string> GetOperationCallArgs(const std::filesystem::path& executable,
                                                  std::string_view callArguments) override;
    Interfaces::PackageList GetInstalledPackagesOfTool() override;

private:
    Options options_;
};

} // namespace Lumapak::PackageEngine::PowerShell
