// Package runs: the checks before queueing, the run under both gates with its re-checks, and the
// history entry every queued run leaves.

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Managers/ManagerCapabilities.h"
#include "Lumapak/PackageEngine/Operations/PackageOperations.h"
#include "Lumapak/PackageEngine/Packages/InstallationIdentity.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "VKZ/UpdateManager/Core/ProfilePlanner.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace VKZ::UpdateManager::Core {

namespace Runtime = Lumapak::Core::Runtime;
namespace Operations = Lumapak::PackageEngine::Operations;
using Lumapak::Core::ArgumentError;
using Lumapak::Core::InvalidOperationError;
using Lumapak::Core::OperationCanceledError;
using Lumapak::Core::Logging::Logger;
using Lumapak::PackageEngine::Enums::LineType;
using Lumapak::PackageEngine::Packages::InstallationIdentity;
using TextKey = Lumapak::PackageEngine::Packages::InstallOptions::Text;

namespace {

// Appended to the final status, which the history entry then copies.
constexpr std::string_view RestartSuffix = " – Neustart erforderlich";

// These names are stored in the history and read back by ParseAction, which compares them
// case-sensitively; changing one here would make new entries unusable for a retry.
std::string ActionName(VkzWorkspace::OperationType action) {
    switch (action) {
    case VkzWorkspace::OperationType::Install: return "Install";
    case VkzWorkspace::OperationType::Update: return "Update";
    case VkzWorkspace::OperationType::Uninstall: return "Uninstall";
    default: return Lumapak::PackageEngine::Enums::ToString(action);
    }
}

// The operation gets its own type for each action, and an action outside the three is an argument
// error.
std::shared_ptr<Operations::PackageOperation> MakeOperation(const QueueItem::PackagePtr& package,
                                                            const VkzWorkspace::InstallOptions& options,
                                                            VkzWorkspace::OperationType action) {
    switch (action) {
    case VkzWorkspace::OperationType::Install:
        return std::make_shared<Operations::InstallPackageOperation>(package, options);
    case VkzWorkspace::OperationType::Update:
        return std::make_shared<Operations::UpdatePackageOperation>(package, options);
    case VkzWorkspace::OperationType::Uninstall:
        return std::make_shared<Operations::UninstallPackageOperation>(package, options);
    default: throw ArgumentError("Unbekannte Paketaktion. (Parameter 'action')");
    }
}

// Whether an installed package is the installation the run was planned on. A manager whose sources
// do not separate packages offers an update from any source for an installation of another one, so
// the update row's source is the offer's: compare such identities without it.
bool IsPlannedInstallation(const QueueItem::PackagePtr& planned, const QueueItem::PackagePtr& installed) {
    const auto& a = planned->Identity();
    const auto& b = installed->Identity();
    if (planned->Manager()->Capabilities().DistinguishesPackagesBySource) {
        return a == b;
    }
    // For example, an update offered by source A matches an installation recorded under source B
    // if manager, package id and context are equal.
    return InstallationIdentity(a.ManagerId(), std::string(), a.PackageId(), a.Context()) ==
           InstallationIdentity(b.ManagerId(), std::string(), b.PackageId(), b.Context());
}

// Returns a new list, because the inventory lists are shared with readers as const snapshots and
// must not be edited in place.
InventoryRows Without(const InventoryRows& rows, const std::string& policyKey) {
    InventoryRows kept;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(kept),
                 [&](const InventoryRow& row) { return row.PolicyKey() != policyKey; });
    return kept;
}

} // namespace

std::string VkzWorkspace::OperationLabel(OperationStatus status) {
    switch (status) {
    case OperationStatus::InQueue: return std::string(QueueItem::QueuedStatus);
    case OperationStatus::Running: return std::string(QueueItem::RunningStatus);
    case OperationStatus::Succeeded: return "Erfolgreich verifiziert";
    case OperationStatus::Canceled: return "Abgebrochen";
    case OperationStatus::Unconfirmed: return "Unbestätigt";
    // A status without its own label, not just a reported failure, reads as failed.
    default: return "Fehlgeschlagen";
    }
}

