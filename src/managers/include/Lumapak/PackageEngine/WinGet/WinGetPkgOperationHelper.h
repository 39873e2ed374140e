#pragma once
// The WinGet manager's operation helper: the argument vector of a winget install, update and
// uninstall (its selector, source, scope, architecture, version, location, agreement and
// interactivity switches), the elevation each needs, the verdict of winget's exit code and output
// with the overrides an automatic retry runs with, the refusal of an uninstall whose reinstall
// cannot be checked, and the follow-ups of a finished run (the upgrade re-check and the record of
// the installer hosts).
//
// Every argument is one argv item of winget.exe (or of the built-in core's executable); nothing
// is joined into a command text. The helper's process-wide state is the pending-trust table and
// the transient not-applicable marks (weak tables keyed by the package object), and the hooks
// below, which tests replace through ScopedHooks.

#include "Lumapak/PackageEngine/ManagerClasses/BasePkgOperationHelper.h"

#include "Vestrel/Tamsel/Core/CoreRecords.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::WinGet {

namespace TamselCore = ::Vestrel::Tamsel::Core;

class WinGet;

// What the COM API's package cache tells about a package's installs (NativeInstallTargets in the
// program). Without the COM API every answer is "unknown", so the rules that need it do nothing.
class IWinGetInstallTargets {
public:
    // The installer facts the API would pick for the package and options.
    struct InstallerFacts {
        // 0 unknown, 1 elevation required, 2 elevation prohibited, 3 the installer elevates itself.
        std::int32_t ElevationRequirement = 0;
        // The installer's scope is the system-wide one.
        bool SystemScope = false;
        bool operator==(const InstallerFacts&) const = default;
    };

    virtual ~IWinGetInstallTargets() = default;
    // The local identifier the cache knows for the package, or none.
    virtual std::optional<std::string> GetLocalIdentifier(const Interfaces::IPackage& package) const = 0;
    // The facts of the installer the operation would use (an uninstall: the installed version's),
    // or none; may raise (a COM failure).
    virtual std::optional<InstallerFacts> GetInstallerFacts(const Interfaces::IPackage& package,
                                                            const Packages::InstallOptions& options,
                                                            Enums::OperationType operation) const = 0;
    // The API can tell whether an exact version can be installed.
    virtual bool CanCheckInstallTargets() const = 0;
    // Whether the version (empty: the newest) installs with the scope and architecture; none when
    // it cannot tell.
    virtual std::optional<bool> CanInstallExactVersion(const Interfaces::IPackage& package, const std::string& version,
                                                       const std::optional<std::string>& scope,
                                                       const std::optional<std::string>& architecture) const = 0;
};

class WinGetPkgOperationHelper final : public ManagerClasses::BasePkgOperationHelper {
public:
    // One install or update whose installer hosts are to be recorded once it succeeded.
    struct PendingInstallerTrust {
        std::optional<std::string> Version;
        std::optional<std::string> Scope;
        std::optional<std::string> Architecture;
        bool operator==(const PendingInstallerTrust&) const = default;
    };
    // The uninstall entry of a portable WinGet package.
    struct PortableArpEntry {
        std::string InstallLocation;
        bool MachineScope = false;
        bool operator==(const PortableArpEntry&) const = default;
    };
    // The re-check's answers.
    enum class RecheckAnswer : std::int32_t { TransientFailure = 0, SourcesIncomplete = 1, NoUpgrade = 2 };

