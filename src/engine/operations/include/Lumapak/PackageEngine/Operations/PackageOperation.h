#pragma once
// The operation that installs, updates or uninstalls one package of one manager. On the run of a
// process operation it adds what is particular to a package: the pre-operations (the operation
// it replaces, processes to close, the user's pre-command, for an update done as
// uninstall-then-install the uninstall of the installed version) and post-operations (the user's
// post-command, the uninstall of older versions after an update); the refusals before anything
// runs; the tool's command line from the manager's operation helper, run through the elevation
// tool when the elevation rule asks for it; the helper's verdict with the best failure
// explanation; the per-manager gate of managers that run one operation at a time; and after a
// success the check that the package really is installed or removed (Succeeded, else
// Unconfirmed) and the pending-reboot record.
//
// The package's Tag follows the operation: InOperation when it joins the queue and at every
// process start, OperationFailed when it fails, None when it is cancelled; after a success the
// role's handling sets it. Build the concrete classes (PackageOperations.h) with std::make_shared.

#include "Lumapak/Core/Runtime/Event.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/PackageEngine/Enums.h"
#include "Lumapak/PackageEngine/Interfaces/Forward.h"
#include "Lumapak/PackageEngine/Operations/AbstractProcessOperation.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/OverridenInstallationOptions.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Lumapak::PackageEngine::Operations {

class PackageOperation : public AbstractProcessOperation {
public:
    using OperationType = Enums::OperationType;
    using ShortcutList = std::vector<std::string>;

    // What the installed listing after a success shows of the package: the row (a synthetic one
    // when the listing could not tell) and whether it confirms the operation.
    struct InstalledSnapshot {
        Interfaces::PackagePtr Package;
        bool Confirmed = false;
    };

    ~PackageOperation() override;

    const Interfaces::PackagePtr& Package() const { return package_; }
    // The options of this run; for an update they may be a pinned copy.
    const Packages::InstallOptions& Options() const { return options_; }
    OperationType Role() const { return role_; }
    // For an update done as uninstall-then-install: the uninstall that runs first.
    const std::shared_ptr<PackageOperation>& ReinstallStep() const { return reinstallStep_; }
    // For an install: the uninstall passed as the operation it replaces.
    const std::shared_ptr<PackageOperation>& PrecedingOperation() const { return precedingOperation_; }
    bool IsReinstall() const { return isReinstall_.load(); }
    bool IsReinstallStep() const { return isReinstallStep_; }
    bool UpdateVersionWasPinned() const { return updateVersionWasPinned_; }
    bool FailedBecauseApplicationRunning() const { return failedBecauseApplicationRunning_.load(); }
    bool SuccessConfirmed() const { return successConfirmed_.load(); }
    // -1 before the first start, then 1 when the last start ran elevated, else 0.
    std::int32_t ElevationDecision() const { return elevationDecision_.load(); }
    // Before the first start, whether it will run elevated; afterwards the last start's decision.
    bool WillRunElevated() const;
    // The role the tool is asked for: Install in reinstall mode, else the operation's role.
    OperationType CommandRole() const;

    // How long the refusal waits for the reinstall check.
    static constexpr std::chrono::seconds ReinstallCheckTimeout{60};

    // An update done as uninstall-then-install: asked for by the option UninstallBeforeUpdate or
    // the row's IsReinstallOnly, for a row offering an update, of a manager that supports it.
    static bool ReinstallsOnUpdate(const Interfaces::IPackage& package, const Packages::InstallOptions& options,
                                   OperationType role);
    // The manager can uninstall and uninstall before an update; when it needs the machine scope
    // for that, the row's scope override is exactly "machine".
    static bool SupportsUninstallBeforeUpdate(const Interfaces::IPackage& package);
    // The options of the install half of a reinstall: the install location, the helper's
    // overrides, and the version to install.
    static Packages::InstallOptions PinReinstallVersion(const Interfaces::PackagePtr& package,
                                                        const Packages::InstallOptions& options);
    // The folder an install or update goes to, or none.
    static std::optional<std::string> GetBrokerInstallLocation(const Interfaces::IPackage& package,
                                                               const Packages::InstallOptions& options,
                                                               OperationType role);
    // The loaded installed list no longer holds the package (logged then).
    static bool IsKnownToBeUninstalled(const Interfaces::PackagePtr& package);
    // The check, shared by concurrent callers with the same package and options, whether the
    // package could be installed again after its uninstall: a refusal text or none.
    static Core::Runtime::Task<std::optional<std::string>> GetReinstallCheck(const Interfaces::PackagePtr& package,
                                                                             const Packages::InstallOptions& options);
    // The key of the shared check: nine parts joined by U+001F.
    static std::string ReinstallCheckKey(const Interfaces::IPackage& package, const Packages::InstallOptions& options);
    // More than one distinct NormalizedScope among the rows (none counts as one value).
    static bool SpansSeveralScopes(const Interfaces::PackageList& rows);

protected:
    // `bypassQueue`: the operation is not queued. `replaced`: the operation this one replaces,
    // run first. The concrete class's constructor calls FinishConstruction.
    PackageOperation(Interfaces::PackagePtr package, const Packages::InstallOptions& options, OperationType role,
                     bool bypassQueue, std::shared_ptr<PackageOperation> replaced);

