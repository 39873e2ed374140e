#pragma once
// The manager of the Windows Package Manager. It lists little itself: when it loads its executable
// it chooses one of three back ends (the COM API, winget.exe's text tables, or the built-in core's
// executable with JSON output), keeps it in one process-wide slot and forwards every search,
// listing, source listing, version listing and details request to it.
//
// The executable is winget.exe (on the search path, then off it) or the built-in core's
// executable "tamsel.exe", as the command-line tool preference allows. A found executable is
// probed for its version within one budget; one that cannot run is replaced by the first
// candidate that does, unless the user selected it. Elevated, a candidate counts only where
// administrators alone can change it.
//
// Preference and COM API policy are read from the environment first ("LUMAPAK_WINGET_CLI",
// "LUMAPAK_WINGET_COM"), then from the settings; both lookups are replaceable through Options.

#include "Lumapak/Core/SettingsEngine/SettingsKey.h"
#include "Lumapak/PackageEngine/ManagerClasses/PackageManager.h"
#include "Lumapak/PackageEngine/WinGet/IWinGetManagerHelper.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::Platform {
struct ProcessStartInfo;
}

namespace Lumapak::PackageEngine::WinGet {

class LocalWinGetSource;

enum class CliToolPreference : std::int32_t { Default = 0, WinGet = 1, Tamsel = 2 };
enum class ComApiPolicy : std::int32_t { Default = 0, Enabled = 1, Disabled = 2 };

// What a version probe gave: the trimmed version text, or why it failed.
struct ExecutableProbeResult {
    std::string Version;
    std::string FailureReason;
    bool Succeeded = false;
    bool operator==(const ExecutableProbeResult&) const = default;
};

class WinGet final : public ManagerClasses::PackageManager {
public:
    static constexpr std::string_view CliToolVariable = "LUMAPAK_WINGET_CLI";
    static constexpr std::string_view ComApiVariable = "LUMAPAK_WINGET_COM";
    static constexpr std::string_view WinGetExecutableName = "winget.exe";
    static constexpr std::string_view TamselExecutableName = "tamsel.exe";
    static constexpr std::string_view CommunitySourceAddress = "https://cdn.winget.microsoft.com/cache";
    static constexpr std::string_view FontsSourceAddress = "https://cdn.winget.microsoft.com/fonts";
    static constexpr std::string_view StoreSourceAddress = "https://storeedgefd.dsx.mp.microsoft.com/v9.0";
    // One budget for a whole probe: the exit and the draining of both output streams.
    static constexpr std::chrono::seconds DefaultVersionReadTimeout{30};

    using TextLookup = std::function<std::optional<std::string>(std::string_view variable)>;
    using SettingLookup = std::function<std::optional<std::string>(Core::SettingsEngine::TextKey key)>;
    // Makes a back end for the manager and its executable; may raise.
    using BackEndFactory = std::function<std::shared_ptr<IWinGetManagerHelper>(WinGet&, const std::filesystem::path&)>;
    using PathFinder = std::function<std::vector<std::string>(std::string_view name)>;
    using FileExists = std::function<bool(const std::filesystem::path&)>;
    using OffPathLocator = std::function<std::vector<std::filesystem::path>(const FileExists&)>;

    struct Options {
        // The process environment and the settings store when empty.
        TextLookup Environment;
        SettingLookup Setting;
        // The COM back end; by default the activation of the API's package manager class, which
        // raises WinGetComActivationException where the API is not registered (always on Linux).
        BackEndFactory CreateNativeHelper;
        // The text and core-executable back ends; by default `WinGetCliHelper` and `TamselCliHelper`.
        BackEndFactory CreateWinGetCliHelper;
        BackEndFactory CreateTamselCliHelper;
        std::chrono::nanoseconds VersionReadTimeout = DefaultVersionReadTimeout;
    };

    // Own it through std::shared_ptr (std::make_shared), as the engine does. Reads nothing from
    // disk, the registry or the environment.
    explicit WinGet(Options options);
    WinGet() : WinGet(Options{}) {}
    ~WinGet() override;

