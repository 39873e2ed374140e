#pragma once
// The manager of PowerShell 7 resources (pwsh.exe): modules and scripts through the resource
// commands. Search, updates and details come from the repositories' NuGet v2 feeds through the
// NuGet-feed base; the installed resources of all users and of the current user come from one
// listing command; operations run through the engine's PowerShell operation launcher when it
// works, else as a "-Command" line whose outside values are single-quoted literals. Every run has a
// time budget after which its process tree is killed.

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

class PowerShell7 final : public NuGet::BaseNuGet {
public:
    static constexpr std::string_view DefaultGalleryFeed = "https://www.powershellgallery.com/api/v2";
    static constexpr std::string_view DefaultTestGalleryFeed = "https://www.poshtestgallery.com/api/v2";
    static constexpr std::string_view RepositoryCommand =
        "if (Get-Command Get-PSResourceRepository -ErrorAction SilentlyContinue) { Get-PSResourceRepository | "
        "Format-Table -Property Name,Uri -AutoSize | Out-String -Width 4096 } else { Get-PSRepository | Format-Table "
        "-Property Name,@{N='SourceLocation';E={If ($_.Uri) {$_.Uri.AbsoluteUri} Else {$_.SourceLocation}}} "
        "-AutoSize | Out-String -Width 4096 }";

    struct Options {
        std::string GalleryFeed = std::string(DefaultGalleryFeed);
        std::string TestGalleryFeed = std::string(DefaultTestGalleryFeed);
        // The budget of the version probe and the repository table; listings have the base's.
        std::chrono::nanoseconds ToolTimeout = PowerShellRunner::DefaultToolTimeout;
    };

    // Own it through std::shared_ptr (std::make_shared), as the engine does.
    explicit PowerShell7(Options options);
    PowerShell7() : PowerShell7(Options{}) {}

    bool CommandLineIsShellInterpreted() const override { return true; }
    // Scope "user", every other part empty.
    Packages::InstallationContext ExecutionContext() const override;
    bool UseSubstringSearch() const override { return true; }

    // The listing command: all users' resources, then the current user's, each section after its
    // "##SCOPE:<scope>##" marker, one tab-separated line (name, version, repository) per resource.
    // It stops at the first error inside a listing-only scope.
    static std::string InstalledListingCommand();
    // Rows before the first marker belong to all users ("machine"), rows after "CurrentUser" to the
    // current user ("user"). A line with a tab but fewer than three fields is reported as an
    // incomplete listing; other short lines and rows without a name are skipped. Never raises.
    Interfaces::PackageList ParseInstalledPackages(const std::vector<std::string>& lines);
    // Operations run through the launcher (their arguments passed as they are) rather than as a
    // "-Command" line (outside values quoted).
    bool UsesOperationLauncher() const;

    // Runs pwsh.exe with `items` under the tool budget (see PowerShellRunner).
    Core::Processes::ProcessRunResult RunTool(const std::vector<std::string>& items,
                                              std::optional<Logging::LoggableTaskType> type);

protected:
    std::vector<std::filesystem::path> FindCandidateExecutableFiles() override;
    void LoadManagerExecutableFile(bool& found, std::filesystem::path& path, std::string& callArguments) override;
    void LoadManagerVersion(std::string& version) override;
    std::vector<std::string> GetOperationCallArgs(const std::filesystem::path& executable,
                                                  std::string_view callArguments) override;
    Interfaces::PackageList GetInstalledPackagesOfTool() override;

private:
    Options options_;
};

} // namespace Lumapak::PackageEngine::PowerShell