    // The replaceable pieces; every empty member stands for its default (named beside it).
    struct Hooks {
        // FindPortableArpEntry.
        std::function<std::optional<PortableArpEntry>(const Interfaces::IPackage&)> PortableEntry;
        // FindLinksDirectoryPointingInto over PortableLinksDirectories of the entry's scope.
        std::function<std::optional<std::filesystem::path>(const PortableArpEntry&)> LinksDirectory;
        // ProbeSymlinkCreation.
        std::function<bool(const std::filesystem::path&)> SymlinkProbe;
        // TokenElevation::CanElevateAsCurrentAccount.
        std::function<bool()> CanElevate;
        // RecheckUpgrade.
        std::function<RecheckAnswer(const Interfaces::PackagePtr&)> UpgradeRecheck;
        // QueueTrustedInstallerHostsRecordInBackground.
        std::function<void(const Interfaces::PackagePtr&, const PendingInstallerTrust&)> InstallerHostRecorder;
        // NativeInstallTargets::Shared(), the COM package cache.
        std::shared_ptr<const IWinGetInstallTargets> InstallTargets;
    };
    // Puts hooks in place for the object's lifetime (tests); the earlier ones come back after.
    class ScopedHooks {
    public:
        explicit ScopedHooks(Hooks hooks);
        ~ScopedHooks();
        ScopedHooks(const ScopedHooks&) = delete;
        ScopedHooks& operator=(const ScopedHooks&) = delete;

    private:
        Hooks previous_;
    };

    // The manager owns its helpers and outlives them.
    explicit WinGetPkgOperationHelper(WinGet& manager);

    // --- Slots ---
    // The installer rule, then the portable-link rule (not for an uninstall or a brokered
    // operation, where it has no entry).
    void ApplyElevationRequirements(const Interfaces::PackagePtr& package, Packages::InstallOptions& options,
                                    Enums::OperationType operation) override;
    // For an update, the options' Architecture becomes the update architecture override when the
    // package has one.
    void ApplyOperationOverrides(const Interfaces::PackagePtr& package, Packages::InstallOptions& options,
                                 Enums::OperationType operation) override;
    // For an update refused by its publisher (0x8A150114), the translated explanation.
    std::optional<std::string> GetFailureExplanation(const Interfaces::PackagePtr& package,
                                                     Enums::OperationType operation,
                                                     const std::vector<std::string>& outputLines,
                                                     std::int32_t returnCode,
                                                     const Packages::InstallOptions& options) override;
    // Why an uninstall that is to be followed by a reinstall must not run, or none. Never refuses
    // unless the COM API can check install targets.
    std::optional<std::string> GetReinstallRefusal(const Interfaces::PackagePtr& package,
                                                   const Packages::InstallOptions& options) override;
    // Exactly 0x8A150114.
    bool UpdateWasRefusedByPublisher(const std::vector<std::string>& outputLines, std::int32_t returnCode) override;

    // --- Command-line pieces ---
    static std::optional<std::string> GetFallbackIdentifier(const Interfaces::IPackage& package);
    // The selector of the operation: by the fallback identifier (exact) for an update or uninstall
    // that is to use its local identifier, else WinGetOperationSelectors::GetIdNamePiece.
    static std::string GetSelectorPiece(const Interfaces::IPackage& package, Enums::OperationType operation);
    static std::optional<std::string> GetEffectiveScope(const Interfaces::IPackage& package,
                                                        const Packages::InstallOptions& options,
                                                        Enums::OperationType operation);
    static std::optional<std::string> GetEffectiveArchitecture(const Interfaces::IPackage& package,
                                                               const Packages::InstallOptions& options,
                                                               bool updateOverrideCounts,
                                                               Enums::OperationType operation);
    // An install's non-empty Version; an update's Version when SkipMajorUpdates is set and the
    // version is explicit; else the offered version of an update row, else the installed one.
    static std::string GetRequestedVersion(const Interfaces::IPackage& package, const Packages::InstallOptions& options,
                                           Enums::OperationType operation);
    // The portable entry's location (logged), else the options' CustomInstallLocation when the
    // options are the package's own or WinGetForceLocationOnUpdate is on; else none. Looks the
    // portable entry up itself.
    static std::optional<std::string> GetEffectiveUpdateLocation(const Interfaces::IPackage& package,
                                                                 const Packages::InstallOptions& options);
    static std::optional<std::string> GetEffectiveUpdateLocation(const Interfaces::IPackage& package,
                                                                 const Packages::InstallOptions& options,
                                                                 const std::optional<PortableArpEntry>& entry);
    // The first uninstall entry (current user, then local machine) whose WinGetPackageIdentifier is
    // the package's (ignoring case): a portable one with a location gives it; a portable one without
    // a location lets the search go on; any other installer type ends it with none. Registry
    // failures are a warning and none.
    static std::optional<PortableArpEntry> FindPortableArpEntry(const Interfaces::IPackage& package);
    // The pending trust stored for the package object, if any (without taking it).
    static std::optional<PendingInstallerTrust> PeekPendingInstallerTrust(const Interfaces::PackagePtr& package);

