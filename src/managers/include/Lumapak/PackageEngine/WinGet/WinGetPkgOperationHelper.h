#pragma once
// The WinGet manager's operation helper: the argument vector of a winget install, update and
// uninstall (its selector, source, scope, architecture, version, location, agreement and
// interactivity switches), the verdict of winget's exit code and output with the overrides an
// automatic retry runs with, and the slots of the engine's operations. The rules it applies live
// beside it: WinGetOperationElevation.h (the elevation each operation needs),
// WinGetOperationResults.h (what the exit code and output say), WinGetReinstallCheck.h (what a
// reinstall would install) and WinGetOperationFollowUps.h (the upgrade re-check and the record of
// the installer hosts).
//
// Every argument is one argv item of winget.exe (or of the built-in core's executable); nothing
// is joined into a command text. The helper's process-wide state is the pending-trust table and
// the transient not-applicable marks (weak tables keyed by the package object), and the hooks
// below, which tests replace through ScopedHooks.

#include "Lumapak/PackageEngine/ManagerClasses/BasePkgOperationHelper.h"
#include "Lumapak/PackageEngine/WinGet/WinGetOperationFollowUps.h"
#include "Lumapak/PackageEngine/WinGet/WinGetOperationRecords.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::WinGet {

class WinGet;

class WinGetPkgOperationHelper final : public ManagerClasses::BasePkgOperationHelper {
public:
    // The replaceable pieces; every empty member stands for its default (named beside it).
    struct Hooks {
        // FindPortableArpEntry.
        std::function<std::optional<PortableArpEntry>(const Interfaces::IPackage&)> PortableEntry;
        // WinGetOperationElevation::FindLinksDirectoryPointingInto over its PortableLinksDirectories
        // of the entry's scope.
        std::function<std::optional<std::filesystem::path>(const PortableArpEntry&)> LinksDirectory;
        // WinGetOperationElevation::ProbeSymlinkCreation.
        std::function<bool(const std::filesystem::path&)> SymlinkProbe;
        // TokenElevation::CanElevateAsCurrentAccount.
        std::function<bool()> CanElevate;
        // WinGetOperationFollowUps::RecheckUpgrade.
        std::function<WinGetOperationFollowUps::RecheckAnswer(const Interfaces::PackagePtr&)> UpgradeRecheck;
        // WinGetOperationFollowUps::QueueTrustedInstallerHostsRecordInBackground.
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

    // --- Output tests ---
    // WinGetOperationResults::ReportedUpdateNotApplicable for this manager's executable.
    bool ReportedUpdateNotApplicable(const std::vector<std::string>& outputLines, std::int32_t exitCode) const;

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
