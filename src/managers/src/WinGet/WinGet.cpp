/*
 * Sets up the WinGet manager, chooses the back end that answers its listing calls, and refreshes
 * the source indexes. The constructor fills in defaults for the injectable options, then the
 * capabilities, properties and helpers. LoadManagerExecutableFile later resolves the executable
 * and puts a Tamsel, COM or winget.exe helper into one process-wide slot guarded by gBackEndMutex.
 * The listing methods forward to that slot through RequireBackEnd, so they throw until a back end
 * has been loaded. AttemptFastRepair swaps in a fresh COM helper, while RefreshPackageIndexes runs
 * the executable itself under the CLI lock.
 */
#include "Lumapak/PackageEngine/WinGet/WinGet.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Processes/ManagedProcessRunner.h"
#include "Lumapak/Core/Security/Elevation.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Text/TrailingSlashes.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/Logging/ProcessTaskLogger.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Managers/ManagerStatus.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/WinGet/CliLock.h"
#include "Lumapak/PackageEngine/WinGet/LocalWinGetSource.h"
#include "Lumapak/PackageEngine/WinGet/NativePackageHandler.h"
#include "Lumapak/PackageEngine/WinGet/NativeWinGetHelper.h"
#include "Lumapak/PackageEngine/WinGet/TamselCliHelper.h"
#include "Lumapak/PackageEngine/WinGet/TamselPackageDetailsProvider.h"
#include "Lumapak/PackageEngine/WinGet/WinGetCliHelper.h"
#include "Lumapak/PackageEngine/WinGet/WinGetComActivation.h"
#include "Lumapak/PackageEngine/WinGet/WinGetComActivator.h"
#include "Lumapak/PackageEngine/WinGet/WinGetPkgDetailsHelper.h"
#include "Lumapak/PackageEngine/WinGet/WinGetPkgOperationHelper.h"
#include "Lumapak/PackageEngine/WinGet/WinGetSourceHelper.h"
#include "Lumapak/PackageEngine/WinGet/WinGetUpgradeBookkeeping.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/Process.h"
#include "WinGetOperationState.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace fs = std::filesystem;

