/*
 * Lists, searches and checks for updates of Python packages by running pip through a chosen
 * interpreter, with a package index client as a second source. Discovery picks the interpreter,
 * and later process launches read it from the manager's status. Processes are prepared in one
 * place, and pip's listing tables become packages through one routine. The update check takes the
 * index route only after a probe finds no custom index and a readable Python version; the probe's
 * answer is kept until pre-initialisation clears it. Separate mutexes guard the candidates, the
 * paths already reported and the probe result.
 */
#include "Lumapak/PackageEngine/Pip/Pip.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Names.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/Logging/NativeTaskLogger.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/Pip/PipIndexClient.h"
#include "Lumapak/PackageEngine/Pip/PipPkgDetailsHelper.h"
#include "Lumapak/PackageEngine/Pip/PipPkgOperationHelper.h"
#include "Lumapak/PackageEngine/Pip/PythonEnvironments.h"
#include "Lumapak/Platform/Process.h"
#include "Lumapak/Platform/ProcessEnvironment.h"

#include <algorithm>
#include <array>

namespace Lumapak::PackageEngine::Pip {

namespace {

namespace fs = std::filesystem;
namespace Text = Core::Text;
using Core::Logging::Logger;
using Core::SettingsEngine::Settings;
using Core::Versions::PythonVersion;
using Logging::LoggableTaskType;

// pip takes index settings from these variables as well as from its configuration files. Only
// blankness is tested, so even PIP_NO_INDEX=0 counts as a custom index and keeps the update check
// on the CLI.
constexpr std::array<std::string_view, 4> CustomIndexVariables = {"PIP_INDEX_URL", "PIP_EXTRA_INDEX_URL",
                                                                  "PIP_NO_INDEX", "PIP_FIND_LINKS"};

// Ties a relative path to the working directory at construction, so a later change of directory
// does not make it mean another file. A path that cannot be resolved is kept as given.
std::optional<fs::path> MakeAbsolute(const std::optional<fs::path>& path) {
    if (!path) {
        return std::nullopt;
    }
    std::error_code error;
    auto absolute = fs::absolute(*path, error);
    return error ? *path : absolute;
}

// The error_code overload turns a failed lookup into false instead of an exception. A directory
// gives false too.
bool FileExists(const fs::path& path) {
    std::error_code error;
    return !path.empty() && fs::is_regular_file(path, error);
}

// A child of the interpreter: its output as UTF-8, the proxy's environment applied.
std::shared_ptr<Platform::Process> PrepareProcess(const Managers::ManagerStatus& status,
                                                  const std::vector<std::string>& arguments, bool asPip) {
    // Nothing is started here; callers hand the prepared process to RunListingProcess.
    auto process = std::make_shared<Platform::Process>();
    auto& start = process->StartInfo();
    start.FileName = Platform::PathFromUtf8(status.ExecutablePath);
    // Without asPip the arguments go to the interpreter itself, which is how
    // DetectInterpreterVersion runs a line of Python rather than a pip command.
    if (asPip) {
        status.ApplyArguments(start, arguments);
    } else {
        start.ArgumentList = arguments;
    }
    start.UseShellExecute = false;
    start.CreateNoWindow = true;
    start.RedirectStandardOutput = true;
    start.RedirectStandardError = true;
    start.StandardOutputEncoding = "UTF-8";
    start.StandardErrorEncoding = "UTF-8";
    PipProxy::FromSettings().ApplyEnvironmentTo(start);
    return process;
}

// `first` is taken by value and grown, so calls can be nested to build one argument list without
// touching the callers' vectors.
std::vector<std::string> Concat(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

} // namespace

// shared_from_this cannot be used during construction, so the sources and helpers receive a plain
// reference. A shared_ptr must own the manager before StartIndexPreWarm or MakePackage runs, as
// both call shared_from_this.
Pip::Pip(std::optional<fs::path> interpreterPath) : interpreterPath_(MakeAbsolute(interpreterPath)) {
    Managers::ManagerProperties properties;
    properties.Id = "pip";
    properties.Name = "Pip";
    properties.Description = Core::CoreTools::Translate(
        "Python's library manager. Full of python libraries and other python-related utilities<br>Contains: "
        "<b>Python libraries and related utilities</b>");
    properties.IconId = "pip_color";
    properties.IconGlyph = 0xE92B;
    properties.ExecutableName = "pip";
    properties.InstallVerb = "install";
    properties.UpdateVerb = "install --upgrade";
    properties.UninstallVerb = "uninstall";
    properties.DocumentationAnchor = "PACKAGE_MANAGERS.md#pip";
    properties.WindowsInstallHint = "winget install --exact --id Python.Python.3.14";
    properties.OtherSystemInstallHint = "brew install python";
    // The address is read once, so both sources keep the one the index client gave at
    // construction. The default source is a separate object from the one in KnownSources, so the
    // two are not equal by pointer.
    const auto root = PipIndexClient::Current().RootAddress();
    properties.KnownSources = {std::make_shared<Managers::ManagerSource>(*this, "pip", root)};
    properties.DefaultSource = std::make_shared<Managers::ManagerSource>(*this, "pip", root);
    SetProperties(std::move(properties));

    Managers::ManagerCapabilities capabilities;
    capabilities.CanUninstallBeforeUpdate = true;
    capabilities.CanListDependencies = true;
    capabilities.SupportsCustomVersions = true;
    capabilities.SupportsCustomScopes = true;
    capabilities.RunsOperationsOneAtATime = true;
    // MakePackage marks each package as "machine" whatever its real location, so the scope of a
    // listed package is no finding about where it is installed.
    capabilities.ReportsInstalledScope = false;
    SetCapabilities(std::move(capabilities));

    // The helpers get a function rather than a value, so the proxy argument is built when they ask
    // for it and not frozen at construction.
    const PipToolAccess access{[] { return GetProxyArgument(); }, ListingTimeout};
    SetDetailsHelper(std::make_shared<PipPkgDetailsHelper>(*this, access));
    SetOperationHelper(std::make_shared<PipPkgOperationHelper>(*this, access));
}

// Returns a copy, so a caller can loop over it without holding the lock that discovery needs to
// replace the list.
std::vector<PythonCandidate> Pip::Candidates() const {
    std::lock_guard lock(candidatesMutex_);
    return candidates_;
}

// A fixed interpreter is named without looking at the status, hence also when its file is missing.
// Otherwise the path is the one in the current status.
Packages::InstallationContext Pip::ExecutionContext() const {
    const std::string interpreter =
        interpreterPath_ ? Platform::PathToUtf8(*interpreterPath_) : Status()->ExecutablePath;
    return Packages::InstallationContext("machine", "", interpreter, "", "", "");
}

// The Python order applies only when both texts parse; if either fails, the base comparison
// decides for the pair. The sign alone is passed on, so an order of 5 becomes 1.
std::optional<std::int32_t> Pip::CompareVersions(std::string_view a, std::string_view b) const {
    PythonVersion left;
    PythonVersion right;
    if (PythonVersion::TryParse(a, left) && PythonVersion::TryParse(b, right)) {
        const int order = left.CompareTo(right);
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    return PackageManager::CompareVersions(a, b);
}

std::vector<std::string> Pip::ListVersionsForUpdateSelection(const Interfaces::PackagePtr& package,
                                                             bool includePreReleases) {
    // The helpers' GetVersions never asks pip for pre-releases, which an update selection may want.
    if (includePreReleases) {
        // The id check comes before the id is handed on to ListVersions. A details helper of
        // another type falls through to the base listing below.
        if (const auto helper = std::dynamic_pointer_cast<PipPkgDetailsHelper>(DetailsHelper())) {
            helper->RequireShellSafeId(*package);
            return helper->ListVersions(package, true);
        }
    }
    return PackageManager::ListVersionsForUpdateSelection(package, includePreReleases);
}

// --- Discovery and the executable ---

std::vector<fs::path> Pip::FindCandidateExecutableFiles() {
    // The search and ranking run before the lock is taken, so a slow disk does not hold up readers
    // of the candidates. `paths` keeps the ranked order and must be filled before `ranked` is
    // moved away.
    auto ranked = PythonEnvironments::RankCandidates(
        PythonEnvironments::FindOnSearchPath(),
        PythonEnvironments::FindInstalledPythons(PythonEnvironments::GetPythonInstallRoots()));
    std::vector<fs::path> paths;
    for (const auto& candidate : ranked) {
        paths.emplace_back(candidate.Path);
    }
    std::lock_guard lock(candidatesMutex_);
    candidates_ = std::move(ranked);
    return paths;
}

// Reuses the managed flag that discovery worked out, when the path is among the last candidates.
// The match is on exact text, so another spelling of the same file is classified anew.
bool Pip::CanSelectAutomatically(const fs::path& path) {
    const auto text = Platform::PathToUtf8(path);
    {
        std::lock_guard lock(candidatesMutex_);
        const auto known = std::find_if(candidates_.begin(), candidates_.end(),
                                        [&](const PythonCandidate& candidate) { return candidate.Path == text; });
        if (known != candidates_.end()) {
            return known->Managed;
        }
    }
    // The block above has released the lock by now, so classifying an unknown path does not block
    // other users of the candidates.
    return PythonEnvironments::IsEnvironmentManaged(text, PythonEnvironments::ClassifyEnvironment(text));
}

// Looser than CanSelectAutomatically: an unmanaged environment may still be used when selected
// explicitly, and only the Ignored choice rules it out.
bool Pip::CanUseSelectedExecutable(const fs::path& path) {
    return PythonEnvironments::GetEnvironmentChoice(Platform::PathToUtf8(path)) != EnvironmentChoice::Ignored;
}

// The call arguments are set whether or not an executable is found. A fixed interpreter is final:
// if its file is missing, the result is not found with an empty path, and no search for another
// one follows.
void Pip::LoadManagerExecutableFile(bool& found, fs::path& path, std::string& callArguments) {
    callArguments = std::string(CallArguments);
    if (interpreterPath_) {
        found = FileExists(*interpreterPath_);
        path = found ? *interpreterPath_ : fs::path();
        return;
    }
    std::tie(found, path) = GetExecutableFile();
    if (found) {
        return;
    }
    path.clear();
    // Nothing could be selected, so the log names the environments the user could allow.
    // insert(...).second is true just the first time a path is seen, which keeps repeated loads
    // from repeating the warning. The lock covers the insert alone, not the logging.
    for (const auto& candidate : Candidates()) {
        bool first = false;
        {
            std::lock_guard lock(reportedMutex_);
            first = reportedPaths_.insert(candidate.Path).second;
        }
        if (first) {
            Logger::Warn("Pip: " + candidate.Path + " (" + std::string(PythonEnvironmentKindName(candidate.Kind)) +
                             ") is not managed, allow it in the Pip settings to manage it",
                         "_loadManagerExecutableFile");
        }
    }
}

// Two separate elements, since a single "-m pip" would reach Python as one argument. The path and
// the operation make no difference.
std::vector<std::string> Pip::GetOperationCallArgs(const fs::path&, std::string_view) { return {"-m", "pip"}; }

void Pip::LoadManagerVersion(std::string& version) {
    // The whole line pip prints is kept, not just its number: it also names the Python version,
    // and DetectInterpreterVersion falls back on that text when the interpreter cannot be asked.
    const auto status = Status();
    auto process = PrepareProcess(*status, Concat({"--version"}, GetProxyArgument().Arguments), true);
    const auto result = RunListingProcess(process, nullptr);
    if (result.ExitCode == 9009) {
        throw Core::InvalidOperationError("Microsoft Store python alias is not a valid python install");
    }
    version = std::string(Text::Trim(result.StandardOutput));
}

// --- Initialisation ---

void Pip::PerformPreInitializationSteps() {
    // A reload may bring another interpreter or index configuration, so the earlier answer is
    // dropped and the next update check probes again. Taking the probe's mutex makes this wait for
    // a probe under way instead of being overwritten by its result.
    std::lock_guard lock(probeMutex_);
    probeRan_ = false;
    indexRouteAllowed_ = false;
    interpreterVersion_.reset();
}

void Pip::PerformExtraLoadingSteps() {
    // Set on this process, so the children it starts later inherit both. With
    // PIP_REQUIRE_VIRTUALENV on, pip refuses to work outside a virtual environment; the second
    // variable stops its check for a newer pip.
    Platform::SetProcessVariable("PIP_REQUIRE_VIRTUALENV", "false");
    Platform::SetProcessVariable("PIP_DISABLE_PIP_VERSION_CHECK", "1");
    StartIndexPreWarm();
}

// Refreshes the index on a background task, so that loading does not wait for it and a first
// search may find the index ready. A fresh index file needs no work and closes the log as a
// success.
void Pip::StartIndexPreWarm() {
    auto logger = std::make_shared<Logging::NativeTaskLogger>(this, LoggableTaskType::FindPackages);
    TaskLogger()->Register(logger);
    // The logger is given the manager as a plain pointer, so the task holds this shared pointer to
    // keep the manager alive until it ends.
    auto self = shared_from_this();
    (void)Core::Runtime::Run([self, logger] {
        // The task's result is discarded, so a failure that escaped would go unseen; it is logged
        // here instead. It does not fail the load, and a later search asks for the index again.
        try {
            auto& client = PipIndexClient::Current();
            if (!client.IsIndexFileFresh()) {
                (void)client.GetOrRefreshIndex(*logger);
            }
            logger->Close(0);
        } catch (const std::exception& error) {
            logger->Error(error);
            logger->Close(1);
            Logger::Warn(std::string("Pip: background index pre-warm failed: ") + error.what(),
                         "_performExtraLoadingSteps");
        }
    });
}

// --- Running pip ---

PipProxy Pip::GetProxyArgument() { return PipProxy::FromSettings(); }

// A nonzero exit throws with pip's error output, so callers see lines only from a run that
// succeeded. HasCustomIndexConfigured catches this; the listing methods let it pass to their
// caller.
std::vector<std::string> Pip::RunPipCommand(const std::vector<std::string>& arguments, LoggableTaskType type) {
    auto process = PrepareProcess(*Status(), arguments, true);
    const auto result = RunListingProcess(process, TaskLogger()->CreateNew(type, process));
    if (result.ExitCode != 0) {
        throw Core::IoError("pip list failed: " + result.StandardError);
    }
    return Text::Split(result.StandardOutput, '\n');
}

// On the command line this overrides a list format set in pip's own configuration. Outside a
// listing-only scope nothing is added, and pip's configured or default format stays in force.
std::vector<std::string> Pip::GetListingFormatArgument() {
    if (Listing::PackageListingScope::IsListingOnly()) {
        return {"--format=columns"};
    }
    return {};
}

Interfaces::PackagePtr Pip::MakePackage(const std::string& id, const std::string& version,
                                        const std::string& newVersion) {
    Packages::OverridenInstallationOptions overrides;
    overrides.Scope = "machine";
    return std::make_shared<Packages::Package>(Core::CoreTools::FormatAsName(id), id, version, newVersion,
                                               Properties().DefaultSource, shared_from_this(), overrides);
}

// Serves both tables. Installed rows are marked as offering no update, while outdated rows keep
// the new version that pip named.
Interfaces::PackageList Pip::ParsePackages(const std::vector<std::string>& lines, PipTableForm form) {
    const auto table = ParsePipTable(lines, form);
    Interfaces::PackageList packages;
    for (const auto& row : table.Rows) {
        auto package = MakePackage(row.Id, row.Version, row.NewVersion);
        if (form == PipTableForm::Installed) {
            package->SetOffersUpdate(false);
        }
        packages.push_back(std::move(package));
    }
    // A fault in the table goes to the listing scope after the readable rows have become packages,
    // so one bad part does not discard the rest.
    if (table.Problem) {
        Listing::PackageListingScope::ReportIncomplete(Core::InvalidDataError(*table.Problem));
    }
    return packages;
}

// In a listing-only scope this runs list --format=columns followed by the proxy arguments;
// elsewhere the format is left out.
Interfaces::PackageList Pip::ListInstalledThroughPip() {
    const auto lines = RunPipCommand(Concat(Concat({"list"}, GetListingFormatArgument()), GetProxyArgument().Arguments),
                                     LoggableTaskType::ListInstalledPackages);
    return ParsePackages(lines, PipTableForm::Installed);
}

Interfaces::PackageList Pip::GetInstalledPackages_UnSafe() { return ListInstalledThroughPip(); }

// --- Updates ---

Interfaces::PackageList Pip::GetAvailableUpdates_UnSafe() {
    // `version` may be filled even when the answer is false. It is dereferenced only after true,
    // which guarantees a value.
    std::optional<PythonVersion> version;
    if (TryGetIndexUpdateCheckInterpreter(version)) {
        return PipIndexClient::Current().GetAvailableUpdatesFromIndex(*this, *version);
    }
    return GetAvailableUpdatesFromCli();
}

// The lock is held through the probe, so callers arriving together wait for one answer instead of
// starting processes of their own. probeRan_ is set first: a probe that throws is not repeated,
// and the index route stays closed until the next reset.
bool Pip::TryGetIndexUpdateCheckInterpreter(std::optional<PythonVersion>& version) {
    std::lock_guard lock(probeMutex_);
    if (!probeRan_) {
        probeRan_ = true;
        indexRouteAllowed_ = ProbeIndexUpdateCheckSupport(interpreterVersion_);
    }
    // The setting and the index client are consulted on each call, outside the remembered result,
    // so switching the HTTP check off or on takes effect without a new probe.
    version = interpreterVersion_;
    // Without an index client there is no index route to take, whatever the probe found.
    return indexRouteAllowed_ && version && !Settings::Get(Settings::K::DisablePipHttpUpdateCheck) &&
           PipIndexClient::Current().OffersIndexRoute();
}

// The custom index test comes first, as the Python version is of no use once updates must come
// from pip. Both refusals leave `version` empty.
bool Pip::ProbeIndexUpdateCheckSupport(std::optional<PythonVersion>& version) {
    constexpr std::string_view caller = "ProbeIndexUpdateCheckSupport";
    version.reset();
    if (HasCustomIndexConfigured()) {
        Logger::Info("Pip: a custom package index is configured, available updates will keep being listed "
                     "through the pip CLI",
                     caller);
        return false;
    }
    const auto text = DetectInterpreterVersion();
    PythonVersion parsed;
    if (!text || !PythonVersion::TryParse(*text, parsed)) {
        Logger::Warn("Pip: the Python version could not be determined, available updates will keep being listed "
                     "through the pip CLI",
                     caller);
        return false;
    }
    version = parsed;
    Logger::Info("Pip: listing available updates against " + Properties().DefaultSource->Url() + " over HTTP", caller);
    return true;
}

// The variables are read first because they cost no process; pip's configuration is listed only
// when all of them are unset or blank. If that listing fails, the answer is false and the probe
// goes on to the Python version.
bool Pip::HasCustomIndexConfigured() {
    for (const auto name : CustomIndexVariables) {
        const auto value = Platform::GetProcessVariable(name);
        if (value && !Text::Trim(*value).empty()) {
            return true;
        }
    }
    try {
        const auto lines = RunPipCommand({"config", "list"}, LoggableTaskType::OtherTask);
        return std::any_of(lines.begin(), lines.end(),
                           [](const std::string& line) { return IsIndexConfigurationLine(line); });
    } catch (const std::exception& error) {
        Logger::Warn(std::string("Pip: the pip configuration could not be read (") + error.what() + ")",
                     "HasCustomIndexConfigured");
        return false;
    }
}

std::optional<std::string> Pip::DetectInterpreterVersion() {
    const auto status = Status();
    // Only an executable called with -m pip is known to be a Python interpreter that understands
    // -c.
    if (status->ExecutableCallArgs.find("-m pip") != std::string::npos) {
        try {
            // Takes the first three parts of sys.version_info, so Python 3.12.4 prints "3.12.4"
            // and a pre-release such as 3.14.0rc1 prints "3.14.0", without its suffix.
            auto process =
                PrepareProcess(*status, {"-c", "import sys; print('%d.%d.%d' % sys.version_info[:3])"}, false);
            const auto result = RunListingProcess(process, nullptr);
            const auto text = std::string(Text::Trim(result.StandardOutput));
            if (result.ExitCode == 0 && !text.empty()) {
                return text;
            }
        } catch (const std::exception& error) {
            Logger::Warn(std::string("Pip: the Python version could not be queried (") + error.what() + ")",
                         "DetectInterpreterVersion");
        }
    }
    // Reached when the executable is not called with -m pip, or when the query threw, exited
    // nonzero or printed nothing.
    return ParseInterpreterVersion(status->Version);
}

// pip works out the newest versions itself here and so follows its own index configuration, which
// is why setups with a custom index are sent this way.
Interfaces::PackageList Pip::GetAvailableUpdatesFromCli() {
    const auto lines =
        RunPipCommand(Concat(Concat({"list", "--outdated"}, GetListingFormatArgument()), GetProxyArgument().Arguments),
                      LoggableTaskType::ListUpdates);
    return ParsePackages(lines, PipTableForm::Outdated);
}

// --- Search ---

Interfaces::PackageList Pip::FindPackages_UnSafe(std::string_view query) {
    auto logger = std::make_shared<Logging::NativeTaskLogger>(this, LoggableTaskType::FindPackages);
    TaskLogger()->Register(logger);
    try {
        auto& client = PipIndexClient::Current();
        const auto index = client.GetOrRefreshIndex(*logger);
        // Without an index there are no names to look up, so the search ends as a success with an
        // empty list, not as an error.
        const auto names = index ? client.SelectSearchMatches(*index, query) : std::vector<std::string>{};
        logger->Log("Matched " + std::to_string(names.size()) + " packages for query '" + std::string(query) + "'");
        std::vector<Core::Runtime::Task<std::optional<std::string>>> lookups;
        // The lookups are all requested before the first is waited for, so they can overlap.
        // Waiting by position keeps the packages in the order of the matches, whichever answer
        // arrives first.
        for (const auto& name : names) {
            lookups.push_back(client.FetchLatestVersionAsync(name));
        }
        Interfaces::PackageList packages;
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::optional<std::string> version;
            try {
                // A failed lookup costs only its own version: the package is still listed, shown
                // as "latest". The same happens when the lookup succeeds but finds no version.
                version = lookups[i].Get();
            } catch (const std::exception&) {
                version.reset();
            }
            const auto shown = version.value_or("latest");
            // The shown text fills both version fields, since a search result has no installed
            // version to compare with, and the update offer is turned off.
            auto package = MakePackage(names[i], shown, shown);
            package->SetOffersUpdate(false);
            packages.push_back(std::move(package));
        }
        logger->Close(0);
        return packages;
    } catch (const std::exception& error) {
        // The log is closed as failed before the exception goes on, and the bare throw keeps its
        // original type for the caller.
        logger->Error(error);
        logger->Close(1);
        throw;
    }
}

} // namespace Lumapak::PackageEngine::Pip
