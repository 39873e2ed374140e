/*
 * Drives the package manager of Windows PowerShell 5.x by running powershell.exe and turning its
 * text output into package objects. The constructor sets up the properties, capabilities and
 * helpers, and needs no running tool. The executable search comes next, because both RunTool and
 * the installed-package listing read the path from Status(). A listing runs one script, refuses a
 * failed run, and hands the output lines to ParseInstalledPackages. Operations take another route:
 * GetOperationCallArgs starts a helper script file instead of a command text.
 */
#include "Lumapak/PackageEngine/PowerShell/PowerShell.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Processes/ExecutableSearch.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Names.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Interfaces/ISourceFactory.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/Logging/ProcessTaskLogger.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/NuGet/BaseNuGetDetailsHelper.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/PowerShell/PowerShellHelpers.h"
#include "Lumapak/PackageEngine/PowerShell/PowerShellRunner.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/Process.h"

namespace Lumapak::PackageEngine::PowerShell {

namespace {

namespace fs = std::filesystem;
namespace Text = Core::Text;
using Logging::LoggableTaskType;

} // namespace

// The parameter has been moved from once the body runs, so the feeds below must be read from
// options_. Sources and helpers receive *this rather than shared_from_this(), because no
// shared_ptr owns the object yet during construction.
PowerShell::PowerShell(Options options) : options_(std::move(options)) {
    Managers::ManagerProperties properties;
    properties.Id = "winps";
    properties.Name = "PowerShell";
    properties.DisplayName = "PowerShell 5.x";
    properties.Description = Core::CoreTools::Translate(
        "PowerShell's package manager. Find libraries and scripts to expand PowerShell capabilities<br>Contains: "
        "<b>Modules, Scripts, Cmdlets</b>");
    properties.IconId = "powershell_color";
    properties.IconGlyph = 0xE92A;
    properties.ExecutableName = "powershell.exe";
    properties.InstallVerb = "Install-Module";
    properties.UpdateVerb = "Update-Module";
    properties.UninstallVerb = "Uninstall-Module";
    properties.DocumentationAnchor = "PACKAGE_MANAGERS.md#powershell-5x";
    properties.KnownSources = {
        std::make_shared<Managers::ManagerSource>(*this, "PSGallery", options_.GalleryFeed),
        std::make_shared<Managers::ManagerSource>(*this, "PoshTestGallery", options_.TestGalleryFeed)};
    // This is a separate object from the PSGallery entry in KnownSources. Both have the same name
    // and feed, but comparing the two pointers would not show them as equal.
    properties.DefaultSource = std::make_shared<Managers::ManagerSource>(*this, "PSGallery", options_.GalleryFeed);
    SetProperties(std::move(properties));

    Managers::ManagerCapabilities capabilities;
    capabilities.CanListDependencies = true;
    capabilities.SupportsCustomVersions = true;
    capabilities.SupportsCustomScopes = true;
    capabilities.SupportsCustomSources = true;
    capabilities.SupportsCustomPackageIcons = true;
    SetCapabilities(std::move(capabilities));

    SetSourcesHelper(std::make_shared<PowerShellSourceHelper>(*this));
    SetDetailsHelper(std::make_shared<NuGet::BaseNuGetDetailsHelper>(*this));
    SetOperationHelper(std::make_shared<PowerShellPkgOperationHelper>(*this));
}

Packages::InstallationContext PowerShell::ExecutionContext() const {
    return Packages::InstallationContext("user", "", "", "", "", "");
}

// A path given in the options replaces the one under the installation directory. The result is not
// checked for existence here and may be relative; GetOperationCallArgs takes care of both.
fs::path PowerShell::HelperScript() const {
    if (options_.HelperScript) {
        return *options_.HelperScript;
    }
    return Core::Data::AppPaths::InstallationDirectory() / "Assets" / "Utilities" / std::string(HelperScriptName);
}

// ParseInstalledPackages treats modules below this folder as installed for the user, so a change
// here also changes which scope the listed packages get.
fs::path PowerShell::UserModuleFolder() {
    return Platform::GetKnownFolder(Platform::KnownFolder::Documents) / "WindowsPowerShell" / "Modules";
}

std::vector<fs::path> PowerShell::FindCandidateExecutableFiles() {
    std::vector<fs::path> candidates;
    for (const auto& path : Core::Processes::WhichMultiple("powershell.exe")) {
        candidates.emplace_back(path);
    }
    // The fixed Windows path is only a fallback. It is added when the search returned nothing, so
    // a powershell.exe that was found is not joined by a second candidate.
    if (candidates.empty()) {
        candidates.push_back(Core::Data::CoreData::WindowsPowerShellPath());
    }
    return candidates;
}

// callArguments is filled in even when no executable was found, so callers have to go by found.
// Its leading space lets it follow other command line text directly.
void PowerShell::LoadManagerExecutableFile(bool& found, fs::path& path, std::string& callArguments) {
    std::tie(found, path) = GetExecutableFile();
    callArguments = " -NoProfile -Command";
}

// Status() must already hold the executable path, as it is dereferenced without a check.
// LoadManagerVersion depends on this too, since it calls this method.
Core::Processes::ProcessRunResult PowerShell::RunTool(const std::vector<std::string>& items,
                                                      std::optional<LoggableTaskType> type) {
    return PowerShellRunner::Run(*this, Platform::PathFromUtf8(Status()->ExecutablePath), items, type,
                                 options_.ToolTimeout);
}

// The version is the whole trimmed printout of $PSVersionTable, a table of several lines, and not
// a single number that could be compared.
void PowerShell::LoadManagerVersion(std::string& version) {
    version = std::string(
        Text::Trim(RunTool({"-NoProfile", "-Command", "echo $PSVersionTable"}, std::nullopt).StandardOutput));
}

// Neither argument affects the result. PowerShell passes everything after the script path to the
// script itself, so -File and its path have to stay the last entries and the switches must come
// before them.
std::vector<std::string> PowerShell::GetOperationCallArgs(const fs::path&, std::string_view) {
    // An absolute path keeps the script reachable whatever working directory the process is
    // started in.
    const auto script = fs::absolute(HelperScript()).lexically_normal();
    std::error_code error;
    // With the error_code overload a path that cannot be queried yields false instead of a
    // filesystem exception, so a missing file, a directory and an unreadable path all end in the
    // same FileNotFoundError.
    if (!fs::is_regular_file(script, error)) {
        throw Core::FileNotFoundError("The scoped Windows PowerShell module helper is missing.", script);
    }
    return {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", Platform::PathToUtf8(script)};
}

// Each row holds a name, a version, a source and optionally a folder, separated by tabs. A row
// whose fourth field is Documents\WindowsPowerShell\Modules\Pester\5.5.0 below the user's profile
// gets the scope "user", any other folder gets "machine", and a row of three fields leaves the
// scope unset.
Interfaces::PackageList PowerShell::ParseInstalledPackages(const std::vector<std::string>& lines) {
    // Appending an empty component ends the path with a separator. Without it a sibling folder
    // such as ModulesOld would also match the prefix and count as the user's.
    const std::string userFolder = Platform::PathToUtf8(UserModuleFolder() / "");
    const std::string userFolderWindows = Text::ReplaceAll(userFolder, "/", "\\");
    Interfaces::PackageList packages;
    for (const auto& line : lines) {
        auto fields = Text::Split(line, '\t');
        // Blank lines and other text without enough tabs are dropped silently.
        if (fields.size() < 3) {
            continue;
        }
        for (auto& field : fields) {
            field = std::string(Text::Trim(field));
        }
        // This test has to follow the trimming, because a name made only of spaces becomes empty
        // there.
        if (fields[0].empty()) {
            continue;
        }
        const auto source = SourcesHelper()->Factory()->GetSourceOrDefault(fields[2]);
        Packages::OverridenInstallationOptions overrides;
        if (fields.size() >= 4) {
            // PowerShell prints Windows paths; the folder is compared in both separator forms.
            const bool user = Text::StartsWithIgnoreCase(fields[3], userFolder) ||
                              Text::StartsWithIgnoreCase(fields[3], userFolderWindows);
            overrides.Scope = user ? "user" : "machine";
        }
        // shared_from_this() requires that a shared_ptr already owns this manager; otherwise it
        // throws std::bad_weak_ptr.
        auto package = std::make_shared<Packages::Package>(Core::CoreTools::FormatAsName(fields[0]), fields[0],
                                                           fields[1], fields[1], source, shared_from_this(), overrides);
        package->SetOffersUpdate(false);
        packages.push_back(std::move(package));
    }
    return packages;
}

Interfaces::PackageList PowerShell::GetInstalledPackagesOfTool() {
    const auto process = PowerShellRunner::Prepare(Platform::PathFromUtf8(Status()->ExecutablePath),
                                                   {"-NoProfile", "-Command", std::string(ListingScript)});
    const auto result =
        RunListingProcess(process, TaskLogger()->CreateNew(LoggableTaskType::ListInstalledPackages, process));
    // Checking the exit code before parsing keeps a partial list from a failed run from being
    // taken for the full set of installed packages.
    if (result.ExitCode != 0) {
        throw Core::IoError(result.StandardError);
    }
    return ParseInstalledPackages(Text::SplitOutputLines(result.StandardOutput));
}

} // namespace Lumapak::PackageEngine::PowerShell