namespace Lumapak::PackageEngine::WinGet {

namespace {

using Core::InvalidOperationError;
using Core::Logging::Logger;
using Core::SettingsEngine::Settings;
namespace Text = Core::Text;

constexpr std::string_view LoadCaller = "_loadManagerExecutableFile";

// Guards gActiveBackEnd and the chosen_ of the managers. It is not recursive, so a helper must not
// lose its last reference while it is held: that could run a manager's destructor, which locks it
// again.
std::mutex gBackEndMutex;
// Counts the finished runs of RefreshPackageIndexes, failed ones included. Two equal readings of
// IndexRefreshCount mean that no refresh ended in between.
std::atomic<std::int64_t> gIndexRefreshCount{0};
// One slot for the whole process, not one for each manager: the back end set last answers for
// every WinGet object.
std::shared_ptr<IWinGetManagerHelper> gActiveBackEnd;

// The API's back end, activated packaged registration first, then the lower-trust one where
// allowed. It raises WinGetComActivationException where the API is not registered (always on
// Linux). The package cache's entries belong to the previous server connection and go.
std::shared_ptr<IWinGetManagerHelper> ActivateNativeHelper(WinGet& manager, const fs::path&) {
    auto helper = std::make_shared<NativeWinGetHelper>(manager);
    // Reached only once the helper exists. When activation throws, the cached entries of the
    // connection still in use stay.
    NativePackageHandler::Clear();
    return helper;
}

// Text of nothing but white space counts as absent. Other text comes back untrimmed, so " winget "
// keeps its spaces and the parsers trim it themselves.
std::optional<std::string> NonBlank(const std::optional<std::string>& text) {
    if (!text || Text::Trim(*text).empty()) {
        return std::nullopt;
    }
    return text;
}

// The environment's value when it is not blank, else the setting's when that is not blank.
std::optional<std::string> Chosen(const std::optional<std::string>& environment,
                                  const std::optional<std::string>& setting) {
    if (auto value = NonBlank(environment)) {
        return value;
    }
    return NonBlank(setting);
}

std::shared_ptr<Managers::ManagerSource> MakeSource(Interfaces::IPackageManager& manager, std::string name,
                                                    std::string_view address) {
    return std::make_shared<Managers::ManagerSource>(manager, std::move(name), std::string(address), 0, "", false);
}

} // namespace

// Options left empty get the live implementation, so a caller can replace one and keep the rest.
// The helpers and sources made here receive a plain reference, because shared_from_this cannot
// work until the constructor has finished.
WinGet::WinGet(Options options) : options_(std::move(options)) {
    if (!options_.Environment) {
        options_.Environment = [](std::string_view name) { return Platform::GetEnvironmentVariable(name); };
    }
    if (!options_.Setting) {
        options_.Setting = [](Core::SettingsEngine::TextKey key) -> std::optional<std::string> {
            return Settings::GetValue(key);
        };
    }
    if (!options_.CreateNativeHelper) {
        // The default ignores the executable path it is handed, since COM activation goes by
        // registration and not by file.
        options_.CreateNativeHelper = &ActivateNativeHelper;
    }
    if (!options_.CreateWinGetCliHelper) {
        options_.CreateWinGetCliHelper = [](WinGet& manager, const fs::path& path) {
            return std::make_shared<WinGetCliHelper>(manager, path);
        };
    }
    if (!options_.CreateTamselCliHelper) {
        options_.CreateTamselCliHelper = [](WinGet& manager, const fs::path& path) {
            return std::make_shared<TamselCliHelper>(manager, path, std::make_shared<TamselPackageDetailsProvider>());
        };
    }

    Managers::ManagerCapabilities capabilities;
    capabilities.SupportsCustomVersions = true;
    capabilities.SupportsCustomSources = true;
    capabilities.SupportsCustomPackageIcons = true;
    capabilities.CanListDependencies = true;
    capabilities.SupportsCustomScopes = true;
    capabilities.SupportsCustomArchitectures = true;
    capabilities.SupportedCustomArchitectures = {"x86", "x64", "arm64"};
    capabilities.CanUninstallBeforeUpdate = true;
    capabilities.CanSearchWithEmptyQuery = true;
    // CanUpdateToExactVersion does not read this flag. It goes by SupportsCustomVersions and by
    // the executable in use.
    capabilities.UpdateHonorsVersion = false;
    capabilities.KnowsSourcePackageCount = false;
    SetCapabilities(std::move(capabilities));

    Managers::ManagerProperties properties;
    properties.Id = "winget";
    properties.Name = "Winget";
    properties.DisplayName = "WinGet";
    properties.Description =
        Core::CoreTools::Translate("Microsoft's official package manager. Full of well-known and verified packages<br>"
                                   "Contains: <b>General Software, Microsoft Store apps</b>");
    properties.IconId = "winget_color";
    properties.IconGlyph = 0xE940;
    properties.ExecutableName = std::string(WinGetExecutableName);
    properties.InstallVerb = "install";
    properties.UpdateVerb = "update";
    properties.UninstallVerb = "uninstall";
    properties.DocumentationAnchor = "PACKAGE_MANAGERS.md#winget";
    properties.KnownSources = {MakeSource(*this, "winget", CommunitySourceAddress),
                               MakeSource(*this, "winget-fonts", FontsSourceAddress),
                               MakeSource(*this, "msstore", StoreSourceAddress)};
    // A separate object with the same name and address as the first known source, so comparing the
    // two by pointer finds them different.
    properties.DefaultSource = MakeSource(*this, "winget", CommunitySourceAddress);
    SetProperties(std::move(properties));

    // The helpers are created after the capabilities and properties are set, so both can already
    // be read through the reference they are given.
    SetSourcesHelper(std::make_shared<WinGetSourceHelper>(*this));
    SetDetailsHelper(std::make_shared<WinGetPkgDetailsHelper>(*this));
    SetOperationHelper(std::make_shared<WinGetPkgOperationHelper>(*this));
    InstallWinGetOperationServices();

    using Kind = LocalSourceKind;
    localSources_ = {
        std::make_shared<LocalWinGetSource>(*this, Core::CoreTools::Translate("Local PC"), 0xE921, Kind::LocalPc),
        std::make_shared<LocalWinGetSource>(*this, Core::CoreTools::Translate("Android Subsystem"), 0xE901,
                                            Kind::Android),
        std::make_shared<LocalWinGetSource>(*this, "Steam", 0xE934, Kind::Steam),
        std::make_shared<LocalWinGetSource>(*this, "Ubisoft Connect", 0xE93B, Kind::Ubisoft),
        std::make_shared<LocalWinGetSource>(*this, "GOG", 0xE915, Kind::Gog),
        std::make_shared<LocalWinGetSource>(*this, "Microsoft Store", 0xE923, Kind::MicrosoftStore),
    };
}

// The back end that leaves the slot is released after the lock: its rows may hold the last
// reference to a manager, whose destructor takes the lock too.
WinGet::~WinGet() {
    // Declared before the guard on purpose: locals are destroyed in reverse order, so the mutex is
    // unlocked first and the helper let go second.
    std::shared_ptr<IWinGetManagerHelper> leaving;
    std::lock_guard lock(gBackEndMutex);
    // Clears the slot only if it still holds this manager's own choice. A back end put there since
    // by another manager stays. chosen_ does not keep its helper alive, and once that helper is
    // gone lock() gives null and nothing is cleared.
    if (const auto chosen = chosen_.lock(); chosen && chosen == gActiveBackEnd) {
        leaving = std::exchange(gActiveBackEnd, nullptr);
    }
}

// Fills the shared slot and also records the helper as this manager's own, which is how the
// destructor knows what it may remove. The replaced helper is released after the unlock, by the
// same declaration order as there.
void WinGet::UseBackEnd(std::shared_ptr<IWinGetManagerHelper> backEnd) {
    std::shared_ptr<IWinGetManagerHelper> leaving;
    std::lock_guard lock(gBackEndMutex);
    // Must come before the exchange, which moves from backEnd. The other way round chosen_ would
    // be left empty and the destructor would not clear the slot.
    chosen_ = backEnd;
    leaving = std::exchange(gActiveBackEnd, std::move(backEnd));
}

// The answer depends on the executable in use, so it can change when LoadManagerExecutableFile
// runs again.
bool WinGet::CanUpdateToExactVersion() const {
    if (UsesTamselExecutable()) {
        return false;
    }
    // An update may always name its version; UpdateHonorsVersion is not what decides here.
    return Capabilities().SupportsCustomVersions;
}

// A null package counts as not suppressed. The CLI listing uses the same stuck-loop test to hide
// rows whose installed version is unknown.
bool WinGet::IsUpdateSuppressed(const Interfaces::PackagePtr& package) {
    return package && WinGetUpgradeBookkeeping::IsStuckUpgradeLoop(*package);
}

// Hands out a shared pointer of the caller's own. A call in progress therefore keeps its helper
// alive when another thread replaces the slot, and the mutex is not held during that call.
std::shared_ptr<IWinGetManagerHelper> WinGet::ActiveBackEnd() {
    std::lock_guard lock(gBackEndMutex);
    return gActiveBackEnd;
}

// Unlike UseBackEnd this leaves chosen_ alone, so a manager's destructor does not remove the
// helper set here unless that manager had chosen the same object.
void WinGet::SetActiveBackEnd(std::shared_ptr<IWinGetManagerHelper> backEnd) {
    std::shared_ptr<IWinGetManagerHelper> leaving;
    std::lock_guard lock(gBackEndMutex);
    leaving = std::exchange(gActiveBackEnd, std::move(backEnd));
}

// Throws instead of returning null, which lets the listing methods call through the result without
// a check.
std::shared_ptr<IWinGetManagerHelper> WinGet::RequireBackEnd() {
    auto backEnd = ActiveBackEnd();
    if (!backEnd) {
        throw InvalidOperationError("WinGet has no back end: its executable was not loaded.");
    }
    return backEnd;
}

// Goes by UsesTamselExecutable and not by the path given, so the flag has to be recorded for that
// path beforehand, as LoadManagerExecutableFile does.
std::shared_ptr<IWinGetManagerHelper> WinGet::CreateCliHelperForSelectedCliTool(const fs::path& path) {
    return UsesTamselExecutable() ? options_.CreateTamselCliHelper(*this, path)
                                  : options_.CreateWinGetCliHelper(*this, path);
}

// Case and outer spaces do not matter: " Tamsel " gives Tamsel. An unknown word in the environment
// gives Default and still hides the setting, because Chosen looks only at whether the text is
// blank, not at whether it can be understood.
CliToolPreference WinGet::ParseCliToolPreference(const std::optional<std::string>& environment,
                                                 const std::optional<std::string>& setting) {
    const auto chosen = Chosen(environment, setting);
    const std::string text = chosen ? Text::ToLowerInvariant(Text::Trim(*chosen)) : std::string();
    if (text == "winget") {
        return CliToolPreference::WinGet;
    }
    if (text == "tamsel") {
        return CliToolPreference::Tamsel;
    }
    return CliToolPreference::Default;
}

ComApiPolicy WinGet::ParseComApiPolicy(const std::optional<std::string>& environment,
                                       const std::optional<std::string>& setting) {
    const auto chosen = Chosen(environment, setting);
    if (!chosen) {
        return ComApiPolicy::Default;
    }
    std::string text(Text::Trim(*chosen));
    // Dashes and underscores are dropped wherever they stand, so "Dis_abled" becomes "Disabled",
    // then "disabled", and matches the second list.
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '-' || c == '_'; }), text.end());
    text = Text::ToLowerInvariant(text);
    for (const std::string_view on : {"1", "on", "true", "enable", "enabled"}) {
        if (text == on) {
            return ComApiPolicy::Enabled;
        }
    }
    for (const std::string_view off : {"0", "off", "false", "disable", "disabled"}) {
        if (text == off) {
            return ComApiPolicy::Disabled;
        }
    }
    // An unknown word such as "maybe" has the same result as no value at all.
    return ComApiPolicy::Default;
}