    // --- Overrides of the base's answers ---
    bool IdentifiersAreQuotedOnCommandLine() const override { return true; }
    // False on the core executable; else SupportsCustomVersions (an update may always name one).
    bool CanUpdateToExactVersion() const override;
    // The stuck-upgrade test of the WinGet operation helper.
    bool IsUpdateSuppressed(const Interfaces::PackagePtr& package) override;

    // --- The back end ---
    // The back end every forwarding call uses; null until a manager loaded its executable, and again
    // once the manager that chose it is gone (back ends refer to their manager).
    static std::shared_ptr<IWinGetManagerHelper> ActiveBackEnd();
    static void SetActiveBackEnd(std::shared_ptr<IWinGetManagerHelper> backEnd);
    // The active back end; raises InvalidOperationError when none was chosen.
    static std::shared_ptr<IWinGetManagerHelper> RequireBackEnd();
    // The core executable's back end when this manager uses it, else the winget.exe text back end.
    std::shared_ptr<IWinGetManagerHelper> CreateCliHelperForSelectedCliTool(const std::filesystem::path& path);
    bool UsesTamselExecutable() const noexcept { return usesTamsel_.load() != 0; }

    // --- Preferences ---
    CliToolPreference GetCliToolPreference() const;
    ComApiPolicy GetComApiPolicy() const;
    // The environment value when it is not blank, else the setting's; trimmed, lower-cased,
    // "default" | "winget" | "tamsel", anything else Default.
    static CliToolPreference ParseCliToolPreference(const std::optional<std::string>& environment,
                                                    const std::optional<std::string>& setting);
    // The same choice of text; trimmed, "-" and "_" removed, lower-cased: "1", "on", "true", "enable",
    // "enabled" Enabled; "0", "off", "false", "disable", "disabled" Disabled; anything else Default.
    static ComApiPolicy ParseComApiPolicy(const std::optional<std::string>& environment,
                                          const std::optional<std::string>& setting);

    // "--proxy " + scheme://host[:port] of the proxy address when EnableProxy is on, an address is
    // set and EnableProxyAuth is off; with EnableProxyAuth on a warning and ""; else "". The path
    // and any user information of the address are left out, so no password reaches a command line.
    static std::string GetProxyArgument();
    // "" on the core executable, else GetProxyArgument().
    std::string GetCliToolProxyArgument() const;

    // --- Local sources ---
    // The virtual local source of an installed package's local identifier; never null.
    std::shared_ptr<LocalWinGetSource> GetLocalSource(std::string_view localIdentifier) const;
    // The game launcher's source of a local identifier, or null.
    std::shared_ptr<LocalWinGetSource> GetLauncherGameSource(std::string_view localIdentifier) const;
    // The six, in their fixed order: Local PC, Android Subsystem, Steam, Ubisoft Connect, GOG,
    // Microsoft Store.
    std::vector<std::shared_ptr<LocalWinGetSource>> LocalSources() const;

    // --- Executables ---
    // winget.exe unless the preference is Tamsel (search path, then off it), then the core
    // executables unless it is WinGet; duplicates (ignoring case) dropped, first place kept.
    // Elevated, the parameterless form keeps only candidates administrators alone can change.
    std::vector<std::filesystem::path> FindCandidateExecutableFiles() override;
    static std::vector<std::filesystem::path> FindCandidateExecutableFiles(const PathFinder& pathFinder,
                                                                           const FileExists& fileExists,
                                                                           const std::filesystem::path& shippedTamsel,
                                                                           CliToolPreference preference,
                                                                           const OffPathLocator& offPathLocator);
    // The shipped core executable when it exists, then every tamsel.exe of the search path.
    static std::vector<std::filesystem::path> FindTamselExecutableFiles(const PathFinder& pathFinder,
                                                                        const FileExists& fileExists,
                                                                        const std::filesystem::path& shippedTamsel);
    // tamsel.exe in the installation folder, else in its desktop-program folder when only there,
    // else the first path.
    static std::filesystem::path GetBundledTamselExecutablePath();
    static std::filesystem::path GetBundledTamselExecutablePath(const std::filesystem::path& baseFolder,
                                                                const FileExists& fileExists);
    // The file name is tamsel.exe (any ASCII case), or the full path is the shipped one.
    static bool IsTamselExecutablePath(const std::filesystem::path& path);
    // The full paths are equal ignoring case.
    static bool IsSameExecutablePath(const std::filesystem::path& a, const std::filesystem::path& b);

