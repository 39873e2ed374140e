/*
 * Runs a command-line executable to list, search and inspect WinGet packages and turns its JSON
 * answers into the engine's package and source objects. A static builder makes the arguments,
 * MakeRun gathers the path, lock, time budget and cancellation token, and RunForOutput runs the
 * process and returns its text only after a zero exit code and complete output. The typed response
 * is then mapped row by row, with the upgrade bookkeeping deciding which updates are shown.
 * Package details take another path, through the provider given to the constructor. Resolved
 * display names are kept for the whole process behind a mutex.
 */
#include "Lumapak/PackageEngine/WinGet/TamselCliHelper.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/Processes/CommandLineSafety.h"
#include "Lumapak/Core/Security/Elevation.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IMultiSourceHelper.h"
#include "Lumapak/PackageEngine/Interfaces/ISourceFactory.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/Logging/NativeTaskLogger.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Managers/ManagerStatus.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/WinGet/CliLock.h"
#include "Lumapak/PackageEngine/WinGet/LocalWinGetSource.h"
#include "Lumapak/PackageEngine/WinGet/TamselCliJsonContext.h"
#include "Lumapak/PackageEngine/WinGet/WinGet.h"
#include "Lumapak/PackageEngine/WinGet/WinGetManifestAddress.h"
#include "Lumapak/PackageEngine/WinGet/WinGetOperationSelectors.h"
#include "Lumapak/PackageEngine/WinGet/WinGetUpgradeBookkeeping.h"
#include "Lumapak/Platform/CommandLine.h"
#include "Lumapak/Platform/IndirectString.h"
#include "Lumapak/Platform/Process.h"

#include <map>
#include <mutex>
#include <utility>