    // --- Elevation ---
    // From the COM API's installer facts: required or self-elevating forces administrator rights;
    // prohibited refuses (OperationPreconditionException) when elevated or when the options ask
    // for administrator rights, else forbids them; a system-wide installer forces them. Any other
    // failure is logged and changes nothing.
    static void ApplyInstallerElevationRequirements(const Interfaces::PackagePtr& package,
                                                    const Packages::InstallOptions& options,
                                                    Enums::OperationType operation);
    // Forces administrator rights for an install or update of a portable package whose command
    // aliases this process could not recreate; never over a decision already made, never for an
    // uninstall or a brokered operation. Failures are a warning.
    static void ApplyPortableLinkElevation(const Interfaces::PackagePtr& package, Enums::OperationType operation,
                                           const std::optional<PortableArpEntry>& entry);
    static bool PortableUpdateNeedsElevation(
        const std::optional<PortableArpEntry>& entry,
        const std::function<std::optional<std::filesystem::path>(const PortableArpEntry&)>& linksDirectoryFinder,
        const std::function<bool(const std::filesystem::path&)>& probe, const std::function<bool()>& canElevate);
    // The first existing directory holding a link whose target (resolved against the directory)
    // lies inside the entry's install location (ignoring case), or none.
    static std::optional<std::filesystem::path> FindLinksDirectoryPointingInto(
        const PortableArpEntry& entry, const std::vector<std::filesystem::path>& directories);
    // Whether a symbolic link can be made beside the links directory: in a probe folder of its own,
    // removed afterwards in every case.
    static bool ProbeSymlinkCreation(const std::filesystem::path& linksDirectory);
    // Where WinGet keeps portable packages' command aliases: the user's LocalApplicationData/
    // Microsoft/WinGet/Links, or ProgramFiles/WinGet/Links then ProgramFilesX86/WinGet/Links.
    static std::vector<std::filesystem::path> PortableLinksDirectories(bool machineScope);
    // UseAgentBroker is on and the package's source is not virtual.
    static bool OperationIsBrokered(const Interfaces::IPackage& package);

    // --- Output tests ---
    static bool ReportedDifferentInstallTechnology(const std::vector<std::string>& outputLines);
    // 0x8A150101, 0x8A150103 and 0x8A150111.
    static bool ReportedApplicationCurrentlyRunning(std::int32_t exitCode);
    // 0x8A15002B; with the core executable also a line saying no applicable installer or upgrade
    // was found.
    bool ReportedUpdateNotApplicable(const std::vector<std::string>& outputLines, std::int32_t exitCode) const;
    static bool ReportedUpdateNotApplicable(const std::vector<std::string>& outputLines, std::int32_t exitCode,
                                            bool coreExecutable);
    // Not 0x8A15002B and a line saying no applicable upgrade was found.
    static bool ReportedNoUpgradeCandidate(const std::vector<std::string>& outputLines, std::int32_t exitCode);
    // The package's last not-applicable answer looked transient (the re-check kept the update).
    static bool HasTransientNotApplicableMark(const Interfaces::IPackage& package);
    static bool IsStuckUpgradeLoop(const Interfaces::IPackage& package);