CliToolPreference WinGet::GetCliToolPreference() const {
    const auto environment = options_.Environment(CliToolVariable);
    // The setting is looked up only when the environment variable is blank. The parser would
    // prefer the environment anyway, so this just spares the lookup. GetComApiPolicy works the
    // same way.
    return ParseCliToolPreference(
        environment, NonBlank(environment) ? std::nullopt : options_.Setting(Settings::K::WinGetCliToolPreference));
}

ComApiPolicy WinGet::GetComApiPolicy() const {
    const auto environment = options_.Environment(ComApiVariable);
    return ParseComApiPolicy(environment,
                             NonBlank(environment) ? std::nullopt : options_.Setting(Settings::K::WinGetComApiPolicy));
}

std::string WinGet::GetProxyArgument() {
    if (!Settings::Get(Settings::K::EnableProxy)) {
        return "";
    }
    const auto url = Settings::GetProxyUrl();
    if (!url) {
        return "";
    }
    if (Settings::Get(Settings::K::EnableProxyAuth)) {
        Logger::Warn("Proxy is enabled, but WinGet does not support proxy authentication, so the proxy setting will "
                     "be ignored",
                     "GetProxyArgument");
        return "";
    }
    // Scheme, host and port only: user information in the address would put a password on the
    // command line and into every task log.
    std::string address;
    // The address is rebuilt from its parsed parts, so user information, path and query are left
    // behind. Text that is not absolute or has no host cannot be rebuilt and is cut by hand in the
    // other branch.
    if (url->IsAbsoluteUri() && !url->Host().empty()) {
        address = url->Scheme() + "://" + url->Host();
        if (url->Port()) {
            address += ":" + std::to_string(*url->Port());
        }
    } else {
        address = url->OriginalString();
        // The search runs from the end because a password may itself hold an '@':
        // "user:p@ss@proxyhost:8080" is cut to "proxyhost:8080". Searching from the front would
        // leave "ss@" in the argument.
        if (const auto at = address.rfind('@'); at != std::string::npos) {
            address.erase(0, at + 1);
        }
        Text::TrimTrailingSlashes(address);
    }
    return "--proxy " + address;
}

