/*
 * Finds choco.exe, runs it with captured output and turns its text listings into packages.
 * PrepareProcess builds each child process, proxy arguments included, for both RunTool and
 * RunListing. A listing goes from RunListing to ThrowIfListingFailed, which judges the exit code,
 * and then to a parser that drops rows that are not packages. A separate cleanup removes a stored
 * ChocolateyInstall value that points at an old bundled copy; a process-wide flag lets it refresh
 * the process variable at most once unless reset. PerformExtraLoadingSteps needs the executable
 * path to be in Status already.
 */
#include "Lumapak/PackageEngine/Chocolatey/Chocolatey.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Environment/PersistedEnvironment.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Logging/SecretRedaction.h"
#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/Processes/ExecutableSearch.h"
#include "Lumapak/Core/Processes/ManagedProcessRunner.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Names.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Chocolatey/ChocolateyDetailsHelper.h"
#include "Lumapak/PackageEngine/Chocolatey/ChocolateyPkgOperationHelper.h"
#include "Lumapak/PackageEngine/Chocolatey/ChocolateySourceHelper.h"
#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/Logging/ProcessTaskLogger.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/Process.h"
#include "Lumapak/Platform/ProcessEnvironment.h"
#include "Lumapak/Platform/SearchPath.h"
#include "Lumapak/Platform/StoredEnvironment.h"

#include <algorithm>
#include <array>
#include <atomic>