    // --- Reinstall check ---
    struct CustomInstallSelectors {
        std::vector<std::string> Blocking;
        std::optional<std::string> Version;
        std::optional<std::string> Scope;
        std::optional<std::string> Architecture;
        bool operator==(const CustomInstallSelectors&) const = default;
    };
    struct ReinstallTarget {
        std::vector<std::string> Blocking;
        std::string Version;
        std::optional<std::string> Scope;
        std::optional<std::string> Architecture;
        bool operator==(const ReinstallTarget&) const = default;
    };
    static CustomInstallSelectors ReadCustomInstallSelectors(const std::vector<std::string>& customArguments);
    static ReinstallTarget ResolveReinstallTarget(const Packages::InstallOptions& options,
                                                  const std::optional<std::string>& effectiveScope,
                                                  const std::optional<std::string>& effectiveArchitecture);

    // --- Follow-ups (the default hooks) ---
    static RecheckAnswer RecheckUpgrade(const Interfaces::PackagePtr& package);
    // The same over another data source (tests give a listing of their own).
    using ListFunction = std::function<TamselCore::ListResponse(const TamselCore::ListQuery&)>;
    static RecheckAnswer RecheckUpgrade(const Interfaces::PackagePtr& package, const ListFunction& list);
    static TamselCore::ListQuery CreateUpgradeRecheckQuery(const Interfaces::IPackage& package);
    // A core list match offers an upgrade: its AvailableVersion is set and not empty.
    static bool OffersUpgrade(const TamselCore::ListMatch& match);
    // Starts RecordTrustedInstallerHosts on the thread pool when the package's manager is ready;
    // returns at once.
    static void QueueTrustedInstallerHostsRecordInBackground(const Interfaces::PackagePtr& package,
                                                             const PendingInstallerTrust& trust);
    // WinGetTrustedInstallerHosts[lower-case identifier] = the installer hosts of the version,
    // separated by single blanks; nothing for an unknown version or while
    // DisableInstallerHostChangeWarning is on. Failures are a warning.
    using HostLookup = std::function<std::optional<std::vector<std::string>>(
        const Interfaces::IPackage&, const std::string& version, const std::optional<std::string>& scope,
        const std::optional<std::string>& architecture)>;
    static void RecordTrustedInstallerHosts(const Interfaces::PackagePtr& package, const PendingInstallerTrust& trust,
                                            const HostLookup& hosts = {});

protected:
    using BasePkgOperationHelper::GetOperationParameters;
    using BasePkgOperationHelper::GetOperationResult;
    std::vector<std::string> GetOperationParameters(const Interfaces::PackagePtr& package,
                                                    const Packages::InstallOptions& options,
                                                    Enums::OperationType operation) override;
    // The argument vector: verb, selector items, "--source" and the source name (not for a
    // virtual source), agreement and interactivity switches, scope, version, location, listing
    // and architecture switches, the proxy's items and the operation's custom arguments. Stores the
    // pending trust of an install or update and applies the elevation rules. Raises
    // InvalidDataError "Invalid package operation" for another type, and InvalidOperationError for
    // an option-like identifier, name, local identifier or source name, and for a version-pinned
    // update through the core executable.
    std::vector<std::string> GetOperationParameters(const Interfaces::PackagePtr& package,
                                                    const Packages::InstallOptions& options,
                                                    Enums::OperationType operation, bool flag) override;
    // The verdict of winget's exit code and output, with the overrides for a retry; see the .cpp's
    // rule table.
    Enums::OperationVeredict GetOperationResult(const Interfaces::PackagePtr& package, Enums::OperationType operation,
                                                const std::vector<std::string>& outputLines,
                                                std::int32_t returnCode) override;

private:
    WinGet& winget_;
};

} // namespace Lumapak::PackageEngine::WinGet