// With Tamsel the proxy argument is left out even when the proxy is turned on.
std::string WinGet::GetCliToolProxyArgument() const { return UsesTamselExecutable() ? "" : GetProxyArgument(); }

// Tries the choices in a fixed order: Tamsel if the path is one, the winget.exe helper if the COM
// API is disabled, the COM API, and the CLI helper when COM activation fails. When no executable
// is found it returns early and leaves the back end slot as it was.
void WinGet::LoadManagerExecutableFile(bool& found, fs::path& path, std::string& callArguments) {
    const auto [wasFound, executable] = GetExecutableFile();
    found = wasFound;
    path = executable;
    callArguments = "";
    {
        // Whatever was noted for the executable loaded before must not be taken for this one's.
        // The braces release pendingMutex_ before the slower work of resolving the path and
        // creating a back end.
        std::lock_guard lock(pendingMutex_);
        pendingVersion_.reset();
        pendingFailure_.reset();
    }
    if (!found) {
        return;
    }
    const auto selected = GetUserSelectedExecutablePath();
    // A path the user selected is used exactly as it is, compared without regard to case. Other
    // paths go through ResolveLaunchableExecutableFile, which is also handed the call arguments.
    if (!selected || !Text::EqualsIgnoreCase(Platform::PathToUtf8(*selected), Platform::PathToUtf8(path))) {
        path = ResolveLaunchableExecutableFile(path, callArguments);
    }
    // Recorded from the final path and before a helper is made, because the branch below, the
    // helper choice and the proxy argument depend on it.
    usesTamsel_.store(IsTamselExecutablePath(path) ? 1 : 0);

    if (UsesTamselExecutable()) {
        Logger::Warn("Using Tamsel CLI tool.", LoadCaller);
        UseBackEnd(options_.CreateTamselCliHelper(*this, path));
        return;
    }
    // Only Disabled changes the course here. Enabled and Default both go on to try the COM API.
    if (GetComApiPolicy() == ComApiPolicy::Disabled) {
        Logger::Warn("WinGet COM API usage is disabled; using WinGetCliHelper().", LoadCaller);
        UseBackEnd(options_.CreateWinGetCliHelper(*this, path));
        return;
    }
    try {
        // The helper is created before UseBackEnd is entered, so a failed activation leaves the
        // former back end in the slot until the fallback below replaces it.
        UseBackEnd(options_.CreateNativeHelper(*this, path));
        return;
    } catch (const WinGetComActivationException& error) {
        // An expected condition, such as a machine without the API, gets one line with its code
        // and reason. Other activation errors are logged with the exception itself as well.
        if (error.IsExpectedFallbackCondition()) {
            Logger::Warn("Native WinGet helper is unavailable on this machine (" + error.HResultHex() + ": " +
                             error.Reason() + ")",
                         LoadCaller);
        } else {
            Logger::Warn("Cannot instantiate Native WinGet Helper due to error: " + std::string(error.what()),
                         LoadCaller);
            Logger::Warn(error, LoadCaller);
        }
    } catch (const std::exception& error) {
        // Failures that are not activation errors also end in the CLI helper and do not make the
        // load fail.
        Logger::Warn("Cannot instantiate Native WinGet Helper due to error: " + std::string(error.what()), LoadCaller);
        Logger::Warn(error, LoadCaller);
    }
    Logger::Warn("WinGet will resort to using WinGetCliHelper()", LoadCaller);
    UseBackEnd(CreateCliHelperForSelectedCliTool(path));
}