// Works in two phases. The first runs in the caller: it binds the version, checks the release
// rules and queues the item; an error there gives a failed task and leaves no history entry. The
// second is a tracked task that waits for both gates, repeats the checks, runs the operation and
// records the outcome.
VkzWorkspace::Task<HistoryEntry> VkzWorkspace::RunAsync(InventoryRow row, OperationType action,
                                                        std::optional<InstallOptions> options, bool automatic,
                                                        CancellationToken token) {
    QueueItemPtr item;
    try {
        token.ThrowIfCancellationRequested();
        // Bound before the checks, so policy, duplicate test and queue item all refer to the
        // version that will run.
        if (options) {
            row = ProfilePlanner::BindVersion(row, *options, action);
        }
        if (automatic && !PolicyFor(row).AutomaticUpdates) {
            throw InvalidOperationError("Die automatische Freigabe für dieses Paket wurde zurückgenommen.");
        }
        if (action == OperationType::Update && !IsAllowed(row)) {
            throw InvalidOperationError(
                "Das Update ist gesperrt, mehrdeutig oder stammt aus einer fehlgeschlagenen Prüfung.");
        }
        item = std::make_shared<QueueItem>(row.Package(), row.Environment(), action);
        {
            // The shutdown test, the duplicate test and the insertion share one lock, so two
            // simultaneous calls for the same target cannot both pass.
            const auto list = LockList();
            if (selfUpdatePending_) {
                throw InvalidOperationError("VKZ wird für sein Eigenupdate beendet. Keine neue Paketaktion gestartet.");
            }
            // Only queued or running items count. A second update of the same identity is refused
            // while the first runs, but accepted once it has finished, and an uninstall of it is
            // not a duplicate.
            const bool duplicate = std::any_of(queue_.begin(), queue_.end(), [&](const QueueItemPtr& queued) {
                return queued->Action() == action && queued->Package()->Identity() == row.Package()->Identity() &&
                       queued->IsQueuedOrRunning();
            });
            if (duplicate) {
                throw InvalidOperationError("Dieses konkrete Ziel befindet sich bereits in der Warteschlange.");
            }
            queue_.push_back(item);
        }
    } catch (...) {
        // Callers see every refusal through the task, so they handle early and late errors in the
        // same way.
        return Runtime::FromException<HistoryEntry>(std::current_exception());
    }
    // Comes after the block above, because RaiseChanged refuses to run under the list lock.
    RaiseChanged();

    return RunTracked([this, row = std::move(row), action, options = std::move(options), automatic, token,
                       item]() mutable {
        // Declared outside the try, so the gates stay held after a failure until the history has
        // been saved.
        BothGates gates;
        // Kept outside the try as well, so the history can record the options even if the run
        // fails.
        std::optional<InstallOptions> used = options;
        try {
            // Same order as TakeBothGates; reversing it could deadlock with a task that holds one
            // gate and waits for the other.
            gates.Operation = TakeOperationGate(token);
            gates.Scan = TakeScanGate(token);
            // The item can be cancelled while it waits, separately from the token.
            if (item->CancelRequested()) {
                throw OperationCanceledError("Die Aktion wurde abgebrochen.");
            }
            const auto& package = row.Package();
            {
                // Managers are compared by pointer. InitializeAsync may have rebuilt the set
                // during the wait, and then even a manager with the same id is a different object
                // and the plan is refused.
                const auto list = LockList();
                const bool listed = std::any_of(managers_.begin(), managers_.end(), [&](const ManagerEntry& entry) {
                    return entry.Manager == package->Manager();
                });
                if (!listed) {
                    throw InvalidOperationError(
                        "Die ausgewählte Umgebung wurde inzwischen geändert. Bitte die Aktion neu planen.");
                }
            }
            // The user may have changed policies while the run waited, so the checks made before
            // queueing are repeated under the gates.
            if (automatic && !PolicyFor(row).AutomaticUpdates) {
                throw InvalidOperationError("Die automatische Freigabe wurde während der Wartezeit zurückgenommen.");
            }
            if (action == OperationType::Update && !IsAllowed(row)) {
                throw InvalidOperationError("Die Freigabe dieses Updates wurde während der Wartezeit geändert.");
            }
            // An install has no existing installation to confirm. For the others, a run planned on
            // 1.0 is refused if 1.1 is installed by now.
            if (action != OperationType::Install) {
                const auto installed = Installed();
                const bool present = std::any_of(installed->begin(), installed->end(), [&](const InventoryRow& other) {
                    return IsPlannedInstallation(package, other.Package()) &&
                           other.Package()->Version() == package->Version();
                });
                if (!present) {
                    throw InvalidOperationError(
                        "Die ausgewählte Installation hat sich seit der Planung geändert. Bitte erneut prüfen.");
                }
            }
            // Without options from the caller, the package's own are loaded; a package of another
            // type gets the defaults.
            if (!used) {
                const auto concrete = std::dynamic_pointer_cast<Lumapak::PackageEngine::Packages::Package>(package);
                used = concrete ? concrete->GetInstallOptions().Get() : InstallOptions();
            }
            ProfilePlanner::ValidateOptions(row, *used, action);
            elevation_->DetectElevationAsync().Get();
            // Detecting elevation can take time, so cancellation is tested once more before the
            // operation is created.
            token.ThrowIfCancellationRequested();

            const auto operation = MakeOperation(package, *used, action);
            // Locals are destroyed in reverse order, so the subscriptions and the cancel
            // registration end before Dispose runs. Keep this declared above them.
            struct Disposal {
                std::shared_ptr<Operations::PackageOperation> operation;
                ~Disposal() { operation->Dispose(); }
            } disposal{operation};
            const auto registration = token.Register([operation] { operation->Cancel(); });
            item->AttachOperation(operation);
            const auto statusSubscription = operation->StatusChanged().Subscribe(
                [this, item](Operations::AbstractOperation*, OperationStatus status) {
                    item->SetStatus(OperationLabel(status));
                    RaiseChanged();
                });
            const auto lineSubscription = operation->LogLineAdded().Subscribe(
                [this, item](Operations::AbstractOperation*, const std::string& line, LineType) {
                    // Redacted before the line reaches the item, so neither the detail nor the log
                    // ever holds the raw text.
                    auto redacted = Logger::Redact(line);
                    item->SetDetail(redacted);
                    item->AppendLogLine(std::move(redacted));
                    RaiseChanged();
                });
            // Blocks until the operation ends; the gates stay held for that whole time.
            operation->MainThread().Get();

            // Replaces the last status event with the final one, for example "Erfolgreich
            // verifiziert – Neustart erforderlich".
            auto status = OperationLabel(operation->Status());
            item->SetRestartRequired(operation->RequiresRestart());
            if (item->RestartRequired()) {
                status += RestartSuffix;
            }
            item->SetStatus(std::move(status));
            {
                // Runs whatever status the operation ended with, because the listed versions may
                // no longer hold. A run that threw earlier skips this and leaves the lists as they
                // are.
                const auto list = LockList();
                installed_ = MakeInventory(Without(*installed_, row.PolicyKey()));
                updates_ = MakeInventory(Without(*updates_, row.PolicyKey()));
            }
        } catch (const OperationCanceledError&) {
            // Cancelling is an expected outcome, so it sets the status without an error line in
            // the log.
            item->SetStatus("Abgebrochen");
        } catch (...) {
            item->SetStatus("Fehlgeschlagen");
            item->AppendFinalLogLine(Logger::Redact(Lumapak::Core::DescribeException(std::current_exception())));
        }

        // Kept until the gates are free and listeners have been told, then rethrown.
        std::exception_ptr recordFailure;
        HistoryEntry entry;
        try {
            const auto& package = row.Package();
            const auto& identity = package->Identity();
            entry.Id = item->Id();
            entry.Time = LocalNow();
            entry.Identity = row.PolicyKey();
            entry.PackageId = package->Id();
            entry.ManagerId = package->Manager()->Id();
            entry.Operation = ActionName(action);
            entry.InstalledVersion = package->Version();
            entry.TargetVersion = package->NewVersion();
            entry.Status = item->Status();
            entry.Log = Logger::Redact(item->JoinedLog());
            // Stores what ResolveRetryAsync and RetryOptions need to find the target again. If the
            // run stopped before its options were known, version and architecture stay empty.
            entry.Target =
                HistoryTarget{identity.Source(), identity.Context(), used ? used->Get(TextKey::Version) : std::string(),
                              used ? used->Get(TextKey::Architecture) : std::string()};
            // The state lock is a temporary that ends with this statement. It must be gone before
            // the wait on the save, which locks the state from its own task.
            LockState()->AppendHistory(entry);
            SaveStateAsync().Get();
        } catch (...) {
            recordFailure = std::current_exception();
        }
        // Released only after the save, so the next run starts once this one is recorded, and
        // before listeners are called.
        gates.Release();
        RaiseChanged();
        if (recordFailure) {
            // The task then fails even if the package operation succeeded, because its history
            // entry could not be stored.
            std::rethrow_exception(recordFailure);
        }
        return entry;
    });
}

} // namespace VKZ::UpdateManager::Core
