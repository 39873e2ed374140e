/*
 * Drives the PowerShell 7 package manager through pwsh.exe and the PSResource cmdlets. The listing
 * script prints a marker before the rows of each scope, and ParseInstalledPackages carries that
 * marker forward as state, so the order of the lines matters. Operations go through a launcher
 * script when it works on the found executable, and through a plain command text otherwise.
 * UsesOperationLauncher reports which of the two applies, and the operation helper quotes its
 * values accordingly. RunTool and the listing both need the executable path to be in Status()
 * first.
 */
#include "Lumapak/PackageEngine/PowerShell/PowerShell7.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Processes/ExecutableSearch.h"
#include "Lumapak/Core/Processes/PowerShellLauncher.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Names.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Interfaces/ISourceFactory.h"
#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/Logging/ProcessTaskLogger.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/NuGet/BaseNuGetDetailsHelper.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/PowerShell/PowerShell7Helpers.h"
#include "Lumapak/PackageEngine/PowerShell/PowerShellRunner.h"
#include "Lumapak/Platform/Process.h"

namespace Lumapak::PackageEngine::PowerShell {

namespace {

namespace fs = std::filesystem;
namespace Text = Core::Text;
using Core::Logging::Logger;
using Logging::LoggableTaskType;

// Clearing $Error first means the final check sees only errors from this loop. A scope without
// packages raises InstalledPackageNotFound, which is ignored both in the catch block and in the
// final check, so an empty scope still exits with 0. Any other recorded error leads to exit 1,
// even when rows were printed. The columns are joined with [char]9, the tab that
// ParseInstalledPackages splits on, and the marker text must stay in step with that parser as
// well.
constexpr std::string_view ListingBody =
    " $Error.Clear(); foreach ($scope in 'AllUsers', 'CurrentUser') { Write-Output ('##SCOPE:' + $scope + '##'); try "
    "{ Get-InstalledPSResource -Scope $scope | ForEach-Object { $_.Name + [char]9 + $_.Version + [char]9 + "
    "$_.Repository } } catch { if ($_.FullyQualifiedErrorId -notlike 'InstalledPackageNotFound,*') { Write-Error $_ } "
    "} }; if ($Error | Where-Object { $_.FullyQualifiedErrorId -notlike 'InstalledPackageNotFound,*' }) { exit 1 }; "
    "exit 0";

} // namespace

// The feeds come from options_ because the parameter is already moved from. Sources and helpers
// take *this, since shared_from_this() cannot be used before a shared_ptr owns the manager.
PowerShell7::PowerShell7(Options options) : options_(std::move(options)) {
    Managers::ManagerProperties properties;
    properties.Id = "pwsh";
    properties.Name = "PowerShell7";
    properties.DisplayName = "PowerShell 7.x";
    properties.Description = Core::CoreTools::Translate(
        "PowerShell's package manager. Find libraries and scripts to expand PowerShell capabilities<br>Contains: "
        "<b>Modules, Scripts, Cmdlets</b>");
    properties.IconId = "powershell_color";
    properties.IconGlyph = 0xE92A;
    properties.ExecutableName = "pwsh.exe";
    properties.InstallVerb = "Install-PSResource";
    properties.UpdateVerb = "Update-PSResource";
    properties.UninstallVerb = "Uninstall-PSResource";
    properties.DocumentationAnchor = "PACKAGE_MANAGERS.md#powershell-7x";
    properties.WindowsInstallHint = "winget install --exact --id Microsoft.PowerShell";
    properties.OtherSystemInstallHint = "brew install powershell";
    properties.KnownSources = {
        std::make_shared<Managers::ManagerSource>(*this, "PSGallery", options_.GalleryFeed),
        std::make_shared<Managers::ManagerSource>(*this, "PoshTestGallery", options_.TestGalleryFeed)};
    // The default source is its own object, not the pointer stored in KnownSources, although name
    // and feed are the same.
    properties.DefaultSource = std::make_shared<Managers::ManagerSource>(*this, "PSGallery", options_.GalleryFeed);
    SetProperties(std::move(properties));

    Managers::ManagerCapabilities capabilities;
    capabilities.CanListDependencies = true;
    capabilities.SupportsCustomVersions = true;
    capabilities.SupportsCustomScopes = true;
    capabilities.SupportsCustomSources = true;
    capabilities.SupportsCustomPackageIcons = true;
    // An update always goes to the newest version.
    capabilities.UpdateHonorsVersion = false;
    SetCapabilities(std::move(capabilities));

    SetSourcesHelper(std::make_shared<PowerShell7SourceHelper>(*this));
    SetDetailsHelper(std::make_shared<NuGet::BaseNuGetDetailsHelper>(*this));
    SetOperationHelper(std::make_shared<PowerShell7PkgOperationHelper>(*this));
}

Packages::InstallationContext PowerShell7::ExecutionContext() const {
    return Packages::InstallationContext("user", "", "", "", "", "");
}

// There is no fixed fallback path here, so the list is empty when the search finds no pwsh.exe.
std::vector<fs::path> PowerShell7::FindCandidateExecutableFiles() {
    std::vector<fs::path> candidates;
    for (const auto& path : Core::Processes::WhichMultiple("pwsh.exe")) {
        candidates.emplace_back(path);
    }
    return candidates;
}

// The arguments are set whether or not an executable was found; only found tells if path can be
// used.
void PowerShell7::LoadManagerExecutableFile(bool& found, fs::path& path, std::string& callArguments) {
    std::tie(found, path) = GetExecutableFile();
    callArguments = " -NoProfile -Command";
}

// Status() is dereferenced unchecked, so the executable path must be known before any call,
// including the one from LoadManagerVersion.
Core::Processes::ProcessRunResult PowerShell7::RunTool(const std::vector<std::string>& items,
                                                       std::optional<LoggableTaskType> type) {
    return PowerShellRunner::Run(*this, Platform::PathFromUtf8(Status()->ExecutablePath), items, type,
                                 options_.ToolTimeout);
}

// With -Version pwsh prints its version and exits without running a command. The text is kept as
// printed, including the product name in front of the number.
void PowerShell7::LoadManagerVersion(std::string& version) {
    version = std::string(Text::Trim(RunTool({"-NoProfile", "-Version"}, std::nullopt).StandardOutput));
}

// The launcher is tried against this very executable before it is chosen. PowerShell hands
// whatever follows the -File path to the script, so "plain" is an argument of the launcher and
// must stay behind the path.
std::vector<std::string> PowerShell7::GetOperationCallArgs(const fs::path& executable, std::string_view) {
    const auto launcher = Core::Data::CoreData::PowerShellOperationLauncher();
    if (Core::Processes::PowerShellLauncherWorks(executable, launcher)) {
        return {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", Platform::PathToUtf8(fs::absolute(launcher)),
                "plain"};
    }
    Logger::Warn("Not using the PowerShell operation launcher at " + Platform::PathToUtf8(launcher) +
                     "; falling back to -Command",
                 "_getOperationCallArgs");
    // An empty list is a valid result and stands for the -Command fallback. UsesOperationLauncher
    // draws the same line by testing whether the argument list in the status is empty.
    return {};
}

// A missing status counts as "no launcher". The operation helper then writes its values as quoted
// literals, the form a command text needs.
bool PowerShell7::UsesOperationLauncher() const {
    const auto status = Status();
    return status && !status->ExecutableCallArgv.empty();
}

// In a listing-only run the 'Stop' preference turns ordinary cmdlet errors into terminating ones,
// which the catch block in ListingBody can see. Without it such errors do not interrupt the loop
// and are picked up from $Error at the end.
std::string PowerShell7::InstalledListingCommand() {
    return std::string(Listing::PackageListingScope::IsListingOnly() ? "$ErrorActionPreference = 'Stop';" : "") +
           std::string(ListingBody);
}

Interfaces::PackageList PowerShell7::ParseInstalledPackages(const std::vector<std::string>& lines) {
    Interfaces::PackageList packages;
    // Rows that come before any marker are counted as AllUsers, and so get the scope "machine".
    std::string section = "AllUsers";
    for (const auto& line : lines) {
        // The test uses the untrimmed line, so a marker has to begin in the first column. Trimming
        // afterwards matters for the end: trailing whitespace would be the last character that is
        // not a hash, and the closing hashes would stay in the name.
        if (line.starts_with("##SCOPE:")) {
            // The marker starts with "##SCOPE:", so there is text between its hashes.
            const std::string_view marker = Text::Trim(line);
            const auto first = marker.find_first_not_of('#');
            const auto last = marker.find_last_not_of('#');
            // For "##SCOPE:CurrentUser##" first is 2 and last is 18, so 17 characters remain,
            // "SCOPE:CurrentUser", and the second part is "CurrentUser".
            const auto parts = Text::Split(marker.substr(first, last - first + 1), ':');
            section = parts.size() > 1 ? parts[1] : std::string();
            continue;
        }
        auto fields = Text::Split(line, '\t');
        if (fields.size() < 3) {
            // A line without a tab is ordinary output and is skipped quietly. A line with text and
            // a tab but fewer than three columns, such as a name and a version alone, is a damaged
            // row: it is logged and the listing is reported as incomplete.
            if (line.find('\t') != std::string::npos && !Text::Trim(line).empty()) {
                Logger::Warn("A PowerShell 7 package row is missing columns.", "ParseInstalledPackages");
                Listing::PackageListingScope::ReportIncomplete(
                    Core::InvalidDataError("A PowerShell 7 package row is missing columns."));
            }
            continue;
        }
        for (auto& field : fields) {
            field = std::string(Text::Trim(field));
        }
        if (fields[0].empty()) {
            continue;
        }
        const auto source = SourcesHelper()->Factory()->GetSourceOrDefault(fields[2]);
        // Only the exact, case-sensitive section "CurrentUser" becomes "user"; an empty or unknown
        // section name becomes "machine". The operation helper later reads this scope to choose
        // where to uninstall.
        Packages::OverridenInstallationOptions overrides(section == "CurrentUser" ? "user" : "machine");
        // The manager must be owned by a shared_ptr by now, or shared_from_this() throws.
        auto package = std::make_shared<Packages::Package>(Core::CoreTools::FormatAsName(fields[0]), fields[0],
                                                           fields[1], fields[1], source, shared_from_this(), overrides);
        package->SetOffersUpdate(false);
        packages.push_back(std::move(package));
    }
    return packages;
}

Interfaces::PackageList PowerShell7::GetInstalledPackagesOfTool() {
    const auto process = PowerShellRunner::Prepare(Platform::PathFromUtf8(Status()->ExecutablePath),
                                                   {"-NoProfile", "-Command", InstalledListingCommand()});
    const auto result =
        RunListingProcess(process, TaskLogger()->CreateNew(LoggableTaskType::ListInstalledPackages, process));
    // The exit 1 at the end of ListingBody arrives here. Rows already printed for one scope are
    // discarded when the other scope failed, so callers get a complete list or an exception.
    if (result.ExitCode != 0) {
        throw Core::IoError(result.StandardError);
    }
    return ParseInstalledPackages(Text::SplitOutputLines(result.StandardOutput));
}

} // namespace Lumapak::PackageEngine::PowerShell