namespace Lumapak::PackageEngine::Chocolatey {

namespace {

namespace fs = std::filesystem;
namespace Text = Core::Text;
using Core::Logging::Logger;
using Core::SettingsEngine::Settings;
using Interfaces::PackageList;
using Logging::LoggableTaskType;

constexpr std::string_view InstallVariable = "ChocolateyInstall";

// Shared by all Chocolatey objects, because the process environment they would refresh is shared
// as well.
std::atomic<bool> gProcessRefreshed{false};

// Words found where an id would be when prose is cut into fields. Whole fields are compared and
// case counts, so Error is dropped but ErrorTool is kept.
constexpr std::array<std::string_view, 16> IdFalsePositives = {
    "Directory", "Output is Id", "",      "Did",    "Features?", "Validation", "-",
    "being",     "It",           "Error", "L'accs", "Maximum",   "This",       "Output is package name ",
    "operable",  "Invalid"};

// The same for the second field. In "12 packages installed." the id test lets 12 through, and the
// entry packages is what rejects the line.
constexpr std::array<std::string_view, 21> VersionFalsePositives = {"",
                                                                    "Version",
                                                                    "of",
                                                                    "Did",
                                                                    "Features?",
                                                                    "Validation",
                                                                    "-",
                                                                    "being",
                                                                    "It",
                                                                    "Error",
                                                                    "L'accs",
                                                                    "Maximum",
                                                                    "This",
                                                                    "packages",
                                                                    "current version",
                                                                    "installed version",
                                                                    "is",
                                                                    "program",
                                                                    "validations",
                                                                    "argument",
                                                                    "no"};

std::vector<std::string> TrimmedFields(std::string_view line, char separator) {
    auto fields = Text::Split(line, separator);
    for (auto& field : fields) {
        // Trim gives a view into field itself, so a new string is built before field is
        // overwritten.
        field = std::string(Text::Trim(field));
    }
    return fields;
}

// Reads the stored environment, not the copy this process inherited, which may be older. Null
// means that no entry has the name.
std::optional<std::string> StoredValue(Platform::EnvironmentHive hive) {
    for (const auto& value : Platform::ReadStoredEnvironment(hive).Values) {
        if (Text::EqualsIgnoreCase(value.Name, InstallVariable)) {
            return value.Data;
        }
    }
    return std::nullopt;
}

using Lumapak::Core::Text::IsBlank;

} // namespace

// The helpers built here keep a reference to this object, so they must not be used once the
// manager is gone.
Chocolatey::Chocolatey(Options options) : options_(std::move(options)) {
    Managers::ManagerProperties properties;
    properties.Id = "chocolatey";
    properties.Name = "Chocolatey";
    properties.Description = Core::CoreTools::Translate(
        "The classical package manager for windows. You'll find everything there. <br>Contains: <b>General "
        "Software</b>");
    properties.IconId = "choco_color";
    properties.IconGlyph = 0xE906;
    properties.ExecutableName = "choco.exe";
    properties.InstallVerb = "install";
    properties.UpdateVerb = "upgrade";
    properties.UninstallVerb = "uninstall";
    properties.DocumentationAnchor = "PACKAGE_MANAGERS.md#chocolatey";
    properties.WindowsInstallHint = "winget install --exact --id Chocolatey.Chocolatey";
    properties.KnownSources = {std::make_shared<Managers::ManagerSource>(*this, "community", options_.CommunityFeed)};
    // MakeRow gives this source to each package it builds, since the listings parsed here do not
    // say where a package came from.
    properties.DefaultSource = std::make_shared<Managers::ManagerSource>(*this, "community", options_.CommunityFeed);
    SetProperties(std::move(properties));

    Managers::ManagerCapabilities capabilities;
    // Must stay equal to the text GetOperationParameters compares with, otherwise choosing this
    // architecture no longer adds --forcex86.
    capabilities.SupportedCustomArchitectures = {"x86"};
    capabilities.SupportsCustomArchitectures = true;
    capabilities.CanUninstallBeforeUpdate = true;
    capabilities.CanListDependencies = true;
    capabilities.SupportsCustomVersions = true;
    capabilities.SupportsCustomSources = true;
    capabilities.SupportsCustomPackageIcons = true;
    capabilities.DistinguishesPackagesBySource = false;
    capabilities.KnowsSourcePackageCount = false;
    SetCapabilities(std::move(capabilities));

    SetSourcesHelper(std::make_shared<ChocolateySourceHelper>(*this));
    SetDetailsHelper(std::make_shared<ChocolateyDetailsHelper>(*this));
    SetOperationHelper(std::make_shared<ChocolateyPkgOperationHelper>(*this));
}

std::string Chocolatey::OutputEncoding() const { return Core::Data::CoreData::ConsoleEncoding(); }

Packages::InstallationContext Chocolatey::ExecutionContext() const {
    return Packages::InstallationContext("machine", "", "", "", "", "");
}

// --- Proxy ------------------------------------------------------------------------------------------

std::vector<std::string> Chocolatey::GetProxyArguments() {
    // The result is empty when the proxy is off or has no address, so callers append it without a
    // test of their own.
    const auto url = Settings::GetProxyUrl();
    if (!Settings::Get(Settings::K::EnableProxy) || !url) {
        return {};
    }
    // User information written into the address itself is a credential too: it stays off.
    std::string address = url->ToString();
    if (const auto userInfo = Core::Net::FindUriUserInfo(address)) {
        // The extra character is the @ after the user information. In bob:pw@proxy that part is
        // six characters long, and seven are removed to leave proxy.
        address.erase(userInfo->Start, userInfo->Length + 1);
    }
    const auto credentials =
        Settings::Get(Settings::K::EnableProxyAuth) ? Settings::GetProxyCredentials() : std::nullopt;
    if (!credentials) {
        return {"--proxy", address};
    }
    // Registered before the arguments are returned, so redaction knows the user name before a
    // command line carrying it can be logged.
    Core::Logging::SecretRedaction::Register(credentials->UserName);
    Core::Logging::SecretRedaction::Register(credentials->Password);
    Logger::Warn("choco.exe takes a proxy password only on its command line, where other programs could read it, so "
                 "it uses the proxy without the password",
                 "GetProxyArguments");
    return {"--proxy=" + address, "--proxy-user=" + credentials->UserName};
}

// --- The stale ChocolateyInstall variable -----------------------------------------------------------

std::vector<std::string> Chocolatey::LegacyFolders() {
    using Platform::KnownFolder;
    // These folders go through the same NormalizeDirectory as the values checked against them,
    // because the later test compares plain text and needs both sides in one form.
    const auto localData = Platform::GetKnownFolder(KnownFolder::LocalApplicationData);
    const fs::path folders[] = {
        localData / "Programs" / "Dornwell" / "choco-cli",
        Core::Data::CoreData::LumapakDataDirectory() / "Chocolatey",
        localData / "Lumapak" / "Chocolatey",
        Platform::GetKnownFolder(KnownFolder::UserProfile) / ".dornwell" / "Chocolatey",
    };
    std::vector<std::string> normalised;
    for (const auto& folder : folders) {
        if (auto path = NormalizeDirectory(Platform::PathToUtf8(folder))) {
            normalised.push_back(std::move(*path));
        }
    }
    return normalised;
}

// Brings a directory value into one comparable form. Null stands for a missing or blank value and
// also for one that cannot be turned into a path.
std::optional<std::string> Chocolatey::NormalizeDirectory(std::optional<std::string_view> value) {
    if (!value || Text::Trim(*value).empty()) {
        return std::nullopt;
    }
    std::string_view trimmed = Text::Trim(*value);
    if (trimmed.starts_with('"') || trimmed.ends_with('"')) {
        while (!trimmed.empty() && trimmed.front() == '"') {
            trimmed.remove_prefix(1);
        }
        while (!trimmed.empty() && trimmed.back() == '"') {
            trimmed.remove_suffix(1);
        }
    }
    // A stored value may contain references such as %LOCALAPPDATA%; left unexpanded, it would not
    // match a legacy folder.
    const std::string expanded = Core::Environment::PersistedEnvironment::Expand(
        trimmed, [](std::string_view name) { return Platform::GetProcessVariable(name); });
    try {
        const fs::path path = Platform::ToFileSystemPath(expanded);
        if (path.empty()) {
            return std::nullopt;
        }
        // A relative path is resolved against the current directory. The normalising works on text
        // alone, so the folder need not exist.
        std::string full = Platform::PathToUtf8(fs::absolute(path).lexically_normal());
        // lexically_normal keeps a trailing separator, so it is cut to make a folder compare equal
        // with and without one. The size test spares a lone separator.
        if (full.size() > 1 && (full.back() == '/' || full.back() == '\\')) {
            full.pop_back();
        }
        return full;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool Chocolatey::IsLegacyBundledChocolateyRoot(std::optional<std::string_view> value) {
    const auto path = NormalizeDirectory(value);
    // Missing and unusable values count as not legacy, so a true result also tells callers that
    // the optional holds a value.
    if (!path) {
        return false;
    }
    for (const auto& folder : LegacyFolders()) {
        // The separator added to the prefix keeps a neighbour such as Chocolatey2 from matching
        // the folder Chocolatey.
        if (Text::EqualsIgnoreCase(*path, folder) || Text::StartsWithIgnoreCase(*path, folder + "/")) {
            return true;
        }
    }
    return false;
}

// Decides what to change but changes nothing itself. If user and process both hold a legacy folder
// and machine holds D:\choco, RemoveUser and RefreshProcess are true and Replacement is D:\choco.
// Replacement may be filled in without RefreshProcess and is then not applied.
Chocolatey::RemovalPlan Chocolatey::PlanStaleLegacyInstallVariableRemoval(const std::optional<std::string>& user,
                                                                          const std::optional<std::string>& machine,
                                                                          const std::optional<std::string>& process) {
    RemovalPlan plan;
    const bool userLegacy = IsLegacyBundledChocolateyRoot(user);
    plan.RemoveUser = userLegacy;
    plan.RefreshProcess = IsLegacyBundledChocolateyRoot(process);
    // A usable user value wins over the machine one, as it does when Windows builds a process
    // environment. A blank one falls through.
    if (!userLegacy && !IsBlank(user)) {
        plan.Replacement = user;
    } else if (!IsBlank(machine)) {
        plan.Replacement = machine;
    }
    // A legacy user value was ruled out above, so this catches a legacy machine value. The process
    // then gets no value instead of another stale path.
    if (plan.Replacement && IsLegacyBundledChocolateyRoot(plan.Replacement)) {
        plan.Replacement.reset();
    }
    return plan;
}

void Chocolatey::ResetProcessRefreshForTesting() { gProcessRefreshed.store(false); }

void Chocolatey::RemoveStaleLegacyInstallVariable() {
    constexpr std::string_view caller = "RemoveStaleLegacyInstallVariable";
    try {
        // Reading and setting in one step lets just one of several simultaneous calls see false.
        // The flag is set before the work, so a call that finds nothing to refresh uses up the
        // turn too.
        const bool refreshedBefore = gProcessRefreshed.exchange(true);
        const auto user = StoredValue(Platform::EnvironmentHive::User);
        const auto machine = StoredValue(Platform::EnvironmentHive::Machine);
        const auto process = Platform::GetProcessVariable(InstallVariable);
        const auto plan = PlanStaleLegacyInstallVariableRemoval(user, machine, process);
        // RemoveUser is true only if a user value was read and judged legacy, so user can be
        // dereferenced here.
        if (plan.RemoveUser) {
            Logger::Add(
                "Removing the stale ChocolateyInstall user environment variable, which pointed at the no longer "
                "supported bundled Chocolatey path " +
                    *user,
                2, caller);
            // The write takes a list of values, so the full set is read, stripped of this entry
            // and handed back with the others intact.
            auto stored = Platform::ReadStoredEnvironment(Platform::EnvironmentHive::User).Values;
            std::erase_if(stored,
                          [](const auto& value) { return Text::EqualsIgnoreCase(value.Name, InstallVariable); });
            // Throwing here skips the process refresh below and sends the error to the log.
            if (const auto error = Platform::WriteStoredEnvironment(Platform::EnvironmentHive::User, stored)) {
                throw std::system_error(error, "The user's stored environment could not be written");
            }
        }
        // Separate from the user removal, because the process may have inherited the old path
        // although the stored value is already gone. Later calls still check the stored value but
        // skip this.
        if (!refreshedBefore && plan.RefreshProcess) {
            Logger::Add("Refreshing the inherited ChocolateyInstall process environment variable, which pointed at the "
                        "no longer supported bundled Chocolatey path " +
                            *process + ", to " + plan.Replacement.value_or("no value"),
                        2, caller);
            Platform::SetProcessVariable(
                InstallVariable, plan.Replacement ? std::optional<std::string_view>(*plan.Replacement) : std::nullopt);
        }
    } catch (const std::exception& error) {
        Logger::Error("Could not remove the stale ChocolateyInstall user environment variable", caller);
        Logger::Error(error, caller);
    }
}

// --- Detection --------------------------------------------------------------------------------------

std::vector<fs::path> Chocolatey::FindCandidateExecutableFiles() {
    std::vector<fs::path> candidates;
    const fs::path machineWide =
        Platform::GetKnownFolder(Platform::KnownFolder::ProgramData) / "chocolatey" / "bin" / "choco.exe";
    std::error_code error;
    // With an error code, a missing or unreadable file gives false instead of an exception.
    if (fs::is_regular_file(machineWide, error)) {
        candidates.push_back(machineWide);
    }
    for (const auto& path : Core::Processes::WhichMultiple("choco.exe")) {
        // The search path can lead to the machine-wide file again, perhaps in other letter case,
        // so known files are not added twice.
        const bool known = std::any_of(candidates.begin(), candidates.end(), [&](const fs::path& candidate) {
            return Text::EqualsIgnoreCase(Platform::PathToUtf8(candidate), path);
        });
        if (!known) {
            candidates.emplace_back(path);
        }
    }
    return candidates;
}

void Chocolatey::LoadManagerExecutableFile(bool& found, fs::path& path, std::string& callArguments) {
    std::tie(found, path) = GetExecutableFile();
    callArguments.clear();
}

// Without a task type, RunTool writes no task log for this query.
void Chocolatey::LoadManagerVersion(std::string& version) {
    version = std::string(Text::Trim(RunTool(std::nullopt, {"--version"}).StandardOutput));
}

void Chocolatey::PerformExtraLoadingSteps() {
    fs::path folder = Platform::PathFromUtf8(Status()->ExecutablePath).parent_path();
    if (folder.filename() == "bin") {
        folder = folder.parent_path();
    }
    Platform::SetProcessVariable("chocolateyinstall", Platform::PathToUtf8(folder));
}

// --- Running choco.exe ------------------------------------------------------------------------------

std::shared_ptr<Platform::Process> Chocolatey::PrepareProcess(std::vector<std::string> items) const {
    // Proxy options go behind the verb and its arguments; items is a copy, so the caller's list is
    // unchanged.
    for (auto& item : GetProxyArguments()) {
        items.push_back(std::move(item));
    }
    auto process = std::make_shared<Platform::Process>();
    const auto status = Status();
    status->ApplyArguments(process->StartInfo(), items);
    auto& info = process->StartInfo();
    info.FileName = Platform::PathFromUtf8(status->ExecutablePath);
    info.UseShellExecute = false;
    info.CreateNoWindow = true;
    info.RedirectStandardInput = true;
    info.RedirectStandardOutput = true;
    info.RedirectStandardError = true;
    info.StandardOutputEncoding = OutputEncoding();
    info.StandardErrorEncoding = OutputEncoding();
    return process;
}

// Blocks until choco has ended. A non-zero exit code is returned as a normal result for the caller
// to judge, while exceptions from the runner are logged and rethrown.
Core::Processes::ProcessRunResult Chocolatey::RunTool(std::optional<LoggableTaskType> type,
                                                      std::vector<std::string> items) {
    // Kept for the error message, because items is moved away next.
    const std::string verb = items.empty() ? std::string() : items.front();
    auto process = PrepareProcess(std::move(items));
    const auto logger = type ? TaskLogger()->CreateNew(*type, process) : nullptr;
    try {
        auto result = Core::Processes::ManagedProcessRunner::RunAsync(process, options_.ToolTimeout, {}, nullptr,
                                                                      ListingOutputLimit)
                          .Get();
        if (logger) {
            if (!result.StandardOutput.empty()) {
                logger->AddToStdOut(Text::SplitOutputLines(result.StandardOutput));
            }
            if (!result.StandardError.empty()) {
                logger->AddToStdErr(result.StandardError);
            }
            logger->Close(result.ExitCode);
        }
        return result;
    } catch (const std::exception& error) {
        Logger::Error("choco.exe " + verb + " did not complete", "RunTool");
        Logger::Error(error, "RunTool");
        // The task log is closed on this path too, with -1 in place of the exit code that was
        // never obtained.
        if (logger) {
            try {
                logger->AddToStdErr(std::string_view(error.what()));
                logger->Close(-1);
            } catch (const std::exception&) {
                // A logger closed meanwhile keeps what it had; the run's own error matters.
            }
        }
        throw;
    }
}

// Sets exitCode and errorText before returning; the callers pass both to ThrowIfListingFailed
// before they parse the lines.
std::vector<std::string> Chocolatey::RunListing(LoggableTaskType type, std::string_view verb, std::int32_t& exitCode,
                                                std::string& errorText) {
    auto process = PrepareProcess({std::string(verb)});
    const auto result = RunListingProcess(process, TaskLogger()->CreateNew(type, process));
    exitCode = result.ExitCode;
    errorText = result.StandardError;
    return Text::SplitOutputLines(result.StandardOutput);
}

// --- Listings ---------------------------------------------------------------------------------------

bool Chocolatey::IsIdFalsePositive(std::string_view id) {
    return std::find(IdFalsePositives.begin(), IdFalsePositives.end(), id) != IdFalsePositives.end();
}

bool Chocolatey::IsVersionFalsePositive(std::string_view version) {
    return std::find(VersionFalsePositives.begin(), VersionFalsePositives.end(), version) !=
           VersionFalsePositives.end();
}

// The display name is derived from the id, as the parsers pass on no other name. shared_from_this
// throws unless a shared_ptr owns the manager.
Interfaces::PackagePtr Chocolatey::MakeRow(const std::string& id, const std::string& version,
                                           const std::string& newVersion) {
    return std::make_shared<Packages::Package>(Core::CoreTools::FormatAsName(id), id, version, newVersion,
                                               Properties().DefaultSource, shared_from_this());
}

PackageList Chocolatey::ParseInstalledPackages(const std::vector<std::string>& lines) {
    PackageList packages;
    for (const auto& line : lines) {
        // Skips banners such as "Chocolatey v1.2.3". Case counts, so the row "chocolatey 1.2.3"
        // for the package itself is still read.
        if (line.starts_with("Chocolatey")) {
            continue;
        }
        const auto fields = TrimmedFields(line, ' ');
        if (fields.size() < 2 || IsIdFalsePositive(fields[0]) || IsVersionFalsePositive(fields[1])) {
            continue;
        }
        // Both versions are the installed one and the update flag is cleared, so
        // ClassifyNoOpUpdate does not take the new version as a target.
        auto package = MakeRow(fields[0], fields[1], fields[1]);
        package->SetOffersUpdate(false);
        packages.push_back(std::move(package));
    }
    return packages;
}

PackageList Chocolatey::ParseAvailableUpdates(const std::vector<std::string>& lines) {
    PackageList packages;
    for (const auto& line : lines) {
        if (line.starts_with("Chocolatey")) {
            continue;
        }
        // "git|2.40.0|2.41.0|false" becomes git with an update from 2.40.0 to 2.41.0; the last
        // column marks pinned packages.
        const auto fields = TrimmedFields(line, '|');
        // A short line without a bar is ordinary text and is skipped quietly. One with a bar, such
        // as "git|2.40.0", looks like a damaged row, so the listing is reported as incomplete.
        if (fields.size() < 3) {
            if (line.find('|') != std::string::npos) {
                constexpr std::string_view message = "A Chocolatey update row is missing columns.";
                Logger::Warn(message, "ParseAvailableUpdates");
                Listing::PackageListingScope::ReportIncomplete(Core::InvalidDataError(std::string(message)));
            }
            continue;
        }
        // The column heading is dropped because its second field reads "current version". Equal
        // versions offer no update, and choco leaves pinned packages alone when it upgrades.
        if (IsIdFalsePositive(fields[0]) || IsVersionFalsePositive(fields[1]) || fields[1] == fields[2] ||
            (fields.size() > 3 && Text::EqualsIgnoreCase(fields[3], "true"))) {
            continue;
        }
        packages.push_back(MakeRow(fields[0], fields[1], fields[2]));
    }
    return packages;
}

// Runs before parsing, so that rows from a failed run are not taken for a full list without a
// report. Exit codes 0 and 2 both count as completed.
void Chocolatey::ThrowIfListingFailed(std::int32_t exitCode, std::string_view errorText,
                                      const std::vector<std::string>& lines) const {
    if (exitCode == 0 || exitCode == 2) {
        return;
    }
    std::string detail(errorText);
    // Without error text, the last three non-blank output lines are used. Inserting at the front
    // while walking backwards keeps their order: A, B, blank, C, D gives "B C D".
    if (Text::Trim(detail).empty()) {
        std::vector<std::string> last;
        for (auto line = lines.rbegin(); line != lines.rend() && last.size() < 3; ++line) {
            if (!Text::Trim(*line).empty()) {
                last.insert(last.begin(), *line);
            }
        }
        detail = Text::Join(last, " ");
    }
    const std::string message = Name() + " exited with code " + std::to_string(exitCode) +
                                " while listing packages: " + std::string(Text::Trim(detail));
    Logger::Warn(message, "ThrowIfListingFailed");
    Listing::PackageListingScope::ReportIncomplete(Core::InvalidOperationError(message));
}

PackageList Chocolatey::GetInstalledPackagesOfTool() {
    std::int32_t exitCode = 0;
    std::string errorText;
    const auto lines = RunListing(LoggableTaskType::ListInstalledPackages, "list", exitCode, errorText);
    ThrowIfListingFailed(exitCode, errorText, lines);
    return ParseInstalledPackages(lines);
}

PackageList Chocolatey::GetAvailableUpdates_UnSafe() {
    std::int32_t exitCode = 0;
    std::string errorText;
    const auto lines = RunListing(LoggableTaskType::ListUpdates, "outdated", exitCode, errorText);
    ThrowIfListingFailed(exitCode, errorText, lines);
    return ParseAvailableUpdates(lines);
}

} // namespace Lumapak::PackageEngine::Chocolatey