    // Runs `path` with the call arguments and "--version" within the version-read budget. Never
    // raises. A child that does not exit in time, or whose exit leaves its output open (held by
    // something it started), is killed with what it started.
    ExecutableProbeResult TryReadExecutableVersion(const std::filesystem::path& path,
                                                   std::string_view callArguments) const;
    // The probe's start: no shell, no window, both outputs as UTF-8, standard input the caller's;
    // elevated, TEMP and TMP point at the elevated scratch folder.
    static void BuildVersionProcessStartInfo(Platform::ProcessStartInfo& info, const std::filesystem::path& path,
                                             std::string_view callArguments);
    // Probes `path`; when it cannot run, the first other candidate that does. Keeps the version or
    // the first failure for the version query and returns the path to use.
    std::filesystem::path ResolveLaunchableExecutableFile(const std::filesystem::path& path,
                                                          std::string_view callArguments);
    // The kept version, clearing it; probes the executable now when nothing was kept. Raises
    // InvalidOperationError "The WinGet executable at <path> cannot be run: <reason>".
    std::string ConsumePendingVersion();

protected:
    void LoadManagerExecutableFile(bool& found, std::filesystem::path& path, std::string& callArguments) override;
    void LoadManagerVersion(std::string& version) override;
    Interfaces::PackageList FindPackages_UnSafe(std::string_view query) override;
    // The back end's updates without "Chocolatey.Chocolatey" (exactly that spelling).
    Interfaces::PackageList GetAvailableUpdates_UnSafe() override;
    Interfaces::PackageList GetInstalledPackages_UnSafe() override;
    bool IndexRefreshUpdatesOnlyCatalogues() const override { return true; }

public:
    // Runs "source update" of the executable under the CLI lock, with a task log of its own: inside
    // a listing within the listing's budget and token, else within SourceUpdateTimeout; the tree is
    // killed when it runs out and the failure logged and raised. Its exit code is only logged. Each
    // run, whatever its end, counts once in IndexRefreshCount before the lock is freed.
    void RefreshPackageIndexes() override;
    // After a failed listing, replaces the COM back end by a new one (ReRegisterCOMServer) so the
    // retry meets a fresh server connection; not when another back end is active, nor while a
    // local enumeration of the COM back end runs (the retry attaches to that). Never raises: a
    // failed construction is logged and the old back end stays.
    void AttemptFastRepair() override;
    // A new COM back end from the manager's factory becomes the active one, then the package cache
    // forgets the objects of the old connection. Raises what the construction raises, changing
    // nothing.
    void ReRegisterCOMServer();
    // The limit of an index refresh that runs outside a listing.
    static constexpr std::chrono::seconds SourceUpdateTimeout{120};
    // Index refreshes run in this process, failed ones included.
    static std::int64_t IndexRefreshCount() noexcept;

private:
    // Stores the back end in the process-wide slot as this manager's.
    void UseBackEnd(std::shared_ptr<IWinGetManagerHelper> backEnd);

    Options options_;
    std::weak_ptr<IWinGetManagerHelper> chosen_;
    std::array<std::shared_ptr<LocalWinGetSource>, 6> localSources_;
    std::atomic<std::int32_t> usesTamsel_{0};
    std::mutex pendingMutex_;
    std::optional<std::string> pendingVersion_;
    std::optional<std::string> pendingFailure_;
};

} // namespace Lumapak::PackageEngine::WinGet
