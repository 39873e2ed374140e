// Construction of a package operation: its pre- and post-operations, the reinstall step, the
// refusals before it starts and the shared reinstall check.

#include "Lumapak/PackageEngine/Operations/PackageOperation.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageOperationHelper.h"
#include "Lumapak/PackageEngine/Operations/KillProcessOperation.h"
#include "Lumapak/PackageEngine/Operations/PackageOperationTables.h"
#include "Lumapak/PackageEngine/Operations/PackageOperations.h"
#include "Lumapak/PackageEngine/Operations/PrePostOperation.h"
#include "Lumapak/PackageEngine/Operations/WinGetOperationServices.h"
#include "Lumapak/PackageEngine/PackageLoader/InstalledPackagesLoader.h"
#include "Lumapak/PackageEngine/PackageLoader/LoaderInstances.h"
#include "Lumapak/PackageEngine/PackageLoader/PackageIdentity.h"
#include "Lumapak/PackageEngine/PackageLoader/PackageRowOperations.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/Packages/UpdateVersionPin.h"

#include <utility>

namespace Lumapak::PackageEngine::Operations {

namespace Runtime = Core::Runtime;
using Core::CoreTools::Translate;
using Core::Logging::Logger;
using Core::SettingsEngine::Settings;
using Enums::OperationStatus;
using Enums::RowTag;
using PackageLoader::LoaderInstances;
using PackageLoader::PackageIdentity;
using Packages::InstallOptions;
using Packages::UpdateVersionPin;

namespace {

using Lumapak::Core::Text::IsBlank;

// Other roles fall to the install flag; the caller tests HasCommands first, so only Install gets
// there.
InstallOptions::Flag AbortOnPreFailFlag(Enums::OperationType role) {
    switch (role) {
    case Enums::OperationType::Update: return InstallOptions::Flag::AbortOnPreUpdateFail;
    case Enums::OperationType::Uninstall: return InstallOptions::Flag::AbortOnPreUninstallFail;
    default: return InstallOptions::Flag::AbortOnPreInstallFail;
    }
}

bool HasCommands(Enums::OperationType role) {
    return role == Enums::OperationType::Install || role == Enums::OperationType::Update ||
           role == Enums::OperationType::Uninstall;
}

// The mark must be set before the pointer is moved into the result. An operation marked this way
// skips the queue and takes no work slot of its own, since it runs inside its parent.
AbstractOperation::InnerOperation Inner(std::shared_ptr<AbstractOperation> operation, bool mustSucceed,
                                        bool skipIfAlreadySucceeded = false) {
    operation->SetRunsAsInnerOperation(true);
    return {std::move(operation), mustSucceed, skipIfAlreadySucceeded};
}

// A null pointer gives false, so callers need not test for a replaced operation first.
bool IsUninstall(const std::shared_ptr<PackageOperation>& operation) {
    return dynamic_cast<const UninstallPackageOperation*>(operation.get()) != nullptr;
}

// The candidate's version is older than the offered one, by the manager's comparison when it
// has one, else by the parsed versions.
bool IsSupersededBy(const Interfaces::IPackage& candidate, const Interfaces::IPackage& package) {
    // Measured against the version the update offers, not the installed one. An equal version is
    // not superseded.
    if (const auto order = package.Manager()->CompareVersions(candidate.Version(), package.NewVersion())) {
        return *order < 0;
    }
    return candidate.ParsedVersion() < package.ParsedNewVersion();
}

} // namespace

// The base class is built before the members, so the static list builders work on the parameters,
// and the package is moved into its member only after they have used it. They see the options as
// passed in, before the version is pinned in the body.
PackageOperation::PackageOperation(Interfaces::PackagePtr package, const InstallOptions& options, OperationType role,
                                   bool bypassQueue, std::shared_ptr<PackageOperation> replaced)
    : AbstractProcessOperation(!bypassQueue, GetPreInstallOps(package, options, role, replaced),
                               GetPostInstallOps(package, options, role)),
      package_(std::move(package)), options_(options), role_(role) {
    // Kept so that RefusalBeforeStartAsync can check the install before this uninstall removes
    // anything.
    if (role_ == OperationType::Install && IsUninstall(replaced)) {
        precedingOperation_ = std::move(replaced);
    }
    if (role_ == OperationType::Update) {
        // The version saved with the options is dropped before the pin is applied. Comparing the
        // result with that state shows whether the pin changed anything, which later decides
        // between the refusals.
        const auto unsaved = options_.WithoutSavedVersion();
        options_ = UpdateVersionPin::Apply(*package_, unsaved, OperationType::Update);
        updateVersionWasPinned_ = !(options_ == unsaved);
    }
    if (ReinstallsOnUpdate(*package_, options_, role_)) {
        // Copied before the reinstall version is written into options_, so the uninstall step does
        // not receive changes meant for the install half.
        auto stepOptions = options_;
        options_ = PinReinstallVersion(package_, stepOptions);
        Logger::Info("Queuing " + package_->Id() + " version " + package_->Version() +
                         " for uninstall before it is reinstalled as version " + package_->NewVersion() + "...",
                     "PackageOperation");
        // The package comes back right afterwards, so the uninstall half must not be asked to
        // remove its data.
        stepOptions.Set(InstallOptions::Flag::RemoveDataOnUninstall, false);
        // This operation's own pre-operations already hold the processes to kill, so the step does
        // not repeat them.
        stepOptions.Set(InstallOptions::List::KillBeforeOperation, {});
        AttachReinstallStep(stepOptions);
        isReinstall_.store(true);
    }
}

// The handlers capture a bare this, and the reinstall step is shared and may outlive this object,
// so they must be gone before the members are.
PackageOperation::~PackageOperation() {
    for (auto& subscription : subscriptions_) {
        subscription.Unsubscribe();
    }
}

// Has to run before the operation starts, or the package row gets no tags. The failure texts are
// copied here because the message can be replaced later, by a refusal or by the reinstall step's
// failure.
void PackageOperation::FinishConstruction() {
    Initialize();
    defaultFailureTitle_ = Metadata().FailureTitle;
    defaultFailureMessage_ = Metadata().FailureMessage;
    subscriptions_.push_back(
        Enqueued().Subscribe([this](AbstractOperation* const&) { package_->SetTag(RowTag::InOperation); }));
    subscriptions_.push_back(
        StatusChanged().Subscribe([this](AbstractOperation* const&, const OperationStatus& status) {
            // A cancelled run raises neither the succeeded nor the failed event, so the tag set by
            // Enqueued is cleared through the status.
            if (status == OperationStatus::Canceled) {
                package_->SetTag(RowTag::None);
            }
        }));
    // An internal error raises this event too, so the row is also tagged when the run breaks
    // rather than fails.
    subscriptions_.push_back(
        OperationFailed().Subscribe([this](AbstractOperation* const&) { package_->SetTag(RowTag::OperationFailed); }));
}

void PackageOperation::HandleSuccess() {}

// The uninstall's own automatic retries change the row's overrides; they are put back once it
// succeeded, so that the install half starts from the overrides the update was planned with.
void PackageOperation::AttachReinstallStep(const InstallOptions& stepOptions) {
    auto step = std::make_shared<UninstallPackageOperation>(package_, stepOptions, false, nullptr);
    step->MarkAsReinstallStep();
    subscriptions_.push_back(step->OperationStarting().Subscribe([this](AbstractOperation* const&) {
        std::lock_guard lock(stateMutex_);
        // Only the first start is recorded. A retry of the step would otherwise save overrides
        // that the earlier attempt had already changed.
        if (!savedStepOverrides_) {
            savedStepOverrides_ = package_->Overrides();
        }
    }));
    subscriptions_.push_back(step->OperationSucceeded().Subscribe([this](AbstractOperation* const&) {
        std::lock_guard lock(stateMutex_);
        // The saved overrides are kept after use, so a later success of the step puts back the
        // same planned state.
        if (savedStepOverrides_) {
            package_->Overrides() = *savedStepOverrides_;
        }
    }));
    subscriptions_.push_back(
        step->OperationFailed().Subscribe([this](AbstractOperation* const&) { AdoptReinstallStepFailure(); }));
    reinstallStep_ = std::move(step);
}

// Callers look at this operation and not at its inner step, so the cause and its message are
// copied up. Other failures of the step leave both unchanged.
void PackageOperation::AdoptReinstallStepFailure() {
    if (reinstallStep_ && reinstallStep_->FailedBecauseApplicationRunning()) {
        failedBecauseApplicationRunning_.store(true);
        Metadata().FailureMessage = reinstallStep_->Metadata().FailureMessage;
    }
}

// In a reinstall the old version is already gone when the main command runs, so it must be an
// install. role_ itself stays Update, which keeps the update refusals in force.
PackageOperation::OperationType PackageOperation::CommandRole() const {
    return IsReinstall() ? OperationType::Install : role_;
}

// The order is fixed: the replaced operation, then the processes to kill, then the pre-command. A
// replaced operation, two process names and a command give four entries.
std::vector<AbstractOperation::InnerOperation> PackageOperation::GetPreInstallOps(
    const Interfaces::PackagePtr&, const InstallOptions& options, OperationType role,
    const std::shared_ptr<PackageOperation>& replaced) {
    std::vector<InnerOperation> operations;
    if (replaced) {
        // An install that follows an uninstall passes true for the last flag, so that a retry need
        // not uninstall again what is already gone.
        operations.push_back(Inner(replaced, true, role == OperationType::Install && IsUninstall(replaced)));
    }
    for (const auto& name : options.Get(InstallOptions::List::KillBeforeOperation)) {
        operations.push_back(Inner(std::make_shared<KillProcessOperation>(name, false), true));
    }
    if (HasCommands(role)) {
        if (const auto command = options.EffectiveCommand(role, true); !command.empty()) {
            // The abort flag of the role becomes the mustSucceed mark, so the options decide
            // whether a failing command stops the operation.
            operations.push_back(
                Inner(std::make_shared<PrePostOperation>(command), options.Get(AbortOnPreFailFlag(role))));
        }
    }
    return operations;
}

std::vector<AbstractOperation::InnerOperation> PackageOperation::GetPostInstallOps(
    const Interfaces::PackagePtr& package, const InstallOptions& options, OperationType role) {
    std::vector<InnerOperation> operations;
    if (HasCommands(role)) {
        if (const auto command = options.EffectiveCommand(role, false); !command.empty()) {
            // Not required to succeed: the package change is already done when this command runs.
            operations.push_back(Inner(std::make_shared<PrePostOperation>(command), false));
        }
    }
    if (role != OperationType::Update || !options.Get(InstallOptions::Flag::UninstallPreviousVersionsOnUpdate)) {
        return operations;
    }
    const auto capabilities = package->Manager()->Capabilities();
    const auto& optionScope = options.Get(InstallOptions::Text::InstallationScope);
    // The scope from the options counts only when the manager supports custom scopes and honours
    // them on uninstall; otherwise the package row's own scope is used. An empty result means
    // unknown and excludes no candidate.
    const std::string scope =
        capabilities.SupportsCustomScopes && capabilities.UninstallHonorsScope && !optionScope.empty()
            ? optionScope
            : package->Overrides().Scope.value_or("");
    const bool reinstall = ReinstallsOnUpdate(*package, options, role);
    // The rows are read while the operation is being constructed, so versions that appear later
    // are not considered. Without a loader the loop has nothing to visit.
    const auto installed = LoaderInstances::Current().Installed();
    for (const auto& candidate : installed ? installed->Packages() : Interfaces::PackageList{}) {
        if (!(candidate->Identity() == package->Identity() ||
              PackageIdentity::IsSamePackageFromAnySource(*candidate, *package))) {
            continue;
        }
        // The reinstall step already uninstalls this version; queuing it here would uninstall it
        // twice.
        if (reinstall && candidate->Version() == package->Version()) {
            continue;
        }
        const auto candidateScope = candidate->Overrides().Scope.value_or("");
        // Only two known and different scopes rule a row out: "user" against "machine" is skipped,
        // while an unknown scope on either side is kept.
        if (!candidateScope.empty() && !scope.empty() && candidateScope != scope) {
            continue;
        }
        // With 2.0 offered, rows at 1.0 and 1.5 go on to be uninstalled, while 2.0 and 2.1 stay.
        if (!IsSupersededBy(*candidate, *package)) {
            continue;
        }
        Logger::Info("Queuing " + candidate->Id() + " version " + candidate->Version() +
                         " for automatic uninstall after update...",
                     "getPostInstallOps");
        // Not required to succeed, so an old version that cannot be removed does not turn a
        // finished update into a failure.
        operations.push_back(
            Inner(std::make_shared<UninstallPackageOperation>(candidate, options.Copy(), false, nullptr), false));
    }
    return operations;
}

bool PackageOperation::SupportsUninstallBeforeUpdate(const Interfaces::IPackage& package) {
    const auto capabilities = package.Manager()->Capabilities();
    if (!capabilities.SupportsUninstall || !capabilities.CanUninstallBeforeUpdate) {
        return false;
    }
    // An unset scope compares unequal to "machine", so a manager with this need is refused when
    // the scope is unknown.
    return !capabilities.UninstallBeforeUpdateNeedsMachineScope || package.Overrides().Scope == "machine";
}

// Decides whether an update becomes an uninstall followed by an install, by option or because the
// package allows nothing else. An offered update is required in both cases. It is static because
// GetPostInstallOps calls it before the members exist.
bool PackageOperation::ReinstallsOnUpdate(const Interfaces::IPackage& package, const InstallOptions& options,
                                          OperationType role) {
    return role == OperationType::Update &&
           (options.Get(InstallOptions::Flag::UninstallBeforeUpdate) || package.IsReinstallOnly()) &&
           package.OffersUpdate() && SupportsUninstallBeforeUpdate(package);
}

std::optional<std::string> PackageOperation::GetBrokerInstallLocation(const Interfaces::IPackage& package,
                                                                      const InstallOptions& options,
                                                                      OperationType role) {
    if (role == OperationType::Update && WinGetOperationServices::Current().IsWinGetManager(*package.Manager())) {
        // The answer is final even when it holds no location: the custom location in the options
        // is then not consulted.
        return WinGetOperationServices::Current().GetEffectiveUpdateLocation(package, options);
    }
    if (role == OperationType::Install || role == OperationType::Update) {
        const auto& location = options.Get(InstallOptions::Text::CustomInstallLocation);
        // A location made only of blanks counts as none.
        if (!IsBlank(location)) {
            return location;
        }
    }
    return std::nullopt;
}

// Builds the options of the install half on a copy: first the location, then the manager's own
// overrides, then the version. The version comes last so that one set by the overrides is judged
// as well.
InstallOptions PackageOperation::PinReinstallVersion(const Interfaces::PackagePtr& package,
                                                     const InstallOptions& options) {
    auto copy = options.Copy();
    copy.Set(InstallOptions::Text::CustomInstallLocation,
             GetBrokerInstallLocation(*package, options, OperationType::Update).value_or(""));
    const auto& manager = *package->Manager();
    if (const auto helper = manager.OperationHelper()) {
        helper->ApplyOperationOverrides(package, copy, OperationType::Update);
    }
    const auto capabilities = manager.Capabilities();
    // A version already present is kept when the manager honours versions on update, in general or
    // for an explicit request. Otherwise it is replaced below.
    if (!copy.Version().empty() &&
        (capabilities.UpdateHonorsVersion ||
         (UpdateVersionPin::HasExplicitVersion(copy) && UpdateVersionPin::HonorsVersionOnUpdate(manager)))) {
        return copy;
    }
    // With 1.0 installed and 2.0 offered, the install half asks for 2.0 if the manager takes
    // custom versions. If not, the version is cleared so that no unsupported one is passed on.
    copy.Set(InstallOptions::Text::Version,
             package->OffersUpdate() && capabilities.SupportsCustomVersions ? package->NewVersion() : std::string());
    return copy;
}

// True only on firm evidence. Without a loader, a completed load or a successful last listing, a
// missing row proves nothing, and the answer false keeps the uninstall step in place.
bool PackageOperation::IsKnownToBeUninstalled(const Interfaces::PackagePtr& package) {
    const auto installed = LoaderInstances::Current().Installed();
    if (!installed || !installed->IsLoaded() || package->Manager()->LastInstalledListingFailed() ||
        !installed->GetEquivalentPackages(package.get()).empty()) {
        return false;
    }
    Logger::Info(package->Id() + " is no longer installed; the update will install it without uninstalling it first",
                 "IsKnownToBeUninstalled");
    return true;
}

std::vector<AbstractOperation::InnerOperation> PackageOperation::GetAttemptPreOperations() {
    if (!reinstallStep_) {
        return {};
    }
    // Set even when the step is left out below: the package is then absent, and CommandRole must
    // still choose the install command.
    isReinstall_.store(true);
    // A step that succeeded in an earlier attempt is not repeated, so a retry goes straight to the
    // install half.
    if (reinstallStep_->Status() == OperationStatus::Succeeded || IsKnownToBeUninstalled(package_)) {
        return {};
    }
    return {Inner(reinstallStep_, true)};
}

// Returns the first reason not to start, or nothing when the run may go on. The elevation test
// covers all roles; the tests after it concern updates only, and those below the SkipMajorUpdates
// test apply only with that option set.
std::optional<std::string> PackageOperation::RefusalBeforeStart() const {
    const auto& manager = *package_->Manager();
    const auto capabilities = manager.Capabilities();
    if (capabilities.RequestsElevationItself && Settings::Get(Settings::K::ProhibitElevation)) {
        return Translate("{0} asks for administrator rights on its own to finish this operation, and elevation is "
                         "prohibited in Lumapak's settings.",
                         manager.DisplayName());
    }
    if (role_ != OperationType::Update) {
        return std::nullopt;
    }
    const auto& name = package_->Name();
    const auto& newVersion = package_->NewVersion();
    // Asked only when the pin changed the options, since the offered version may have become
    // outdated after the updates list was read.
    if (updateVersionWasPinned_ && PackageLoader::PackageRowOperations::NewerVersionIsInstalled(*package_)) {
        return Translate("{0} was not updated to {1}: a newer version is already installed. Reload the updates list.",
                         name, newVersion);
    }
    if (!options_.Get(InstallOptions::Flag::SkipMajorUpdates)) {
        return std::nullopt;
    }
    // A version that was requested explicitly, not added by the pin, overrides the skipping of
    // major updates, provided that the manager really installs the requested version.
    if (!updateVersionWasPinned_ && UpdateVersionPin::HasExplicitVersion(options_) &&
        UpdateVersionPin::HonorsVersionOnUpdate(manager)) {
        return std::nullopt;
    }
    if (package_->IsUpdateMajor()) {
        return Translate("{0} was not updated to {1}: major updates are skipped for this package. Reload the updates "
                         "list to see an update within the installed major version, or turn off \"Skip major "
                         "updates\" to install it.",
                         name, newVersion);
    }
    // Without an offered version nobody can tell whether the update would be a major one, so it is
    // refused.
    if (!package_->OffersUpdate()) {
        return Translate("{0} was not updated: major updates are skipped for this package and the version to update "
                         "to is unknown. Update it from the updates list, or request a specific version.",
                         name);
    }
    // The row asks for an exact version, but the pin made no change at construction, so the
    // manager could end up installing another one.
    if (package_->Overrides().PinUpdate && !updateVersionWasPinned_) {
        return Translate("{0} was not updated to {1}: {2} cannot install that exact version right now. Reload the "
                         "updates list.",
                         name, newVersion, manager.DisplayName());
    }
    return std::nullopt;
}

// Runs the quick refusals first and then, if something would be uninstalled, blocks the calling
// thread until the reinstall check answers or times out. The returned task is already completed.
Runtime::Task<std::optional<std::string>> PackageOperation::RefusalBeforeStartAsync() {
    if (auto refusal = RefusalBeforeStart()) {
        return Runtime::FromResult(std::move(refusal));
    }
    // An update uninstalls through its reinstall step, an install through the operation it
    // replaced. Once that part has succeeded or the package is known to be gone, nothing is left
    // to protect and the check is skipped.
    const bool uninstallsFirst =
        role_ == OperationType::Update
            ? reinstallStep_ && reinstallStep_->Status() != OperationStatus::Succeeded &&
                  !IsKnownToBeUninstalled(package_)
            : precedingOperation_ && precedingOperation_->Status() != OperationStatus::Succeeded;
    if (!uninstallsFirst) {
        return Runtime::FromResult(std::optional<std::string>());
    }
    const auto check = GetReinstallCheck(package_, options_);
    const auto token = CancellationToken();
    std::optional<std::string> refusal;
    // No answer in time counts as a refusal, because going on could remove a package that cannot
    // be installed again.
    if (!check.WaitFor(ReinstallCheckTimeout, token)) {
        // Rounded up to whole seconds for the message: 1500 ms would read as 2, not 1.
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(ReinstallCheckTimeout).count();
        refusal = Translate("{0} was not uninstalled: checking that it could be installed again afterwards took "
                            "longer than {1} seconds. Try again later.",
                            package_->Name(), static_cast<std::int64_t>(seconds));
    } else {
        refusal = check.Get();
    }
    if (refusal) {
        // The lines written at the end of a failed run come from the metadata, so the reason has
        // to be stored there to be shown.
        Metadata().FailureMessage = *refusal;
    }
    return Runtime::FromResult(std::move(refusal));
}

// Requests with equal keys share one check. An input that can change the helper's answer must be
// part of the key, or one request would receive the result of another.
std::string PackageOperation::ReinstallCheckKey(const Interfaces::IPackage& package, const InstallOptions& options) {
    std::string parameters;
    for (const auto& parameter : options.Get(InstallOptions::List::CustomParameters_Install)) {
        parameters += (parameters.empty() ? "" : " ") + parameter;
    }
    const std::string parts[] = {
        package.Manager()->Name(),
        package.Source() ? package.Source()->Name() : std::string(),
        package.Id(),
        package.IsReinstallOnly() ? "True" : "False",
        package.Overrides().Scope.value_or(""),
        options.Version(),
        options.Get(InstallOptions::Text::InstallationScope),
        options.Get(InstallOptions::Text::Architecture),
        parameters,
    };
    std::string key = parts[0];
    for (std::size_t i = 1; i < std::size(parts); ++i) {
        // The separator keeps neighbouring parts apart: "ab" with "c" and "a" with "bc" give
        // different keys. Empty parts still get theirs, so the positions stay fixed.
        key += '\x1f';
        key += parts[i];
    }
    return key;
}

Runtime::Task<std::optional<std::string>> PackageOperation::GetReinstallCheck(const Interfaces::PackagePtr& package,
                                                                              const InstallOptions& options) {
    return PackageOperationTables::Current().SharedReinstallCheck(
        ReinstallCheckKey(*package, options), [package, options]() -> std::optional<std::string> {
            const auto helper = package->Manager()->OperationHelper();
            return helper ? helper->GetReinstallRefusal(package, options) : std::nullopt;
        });
}

} // namespace Lumapak::PackageEngine::Operations