    // Runs Initialize, keeps the role's failure texts as the defaults and follows the
    // operation's own events for the row's Tag.
    void FinishConstruction();
    // Fills the metadata with the role's texts; called once by FinishConstruction.
    virtual void Initialize() = 0;
    // What a success means for the lists and stores; may set SuccessConfirmed.
    virtual void HandleSuccess();

    Core::Runtime::Task<bool> VerifySuccessAsync() override;
    std::vector<InnerOperation> GetAttemptPreOperations() override;
    // Takes the desktop snapshot of an install or update at its first run.
    void BeforePreOperations() override;
    Core::Runtime::Task<std::optional<std::string>> RefusalBeforeStartAsync() override;
    Core::Runtime::Task<OperationVeredict> PerformOperation() override;
    Core::Runtime::Task<OperationVeredict> GetProcessVeredict(int exitCode, std::vector<std::string> output) override;
    void PrepareProcessStartInfo() override;

    // The refusal that needs no waiting, or none.
    std::optional<std::string> RefusalBeforeStart() const;
    // The installed listing's view of the package after a success.
    InstalledSnapshot ResolveInstalledPackageSnapshot(const std::string& expectedVersion, bool versionIsExplicit);
    // A row like the package's with the version as installed and offered version, no update
    // offered and the version marked unknown.
    Interfaces::PackagePtr CreateSyntheticInstalledPackage(const std::string& version) const;
    // Makes the operation take its shortcut snapshots (install and update): the desktop's at the
    // first run before its pre-operations, so a reinstall's uninstall step cannot make the user's
    // shortcuts look new; the Start Menu's at the first start.
    void SnapshotShortcutsOnStart();
    // The shortcut snapshots; none when not taken or unknown.
    std::optional<ShortcutList> DesktopShortcutsBefore() const;
    std::optional<ShortcutList> StartMenuShortcutsBefore() const;
    // Handles the shortcuts made since the snapshots (install and update successes).
    void HandleNewShortcuts();
    void SetSuccessConfirmed(bool value) { successConfirmed_.store(value); }
    void SetIsReinstallStep(bool value) { isReinstallStep_ = value; }

private:
    // The operation as the broker route sees it during one attempt.
    class BrokerRouteAttempt;

    static std::vector<InnerOperation> GetPreInstallOps(const Interfaces::PackagePtr& package,
                                                        const Packages::InstallOptions& options, OperationType role,
                                                        const std::shared_ptr<PackageOperation>& replaced);
    static std::vector<InnerOperation> GetPostInstallOps(const Interfaces::PackagePtr& package,
                                                         const Packages::InstallOptions& options, OperationType role);
    void AttachReinstallStep(const Packages::InstallOptions& stepOptions);
    void AdoptReinstallStepFailure();
    bool ShouldUseAgentBroker();
    OperationVeredict PerformLocalOperation();
    void RecordPendingRebootState();
    // The failure explanations; each overwrites the failure message when it applies.
    void ExplainNotApplicableUpdate(int exitCode, const std::vector<std::string>& output);
    void ExplainInstallerHashMismatch(int exitCode);
    void ExplainApplicationCurrentlyRunning(int exitCode);
    void ExplainFileInUse(const std::vector<std::string>& output);
    void ExplainUninstalledByTheReinstall();

    const Interfaces::PackagePtr package_;
    Packages::InstallOptions options_;
    const OperationType role_;
    std::shared_ptr<PackageOperation> reinstallStep_;
    std::shared_ptr<PackageOperation> precedingOperation_;
    std::atomic<bool> isReinstall_{false};
    bool isReinstallStep_ = false;
    bool updateVersionWasPinned_ = false;
    std::atomic<bool> failedBecauseApplicationRunning_{false};
    std::atomic<bool> successConfirmed_{false};
    std::atomic<std::int32_t> elevationDecision_{-1};
    // The last start ran the tool through the elevation tool (not merely as an administrator).
    std::atomic<bool> throughElevationTool_{false};
    std::optional<std::string> defaultFailureTitle_;
    std::optional<std::string> defaultFailureMessage_;

    mutable std::mutex stateMutex_;
    bool tracksShortcuts_ = false;
    bool desktopShortcutsTaken_ = false;
    bool startMenuShortcutsTaken_ = false;
    std::optional<ShortcutList> desktopShortcutsBefore_;
    std::optional<ShortcutList> startMenuShortcutsBefore_;
    std::optional<Packages::OverridenInstallationOptions> savedStepOverrides_;

    std::vector<Core::Runtime::EventSubscription> subscriptions_;
};

} // namespace Lumapak::PackageEngine::Operations