namespace Lumapak::PackageEngine::WinGet {

namespace CoreRecords = Vestrel::Tamsel::Core;
namespace Text = Lumapak::Core::Text;
using Lumapak::Core::InvalidOperationError;
using Lumapak::Core::Logging::Logger;
using Lumapak::Core::Processes::ManagedProcessRunner;

namespace {

constexpr std::string_view ResourcePrefix = "ms-resource:";
constexpr std::string_view UnknownVersion = "Unknown";

// Display names resolved for (full name or identifier, resource name); never cleared, so each
// fallback warning is logged once per process and key.
std::mutex gDisplayNamesMutex;
std::map<std::pair<std::string, std::string>, std::string> gDisplayNames;

// The key combines the package's name or identifier with the resource name, since two packages can
// use the same resource name for different texts.
template <class Compute> std::string CachedDisplayName(std::string key, const std::string& name, Compute compute) {
    auto entry = std::make_pair(std::move(key), name);
    {
        std::lock_guard lock(gDisplayNamesMutex);
        if (const auto found = gDisplayNames.find(entry); found != gDisplayNames.end()) {
            return found->second;
        }
    }
    // Computed outside the lock: two threads may both compute a new key, and one value is kept.
    std::string value = compute();
    std::lock_guard lock(gDisplayNamesMutex);
    // If another thread stored the key in the meantime, emplace leaves that value alone and
    // returns it. Both callers therefore show the same name.
    return gDisplayNames.emplace(std::move(entry), std::move(value)).first->second;
}

std::string ResolveMsixDisplayName(const std::string& fullName, const std::string& resourceName) {
    const std::string packageName = fullName.substr(0, fullName.find('_'));
    // The candidates are tried in order and the first that yields more than white space wins. If
    // none does, the package name is shown, and the caller caches that too, so the lookup is not
    // repeated in this process.
    for (const auto& reference : TamselCliHelper::GetResourceReferences(resourceName, packageName)) {
        const auto text = Lumapak::Platform::LoadIndirectString("@{" + fullName + "?" + reference + "}");
        if (text && !Text::Trim(*text).empty()) {
            return *text;
        }
    }
    Logger::Warn("Could not resolve the display name " + resourceName + " of the MSIX package " + fullName +
                     "; showing " + packageName + " instead",
                 "ResolveMsixDisplayName");
    return packageName;
}

std::string GetNonMsixFallbackName(const std::string& identifier, const std::string& resourceName) {
    // A backslash marks an identifier shaped like a path, such as "ARP\Machine\X64\Tool", which
    // reads no better than the resource name, so the resource name is kept. An id such as
    // "Contoso.Tool" is shown in its place.
    if (identifier.find('\\') != std::string::npos) {
        Logger::Warn("Could not resolve the display name " + resourceName + " of " + identifier +
                         ", which is not an MSIX package",
                     "GetNonMsixFallbackName");
        return resourceName;
    }
    Logger::Warn("Could not resolve the display name " + resourceName + " of " + identifier +
                     ", which is not an MSIX package; showing its id instead",
                 "GetNonMsixFallbackName");
    return identifier;
}

} // namespace

// Asks for rows with an unknown installed version as well. GetAvailableUpdates_UnSafe handles
// those itself, by looking up the version last recorded for the package.
std::vector<std::string> TamselCliHelper::UpgradeArguments() {
    return {"upgrade", "--include-unknown", "--output", "json"};
}

std::vector<std::string> TamselCliHelper::ListArguments() { return {"list", "--output", "json"}; }

std::vector<std::string> TamselCliHelper::SearchArguments(std::string_view query) {
    // The check comes before any process is created, so a refused query neither takes the CLI lock
    // nor leaves a task log.
    if (Lumapak::Core::Processes::HoldsControlCharacter(query)) {
        throw InvalidOperationError("Refusing to search the WinGet sources for a query that holds control characters.");
    }
    return {"search", "--query", std::string(query), "--output", "json"};
}

std::vector<std::string> TamselCliHelper::BrowseArguments(std::string_view sourceName) {
    // The name becomes an argument of its own right after --source. One that could be taken for an
    // option would change the meaning of the command, so it is refused before the list is built.
    if (!Lumapak::Core::Processes::IsOptionSafeIdentifier(sourceName, true)) {
        throw InvalidOperationError("Refusing to list the packages of the WinGet source \"" + std::string(sourceName) +
                                    "\": its name would be read as a command-line option.");
    }
    return {"search",   "--query", "", "--source", std::string(sourceName), "--count", std::to_string(BrowseCount),
            "--output", "json"};
}

std::vector<std::string> TamselCliHelper::SourceExportArguments() { return {"source", "export", "--output", "json"}; }

// The selector must arrive already split into single arguments, for it is inserted between "show"
// and the fixed options without further quoting.
std::vector<std::string> TamselCliHelper::VersionsArguments(const std::vector<std::string>& selector) {
    std::vector<std::string> arguments{"show"};
    arguments.insert(arguments.end(), selector.begin(), selector.end());
    arguments.insert(arguments.end(), {"--versions", "--output", "json"});
    return arguments;
}

std::string TamselCliHelper::RunForOutput(const TamselCliRun& run, Logging::LoggableTaskType kind,
                                          const std::vector<std::string>& arguments) {
    // Held to the end of the run, released on every way out.
    const std::shared_ptr<void> lock = run.AcquireCliLock ? run.AcquireCliLock() : nullptr;

    auto process = std::make_shared<Platform::Process>();
    auto& info = process->StartInfo();
    info.FileName = run.ExecutablePath;
    // The manager's own call arguments come before the command. Each item stays a separate
    // argument, so a query with spaces needs no quoting here.
    info.ArgumentList = run.CallArguments;
    info.ArgumentList.insert(info.ArgumentList.end(), arguments.begin(), arguments.end());
    info.UseShellExecute = false;
    info.CreateNoWindow = true;
    info.RedirectStandardOutput = true;
    info.RedirectStandardError = true;
    info.StandardOutputEncoding = "UTF-8";
    info.StandardErrorEncoding = "UTF-8";

    // The logger gets the process before it starts. Without a task logger the run goes ahead
    // unlogged, which is why each later use tests the pointer.
    const auto logger = run.TaskLogger ? run.TaskLogger->CreateNew(kind, process) : nullptr;
    // The change is made to the child's environment and must happen before the start, since a
    // running process does not pick it up. Lumapak's own TEMP setting is not touched by this code.
    if (Lumapak::Core::Security::IsAdministrator()) {
        const auto folder = Lumapak::Core::Data::AppPaths::RedirectTempToElevatedDirectory(info.Environment());
        if (logger) {
            logger->AddToStdErr(std::vector<std::string>{"[WARN] Redirecting %TEMP% folder to " +
                                                         Platform::PathToUtf8(folder) +
                                                         ", since Lumapak was run as admin"});
        }
    }

    Lumapak::Core::Processes::ProcessRunResult result;
    try {
        // Get blocks this thread until the run ends. The budget, the token and the output limit
        // are all handed to the runner, so a timeout or a cancellation surfaces here as an
        // exception and not as an exit code.
        result = ManagedProcessRunner::RunAsync(process, run.Budget, run.Token, run.OnStarted,
                                                ManagerClasses::PackageManager::ListingOutputLimit)
                     .Get();
    } catch (const std::exception& error) {
        Logger::Error("The core executable did not complete " + Text::Join(arguments, " ") + ": " + error.what(),
                      "RunJson");
        if (logger) {
            try {
                logger->AddToStdErr(std::vector<std::string>{error.what()});
                logger->Close(-1);
            } catch (const std::exception&) {
                // A logger closed meanwhile keeps what it had; the run's own error matters.
            }
        }
        // Rethrows the same exception with its type intact. FindPackages_UnSafe relies on that to
        // tell a cancellation from a source that merely failed.
        throw;
    }
    // The output is logged before the exit code is judged, so a failed run leaves its full text in
    // the task log as well.
    if (logger) {
        logger->AddToStdOut(Text::SplitOutputLines(result.StandardOutput));
        logger->AddToStdErr(Text::SplitOutputLines(result.StandardError));
        logger->Close(result.ExitCode);
    }
    // The exit code is checked before truncation, so a run that both failed and wrote too much is
    // reported by its error text.
    if (result.ExitCode != 0) {
        throw InvalidOperationError("Tamsel exited with code " + std::to_string(result.ExitCode) + ": " +
                                    std::string(Text::Trim(result.StandardError)));
    }
    // Cut-off JSON cannot be read reliably, so the run counts as failed even though it exited with
    // zero.
    if (result.OutputTruncated) {
        throw Lumapak::Core::InvalidDataError("The core executable's output exceeded its limit.");
    }
    // A member of a local object is not moved implicitly on return, so without std::move the whole
    // output would be copied.
    return std::move(result.StandardOutput);
}

// The requested response type selects the reader at compile time, and each specialisation here
// forwards to the one made for its type.
template <> CoreRecords::ListResponse TamselCliHelper::DeserializeJson(std::string_view json) {
    return TamselCliJsonContext::Default().ReadListResponse(json);
}
template <> CoreRecords::SearchResponse TamselCliHelper::DeserializeJson(std::string_view json) {
    return TamselCliJsonContext::Default().ReadSearchResponse(json);
}
template <> CoreRecords::VersionsResult TamselCliHelper::DeserializeJson(std::string_view json) {
    return TamselCliJsonContext::Default().ReadVersionsResult(json);
}
template <> TamselSourcesResponse TamselCliHelper::DeserializeJson(std::string_view json) {
    return TamselCliJsonContext::Default().ReadSourcesResponse(json);
}

// An available version that is present but empty counts as no update.
bool TamselCliHelper::IsUpdate(const CoreRecords::ListMatch& match) {
    return match.AvailableVersion && !match.AvailableVersion->empty();
}

// Accepts a source only if its argument is present and parses as an absolute address.
// GetSources_UnSafe depends on this test when it dereferences the argument.
bool TamselCliHelper::IsListedSource(const TamselSourceRecord& source) {
    if (!source.Arg) {
        return false;
    }
    const auto address = Lumapak::Core::Net::Uri::TryCreate(*source.Arg, Lumapak::Core::Net::UriKind::Absolute);
    return address && address->IsAbsoluteUri();
}

// Version "1.2.3" with channel "beta" becomes "1.2.3 [beta]". A blank channel adds nothing, and a
// missing version leaves an empty text before the channel.
std::string TamselCliHelper::VersionText(const CoreRecords::VersionKey& key) {
    std::string text = key.Version.value_or("");
    if (!CoreRecords::IsNullOrWhiteSpace(key.Channel)) {
        text += " [" + *key.Channel + "]";
    }
    return text;
}

std::vector<std::string> TamselCliHelper::GetResourceReferences(std::string_view reference,
                                                                std::string_view identityName) {
    constexpr std::string_view prefix = "ms-resource:";
    if (!Text::StartsWithIgnoreCase(reference, prefix)) {
        return {};
    }
    const std::string_view rest = reference.substr(prefix.size());
    const std::string root = "ms-resource://" + std::string(identityName);
    // Must come before the test for a single slash, which would also match and would put a second
    // identity in front of a reference that is already complete.
    if (rest.starts_with("//")) {
        return {std::string(reference)};
    }
    if (rest.starts_with("/")) {
        return {root + std::string(rest)};
    }
    return {root + "/Resources/" + std::string(rest), root + "/" + std::string(rest)};
}

// --- The back end ------------------------------------------------------------------------------

TamselCliHelper::TamselCliHelper(WinGet& manager, std::filesystem::path executablePath,
                                 std::shared_ptr<ITamselPackageDetailsProvider> detailsProvider)
    : manager_(manager), executablePath_(std::move(executablePath)), detailsProvider_(std::move(detailsProvider)) {
    // Refused at construction because GetPackageDetails_UnSafe uses the provider without testing
    // it.
    if (!detailsProvider_) {
        throw Lumapak::Core::ArgumentError("The core executable's back end needs a details provider.");
    }
}

// Built anew for each call, since the call arguments, task logger and current listing token are
// read at this moment. A stored run could carry the token of an earlier listing.
TamselCliRun TamselCliHelper::MakeRun() const {
    TamselCliRun run;
    run.ExecutablePath = executablePath_;
    run.CallArguments = manager_.Status()->ExecutableCallArgv;
    // The manager's task log adds the listing runs to the running listing as it registers them.
    run.TaskLogger = manager_.TaskLogger();
    // The lock is not taken here but when RunForOutput calls the function. Wrapping the releaser
    // in a shared pointer ties the release to the last reference, which RunForOutput holds until
    // it returns or throws.
    run.AcquireCliLock = [] { return std::shared_ptr<void>(std::make_shared<CliLockReleaser>(AcquireCliLock())); };
    run.Budget = ManagerClasses::PackageManager::ListingTimeout;
    run.Token = ManagerClasses::PackageManager::CurrentListingToken();
    return run;
}

std::shared_ptr<Interfaces::IManagerSource> TamselCliHelper::GetSource(const std::optional<std::string>& sourceName,
                                                                       const std::string& identifier) const {
    // Without a source name the package is assigned to a local source chosen by its identifier.
    if (!sourceName) {
        return manager_.GetLocalSource(identifier);
    }
    return manager_.SourcesHelper()->Factory()->GetSourceOrDefault(*sourceName);
}

// Prefers the reported source name. Failing that, it recognises packages placed by WinGet itself,
// either by the source suffix in the id or by an install folder under
// "\Microsoft\WinGet\Packages\", and assigns them to the community source. With neither sign it
// returns nothing, and GetSource then picks a local source.
std::optional<std::string> TamselCliHelper::InferSourceName(const CoreRecords::ListMatch& match) {
    if (!CoreRecords::IsNullOrWhiteSpace(match.SourceName)) {
        return match.SourceName;
    }
    if (Text::ContainsIgnoreCase(match.Id.value_or(""), "_Microsoft.Winget.Source_8wekyb3d8bbwe") ||
        (!CoreRecords::IsNullOrWhiteSpace(match.InstallLocation) &&
         Text::ContainsIgnoreCase(*match.InstallLocation, "\\Microsoft\\WinGet\\Packages\\"))) {
        return std::string(CommunitySourceName);
    }
    return std::nullopt;
}

std::optional<std::string> TamselCliHelper::GetMsixPackageFullName(std::string_view identifier) {
    if (identifier.size() < 5 || !Text::StartsWithIgnoreCase(identifier, "MSIX\\")) {
        return std::nullopt;
    }
    const std::string_view rest = identifier.substr(5);
    if (rest.find('_') == std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(rest);
}

std::string TamselCliHelper::ResolveDisplayName(const CoreRecords::ListMatch& match) {
    const std::string name = match.Name.value_or("");
    // Ordinary names are returned directly and never enter the cache; only unresolved resource
    // references go through the lookup below.
    if (!Text::StartsWithIgnoreCase(name, ResourcePrefix)) {
        return name;
    }
    // The local id is tried first and the general id only when it holds no MSIX full name.
    auto fullName = GetMsixPackageFullName(match.LocalId.value_or(""));
    if (!fullName) {
        fullName = GetMsixPackageFullName(match.Id.value_or(""));
    }
    if (fullName) {
        // The lambda captures locals by reference, which works because CachedDisplayName calls it
        // before returning and does not keep it.
        return CachedDisplayName(*fullName, name, [&] { return ResolveMsixDisplayName(*fullName, name); });
    }
    const std::string identifier = match.Id.value_or("");
    return CachedDisplayName(identifier, name, [&] { return GetNonMsixFallbackName(identifier, name); });
}

Interfaces::PackageList TamselCliHelper::GetAvailableUpdates_UnSafe() {
    const auto response =
        RunJson<CoreRecords::ListResponse>(MakeRun(), Logging::LoggableTaskType::ListUpdates, UpgradeArguments());
    const std::shared_ptr<Interfaces::IPackageManager> manager = manager_.shared_from_this();
    Interfaces::PackageList updates;
    for (const auto& match : CoreRecords::ItemsOf(response.Matches)) {
        // The available version is dereferenced below when the package is built, so rows without
        // one must be dropped here.
        if (!match.AvailableVersion) {
            continue;
        }
        const std::string id = match.Id.value_or("");
        // Games that belong to a launcher are left out of the updates, while
        // GetInstalledPackages_UnSafe still lists them under that launcher's source.
        if (const auto game = manager_.GetLauncherGameSource(match.LocalId.value_or(""))) {
            Logger::Info("Skipping the update of " + id + ", since it was installed by " + game->Name(),
                         "GetAvailableUpdates_UnSafe");
            continue;
        }
        const std::string reported = match.InstalledVersion.value_or("");
        // When the installed version is unknown, the last version recorded for this id is shown in
        // its place. The package is still marked as unknown, so the substitute is not mistaken for
        // a reported version.
        const bool unreported = WinGetUpgradeBookkeeping::IsUnknownVersion(reported);
        const auto sourceName = InferSourceName(match);
        auto package = std::make_shared<Packages::Package>(
            ResolveDisplayName(match), id,
            unreported ? WinGetUpgradeBookkeeping::GetLastInstalledVersion(id) : reported, *match.AvailableVersion,
            GetSource(sourceName, id), manager);
        package->SetVersionIsUnknown(unreported);
        // A stuck loop hides the row whatever the installed version; the already-upgraded record is
        // only trusted when the installed version was reported, or an unknown one would be offered
        // and installed again after every scan.
        if (WinGetUpgradeBookkeeping::IsStuckUpgradeLoop(*package)) {
            Logger::Warn("WinGet package " + id + " keeps being offered as an update to " + package->NewVersion() +
                             " but the upgrade never sticks; not showing it as an update",
                         "GetAvailableUpdates_UnSafe");
            continue;
        }
        // Evaluated last on purpose: the call is skipped for an unreported version and is not
        // reached for a row hidden as a stuck loop, so neither case touches the already-upgraded
        // record.
        if (!unreported && WinGetUpgradeBookkeeping::ConsumeAlreadyUpgradedSuppression(*package)) {
            Logger::Warn("WinGet package " + id +
                             " not being shown as an updated as this version has already been marked as installed",
                         "GetAvailableUpdates_UnSafe");
            continue;
        }
        updates.push_back(std::move(package));
    }
    return updates;
}

Interfaces::PackageList TamselCliHelper::GetInstalledPackages_UnSafe() {
    const auto response = RunJson<CoreRecords::ListResponse>(
        MakeRun(), Logging::LoggableTaskType::ListInstalledPackages, ListArguments());
    const std::shared_ptr<Interfaces::IPackageManager> manager = manager_.shared_from_this();
    Interfaces::PackageList installed;
    for (const auto& match : CoreRecords::ItemsOf(response.Matches)) {
        const auto game = manager_.GetLauncherGameSource(match.LocalId.value_or(""));
        // A launcher game is identified by its local id and takes the launcher as its source.
        // Other rows use the general id and the reported or inferred source.
        const std::string id = game ? match.LocalId.value_or("") : match.Id.value_or("");
        const std::string reported = match.InstalledVersion.value_or("");
        // The bookkeeping may replace the reported text, so the unknown flag below is computed
        // from the reported value and not from the resolved one.
        const std::string version = WinGetUpgradeBookkeeping::ResolveReportedInstalledVersion(id, reported);
        std::shared_ptr<Interfaces::IManagerSource> source = game;
        if (!source) {
            source = GetSource(InferSourceName(match), match.Id.value_or(""));
        }
        // Installed and new version are given the same value and the package is marked as offering
        // no update. Updates come only from GetAvailableUpdates_UnSafe.
        auto package =
            std::make_shared<Packages::Package>(ResolveDisplayName(match), id, version, version, source, manager);
        package->SetOffersUpdate(false);
        package->SetVersionIsUnknown(WinGetUpgradeBookkeeping::IsUnknownVersion(reported));
        installed.push_back(std::move(package));
    }
    return installed;
}

// Turns search hits into packages for both the query and the browse path. Names are used as
// reported, without the resource lookup of the installed listing, and a row without a source name
// gets a local source.
Interfaces::PackageList TamselCliHelper::SearchRows(const CoreRecords::SearchResponse& response) const {
    const std::shared_ptr<Interfaces::IPackageManager> manager = manager_.shared_from_this();
    Interfaces::PackageList found;
    for (const auto& match : CoreRecords::ItemsOf(response.Matches)) {
        const std::string id = match.Id.value_or("");
        const std::string version = match.Version.value_or(std::string(UnknownVersion));
        // The one version found fills both version fields, with "Unknown" standing in when none
        // was reported; as in the installed listing, no update is offered.
        auto package = std::make_shared<Packages::Package>(match.Name.value_or(""), id, version, version,
                                                           GetSource(match.SourceName, id), manager);
        package->SetOffersUpdate(false);
        found.push_back(std::move(package));
    }
    return found;
}

Interfaces::PackageList TamselCliHelper::SearchSourceForBrowse(const Interfaces::IManagerSource& source) {
    const auto response = RunJson<CoreRecords::SearchResponse>(MakeRun(), Logging::LoggableTaskType::FindPackages,
                                                               BrowseArguments(source.Name()));
    return SearchRows(response);
}

Interfaces::PackageList TamselCliHelper::FindPackages_UnSafe(std::string_view query) {
    // An empty query means browsing: each known source is listed by its own run, one after the
    // other, and the results are joined without removing duplicates.
    if (query.empty()) {
        Interfaces::PackageList all;
        for (const auto& source : manager_.SourcesHelper()->GetSources()) {
            // One failing source is logged and skipped, so the others still appear. If all fail,
            // the result is an empty list and no error.
            try {
                auto found = SearchSourceForBrowse(*source);
                all.insert(all.end(), found.begin(), found.end());
            } catch (const Lumapak::Core::OperationCanceledError&) {
                // A cancellation has to end the whole loop. Handled like the errors below, it
                // would be logged as a source failure and the next source would be started.
                throw;
            } catch (const std::exception& error) {
                Logger::Warn("Could not list the packages of the WinGet source " + source->Name() + ": " + error.what(),
                             "FindPackages_UnSafe");
            }
        }
        return all;
    }
    // A real query is a single run without a source filter. Its failure goes to the caller, unlike
    // a failure while browsing.
    const auto response = RunJson<CoreRecords::SearchResponse>(MakeRun(), Logging::LoggableTaskType::FindPackages,
                                                               SearchArguments(query));
    return SearchRows(response);
}

std::vector<std::shared_ptr<Interfaces::IManagerSource>> TamselCliHelper::GetSources_UnSafe() {
    const auto response =
        RunJson<TamselSourcesResponse>(MakeRun(), Logging::LoggableTaskType::ListSources, SourceExportArguments());
    std::vector<std::shared_ptr<Interfaces::IManagerSource>> sources;
    // A response without a source list gives an empty result and not an error.
    if (!response.Sources) {
        return sources;
    }
    for (const auto& record : *response.Sources) {
        if (IsListedSource(record)) {
            // A record without a name is kept with an empty one; the argument has been proven
            // present by the test above.
            sources.push_back(std::make_shared<Managers::ManagerSource>(manager_, record.Name.value_or(""), *record.Arg,
                                                                        0, "", false));
        }
    }
    return sources;
}

std::vector<std::string> TamselCliHelper::GetInstallableVersions_Unsafe(const Interfaces::PackagePtr& package) {
    if (!package) {
        throw Lumapak::Core::ArgumentError("No package to list the versions of.");
    }
    // The selector arrives as one command-line text and is split by the Windows quoting rules. A
    // quoted id that contains a space therefore stays one argument.
    const auto selector = Platform::SplitWindowsArguments(WinGetOperationSelectors::GetIdNamePiece(*package));
    const auto result = RunJson<CoreRecords::VersionsResult>(MakeRun(), Logging::LoggableTaskType::LoadPackageVersions,
                                                             VersionsArguments(selector));
    std::vector<std::string> versions;
    // The versions keep the order of the response; no sorting or removal of duplicates takes place
    // here.
    for (const auto& key : CoreRecords::ItemsOf(result.Versions)) {
        versions.push_back(VersionText(key));
    }
    return versions;
}

void TamselCliHelper::GetPackageDetails_UnSafe(Packages::PackageDetails& details) {
    auto& package = details.GetPackage();
    const auto& source = package.Source();
    // A package may have no source, and not every source and id yields a manifest address. In both
    // cases the ManifestUrl is left as it was.
    if (source) {
        if (auto address = WinGetManifestAddress::Of(source->Name(), package.Id())) {
            details.ManifestUrl = std::move(*address);
        }
    }
    auto log = std::make_shared<Logging::NativeTaskLogger>(&manager_, Logging::LoggableTaskType::LoadPackageDetails);
    // Registered before loading starts, so the log is already known to the manager while the
    // provider writes to it.
    manager_.TaskLogger()->Register(log);
    const bool loaded = detailsProvider_->LoadPackageDetails(details, *log);
    // There is no process here, so the provider's answer is turned into an exit code for the log:
    // 0 for loaded, 1 for not loaded. The caller receives no return value and sees only what was
    // filled into the details.
    log->Close(loaded ? 0 : 1);
}

} // namespace Lumapak::PackageEngine::WinGet