std::int64_t WinGet::IndexRefreshCount() noexcept { return gIndexRefreshCount.load(); }

void WinGet::AttemptFastRepair() {
    constexpr std::string_view Caller = "AttemptFastRepair";
    // An empty slot and a CLI helper both cast to null here. Neither has a server connection that
    // could be renewed.
    const auto native = std::dynamic_pointer_cast<NativeWinGetHelper>(ActiveBackEnd());
    if (!native) {
        Logger::Warn("Attempted to reconnect to COM Server but the active backend is not native WinGet.", Caller);
        return;
    }
    if (native->ActiveLocalEnumerations() > 0) {
        Logger::Warn("WinGet local package enumeration is still running; skipping COM reconnection so the retry can "
                     "attach to the in-flight task.",
                     Caller);
        return;
    }
    Logger::Add("Attempting to reconnect to WinGet COM Server...", Core::Logging::LevelNotice, Caller);
    try {
        // If activation throws, the slot has not been touched yet, so the old helper stays active
        // and the error goes no further than the log.
        ReRegisterCOMServer();
    } catch (const std::exception& error) {
        Logger::Error("An error ocurred while attempting to reconnect to COM Server", Caller);
        Logger::Error(error, Caller);
    }
}

void WinGet::ReRegisterCOMServer() {
    const auto status = Status();
    // Without a status the path is empty, which the default factory ignores.
    UseBackEnd(
        options_.CreateNativeHelper(*this, status ? Platform::PathFromUtf8(status->ExecutablePath) : fs::path()));
    // The default factory clears the cache before the slot is swapped, and another factory need
    // not clear it at all. Clearing again after the swap also drops entries that the old
    // connection added in between.
    NativePackageHandler::Clear();
}

// Runs "source update" and waits for its end. A run that cannot start, times out or is cancelled
// throws, but a non-zero exit code is only written to the task log.
void WinGet::RefreshPackageIndexes() {
    CliLockReleaser lock = AcquireCliLock();
    // Destroyed before the lock: the count grows on every way out, while the lock is still held.
    struct CountRun {
        ~CountRun() { gIndexRefreshCount.fetch_add(1); }
    } countRun;

    const auto status = Status();
    auto process = std::make_shared<Platform::Process>();
    auto& info = process->StartInfo();
    info.FileName = Platform::PathFromUtf8(status->ExecutablePath);
    // The manager's own call arguments come first, before the command, as in WinGetCliHelper.
    info.ArgumentList = status->ExecutableCallArgv;
    info.ArgumentList.insert(info.ArgumentList.end(), {"source", "update"});
    if (!UsesTamselExecutable()) {
        info.ArgumentList.emplace_back("--disable-interactivity");
    }
    for (auto& item : WinGetCliHelper::ProxyItems(GetCliToolProxyArgument())) {
        info.ArgumentList.push_back(std::move(item));
    }
    info.UseShellExecute = false;
    info.CreateNoWindow = true;
    info.RedirectStandardInput = true;
    info.RedirectStandardOutput = true;
    info.RedirectStandardError = true;
    info.StandardOutputEncoding = "UTF-8";

    const auto logger = TaskLogger()->CreateNew(Logging::LoggableTaskType::RefreshIndexes, process);
    if (Core::Security::IsAdministrator()) {
        // Changes the environment the child will start with, so it has to happen before RunAsync.
        // The task logger is created earlier so that it can take the notice.
        const auto folder = Core::Data::AppPaths::RedirectTempToElevatedDirectory(info.Environment());
        logger->AddToStdErr("[WARN] Redirecting %TEMP% folder to " + Platform::PathToUtf8(folder) +
                            ", since Lumapak was run as admin");
    }

    // Never without a limit: a hung refresh would hold the lock every other query run waits for.
    const auto token = CurrentListingToken();
    // A token that can be cancelled means that a listing is under way, so the run gets the
    // listing's limit. Otherwise it gets the limit for source updates.
    const std::chrono::nanoseconds budget = token.CanBeCanceled() ? std::chrono::nanoseconds(ListingTimeout)
                                                                  : std::chrono::nanoseconds(SourceUpdateTimeout);
    Core::Processes::ProcessRunResult result;
    try {
        result = Core::Processes::ManagedProcessRunner::RunAsync(process, budget, token, {}, ListingOutputLimit).Get();
    } catch (const std::exception& error) {
        Logger::Error("WinGet could not update its source indexes: " + std::string(error.what()),
                      "RefreshPackageIndexes");
        try {
            logger->AddToStdErr(std::string_view(error.what()));
            logger->Close(-1);
        } catch (const std::exception&) {
            // A logger closed meanwhile keeps what it had; the run's own error matters.
        }
        // The caller learns of the failure, and countRun still counts this run as the stack
        // unwinds.
        throw;
    }
    // winget.exe draws its spinner with lone carriage returns: the log cuts its output as every
    // other run's is cut.
    logger->AddToStdOut(Text::SplitOutputLines(result.StandardOutput));
    logger->AddToStdErr(Text::SplitOutputLines(result.StandardError));
    logger->Close(result.ExitCode);
}

Interfaces::PackageList WinGet::FindPackages_UnSafe(std::string_view query) {
    return RequireBackEnd()->FindPackages_UnSafe(query);
}

Interfaces::PackageList WinGet::GetAvailableUpdates_UnSafe() {
    auto updates = RequireBackEnd()->GetAvailableUpdates_UnSafe();
    // Chocolatey itself is left out of the updates whichever back end listed it. The identifier is
    // compared exactly, case included, and null entries are kept.
    std::erase_if(updates, [](const Interfaces::PackagePtr& package) {
        return package && package->Id() == "Chocolatey.Chocolatey";
    });
    return updates;
}

Interfaces::PackageList WinGet::GetInstalledPackages_UnSafe() {
    return RequireBackEnd()->GetInstalledPackages_UnSafe();
}

} // namespace Lumapak::PackageEngine::WinGet
