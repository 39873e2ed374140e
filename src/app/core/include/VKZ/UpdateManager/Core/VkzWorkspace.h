#pragma once
// The application core's one owner of everything the user sees about packages: the workspace
// state and its store, the manager instances with their environment labels and states, the
// inventory of the last scan and the queue of package actions since the program started. All work
// that touches the managers is serialised through two one-slot gates; observers hear of every
// change through two events.
//
// Lock order, for every thread: operation gate, then scan gate, then the `State` monitor, then the
// list lock; whoever takes both gates releases the scan gate first. A take against this order
// raises BugError (LockOrder.h) instead of risking a deadlock. No lock is held across a wait on
// another task, and the events are raised with neither the monitor nor the list lock held.
//
// The operations are defined one Part of the design per source file: WorkspaceInitialize.cpp,
// WorkspaceScan.cpp, WorkspacePolicies.cpp, WorkspaceRuns.cpp, WorkspaceRetries.cpp,
// WorkspaceSchedule.cpp, WorkspaceSearch.cpp, WorkspaceSelfUpdate.cpp.
//
// The workspace must outlive every task it started.

#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Runtime/Event.h"
#include "Lumapak/Core/Runtime/Gate.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/Runtime/WorkScope.h"
#include "Lumapak/Core/Text/DateTimeOffset.h"
#include "Lumapak/PackageEngine/Enums.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "VKZ/UpdateManager/Core/ElevationDetection.h"
#include "VKZ/UpdateManager/Core/InventoryRow.h"
#include "VKZ/UpdateManager/Core/LockOrder.h"
#include "VKZ/UpdateManager/Core/ManagerState.h"
#include "VKZ/UpdateManager/Core/QueueItem.h"
#include "VKZ/UpdateManager/Core/RetryPlan.h"
#include "VKZ/UpdateManager/Core/StateStore.h"
#include "VKZ/UpdateManager/Core/WorkspaceState.h"
#include "VKZ/UpdateManager/Core/WorkspaceStateMonitor.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace VKZ::UpdateManager::Trust {
struct GsudoUpdateOffer;
}

namespace VKZ::UpdateManager::Core {

using Trust::GsudoUpdateOffer;

class VkzWorkspace {
public:
    using CancellationToken = Lumapak::Core::Runtime::CancellationToken;
    using OperationType = Lumapak::PackageEngine::Enums::OperationType;
    using OperationStatus = Lumapak::PackageEngine::Enums::OperationStatus;
    using InstallOptions = Lumapak::PackageEngine::Packages::InstallOptions;
    using ManagerPtr = std::shared_ptr<Lumapak::PackageEngine::Interfaces::IPackageManager>;
    template <class T> using Task = Lumapak::Core::Runtime::Task<T>;
    // An inventory array; replaced whole, never changed in place, so a reader may keep it.
    using InventoryList = std::shared_ptr<const InventoryRows>;

    // Creates the gates, the list lock, CreatedAt (the clock's current local time), the empty
    // collections and the store of the folder, then loads the state. A failure of the load (a
    // corrupt file, another schema version, an unreadable file) propagates: no workspace exists.
    explicit VkzWorkspace(const std::filesystem::path& folder);
    VkzWorkspace(const VkzWorkspace&) = delete;
    VkzWorkspace& operator=(const VkzWorkspace&) = delete;
    // Waits until every task this workspace started has ended; the caller cancels what should not
    // run to its end first.
    ~VkzWorkspace();
    // Waits at most `limit` for every task this workspace started to end; false when one still runs.
    bool WaitForTasksFor(std::chrono::milliseconds limit) const { return work_.WaitForAllFor(limit); }

    // ---- Fields ----

    // The clock's current local time (its instant and the local offset the clock reports).
    static Lumapak::Core::Text::DateTimeOffset LocalNow();

    StateStore& Store() noexcept { return store_; }
    // The loaded state and the monitor of every read and write of it.
    const std::shared_ptr<WorkspaceStateMonitor>& State() const noexcept { return state_; }
    // Saves the state through the store.
    Task<void> SaveStateAsync() { return store_.SaveAsync(state_); }
    // Local date, time and offset at construction.
    const Lumapak::Core::Text::DateTimeOffset& CreatedAt() const noexcept { return createdAt_; }
    // A self-update was launched (or is being launched); read under the list lock.
    bool SelfUpdatePending() const;
    // The last initialisation was given a manager filter.
    bool IsFiltered() const noexcept { return isFiltered_.load(); }
    // A scan holds the scan gate.
    bool IsScanning() const noexcept { return isScanning_.load(); }

    // ---- Snapshots and events ----

    // A copy of the manager states, taken under the list lock; empty before initialisation.
    std::vector<ManagerState> Managers() const;
    // The current installed rows, read under the list lock; never null.
    InventoryList Installed() const;
    // The current update rows, read under the list lock; never null.
    InventoryList Updates() const;
    // A copy of the queue, taken under the list lock; the items themselves are live.
    std::vector<QueueItemPtr> Queue() const;
    // A copy of the state's history, taken under the `State` monitor.
    std::vector<HistoryEntry> History() const;

    // Raised with no workspace lock held, on the thread that made the change (any thread).
    Lumapak::Core::Runtime::Event<>& Changed() noexcept { return changed_; }
    // Raised at the end of every completed scan with the number of allowed update rows.
    Lumapak::Core::Runtime::Event<std::int32_t>& UpdatesFound() noexcept { return updatesFound_; }

    // ---- Manager set and initialisation ----

    // Builds the manager list (filtered to the manager of that Id when given), creates the engine's
    // package loaders over it and detects each manager in turn, holding both gates throughout.
    Task<void> InitializeAsync(std::optional<std::string> managerFilter = std::nullopt);

    // ---- Scan ----

    // Lists installed packages and updates of every ready manager (or the filtered one) and
    // publishes the new arrays; without `wait` it does nothing when the scan gate is taken.
    Task<void> ScanAsync(CancellationToken token, bool wait, std::optional<std::string> managerFilter = std::nullopt);

    // ---- Policies and source choice ----

    // A copy of the row's stored policy; stores a default one first when none exists.
    PackagePolicy PolicyFor(const InventoryRow& row);
    // Whether the update row may be applied: chosen source for an ambiguous row, not excluded, the
    // offered version not skipped, not a held major update, its manager's last check not failed.
    bool IsAllowed(const InventoryRow& row);
    // Stores the row's source as the preferred one of its installation; raises Changed.
    void ChooseSource(const InventoryRow& row);
    // Applies the change to the row's stored policy under the `State` monitor; raises Changed. An
    // error of the change propagates after the monitor is released, and Changed is not raised.
    void ChangePolicy(const InventoryRow& row, const std::function<void(PackagePolicy&)>& change);

    // ---- Package runs ----

    // Queues and runs one install, update or uninstall while holding both gates and records it in
    // the history (saved); refusals before queueing are raised, later failures are recorded.
    Task<HistoryEntry> RunAsync(InventoryRow row, OperationType action, std::optional<InstallOptions> options,
                                bool automatic, CancellationToken token = {});
    // The German label of an operation status ("Vorgemerkt", "Läuft", ...; "Fehlgeschlagen" for
    // any unknown value).
    static std::string OperationLabel(OperationStatus status);
    // The detection a run asks for the elevation tool just before its operation starts (the
    // trust services' detection unless replaced). Set before any run starts.
    void SetElevationDetection(std::shared_ptr<IElevationDetection> detection) { elevation_ = std::move(detection); }

    // ---- Retries ----

    // The one current row that matches the history entry's recorded target exactly.
    Task<InventoryRow> ResolveRetryAsync(HistoryEntry entry);
    // The resolved row, the action and the rebuilt options of a retry, with the recorded version
    // checked as still installable.
    Task<RetryPlan> PlanRetryAsync(HistoryEntry entry, CancellationToken token = {});
    // The options of the retry, rebuilt from the entry's recorded target for the row and action;
    // needs no workspace (the planning self-check calls it alone).
    static InstallOptions RetryOptions(const HistoryEntry& entry, const InventoryRow& row, OperationType action);

    // ---- Schedule tick and automatic updates ----

    // The interval check (a scan, then the automatic updates when the state asks for them) and the
    // daily automatic run, each when due at `current` (local time). A tick never overlaps another:
    // while one runs, a new one does nothing, logs that, and completes with false at once; the one
    // that ran completes with true. Missed ticks coalesce: a tick runs at most one interval check and
    // one daily run however many intervals or dates have passed, and a skipped tick leaves no
    // backlog. A refusal of a run before queueing ends the tick with that error.
    Task<bool> TickAsync(Lumapak::Core::Text::DateTimeOffset current);
    // Runs every allowed update whose policy allows automatic updates, one after another, then scans
    // again when there was one. A refusal of a run before queueing ends it with that error.
    Task<void> UpdateAutomaticallyAllowedAsync();

    // ---- Search and versions ----

    // Up to 100 hits per ready manager (or the filtered one), holding the scan gate; an empty or
    // blank query gives an empty list at once. A manager whose search fails ends the call with its
    // failure (see SearchEachAsync).
    Task<std::vector<InventoryRow>> SearchAsync(std::string query, std::optional<std::string> managerFilter,
                                                CancellationToken token = {});

    // What SearchEachAsync found, and the managers whose search failed.
    struct SearchOutcome {
        std::vector<InventoryRow> Rows;
        // Each failed manager as it is to be shown: its entry with the status "Suche fehlgeschlagen"
        // and the redacted reason, in list order.
        std::vector<ManagerState> Failed;
        // The first failure itself; null when none failed.
        std::exception_ptr FirstFailure;
    };
    // As SearchAsync, but a manager whose search fails (it raises, or reports its listing incomplete:
    // "Die Paketsuche konnte nicht vollständig ausgeführt werden.") adds no rows and is named among
    // the failed ones, while the other managers' rows stay. A cancellation ends the call as cancelled
    // and ends the running search with it.
    Task<SearchOutcome> SearchEachAsync(std::string query, std::optional<std::string> managerFilter,
                                        CancellationToken token = {});
    // The installable versions of the row's package, holding the scan gate.
    Task<std::vector<std::string>> GetVersionsAsync(InventoryRow row, CancellationToken token = {});

    // ---- Self-update and gsudo gating ----

    // Refuses while a run, a scan or another self-update is active; otherwise marks the self-update
    // pending and runs the launch, clearing the mark again when the launch fails.
    Task<void> BeginSelfUpdateAsync(std::function<Task<void>()> launch);
    // Waits for the operation gate, refuses while a self-update is launched, installs the offered
    // elevation tool copy (the installer checks the offer is still current) and detects the
    // elevation tool again; raises Changed after success. A scan may run meanwhile.
    Task<void> UpdateGsudoAsync(const GsudoUpdateOffer& offer, CancellationToken token = {});
    // What installs an offered elevation tool copy (GsudoUpdates::InstallAsync unless replaced).
    // Set before any install starts.
    using GsudoInstaller = std::function<Task<void>(const GsudoUpdateOffer&, CancellationToken)>;
    void SetGsudoInstaller(GsudoInstaller installer) { gsudoInstaller_ = std::move(installer); }

    // ---- For the operations' definitions and tests ----

    // One slot of one of the two gates, checked against the lock order; released when destroyed.
    // Must be released on the thread that took it.
    class GateHold {
    public:
        GateHold() = default;
        GateHold(GateHold&& other) noexcept;
        GateHold& operator=(GateHold&& other) noexcept;
        GateHold(const GateHold&) = delete;
        GateHold& operator=(const GateHold&) = delete;
        ~GateHold() { Release(); }

        // Gives the slot back early; later calls do nothing.
        void Release() noexcept;
        explicit operator bool() const noexcept { return gate_ != nullptr; }

    private:
        friend class VkzWorkspace;
        GateHold(Lumapak::Core::Runtime::Gate& gate, LockOrder::Hold order) noexcept
            : order_(std::move(order)), gate_(&gate) {}
        LockOrder::Hold order_;
        Lumapak::Core::Runtime::Gate* gate_ = nullptr;
    };

    // Both gates, taken operation gate first; destroyed (or released) scan gate first.
    struct BothGates {
        GateHold Operation;
        GateHold Scan;
        void Release() noexcept {
            Scan.Release();
            Operation.Release();
        }
    };

protected:
    // One manager instance of the manager list with its environment label.
    struct ManagerEntry {
        ManagerPtr Manager;
        std::string Environment;
    };

    // The list lock, checked against the lock order, for as long as this object lives.
    class ListAccess {
    public:
        ListAccess(ListAccess&&) noexcept = default;

    private:
        friend class VkzWorkspace;
        explicit ListAccess(std::mutex& mutex) : order_(LockRank::ListLock), lock_(mutex) {}
        LockOrder::Hold order_;
        std::unique_lock<std::mutex> lock_;
    };

    // Waits (with the token; OperationCanceledError when it fires) for a gate. Raises BugError,
    // taking nothing, when the lock order forbids it.
    GateHold TakeOperationGate(const CancellationToken& token = {});
    GateHold TakeScanGate(const CancellationToken& token = {});
    // Waits at most `timeout` (zero: not at all); an empty hold when the gate stayed taken.
    GateHold TakeOperationGateFor(std::chrono::nanoseconds timeout, const CancellationToken& token = {});
    GateHold TakeScanGateFor(std::chrono::nanoseconds timeout, const CancellationToken& token = {});
    // The operation gate, then the scan gate, each waited for without time-out. When the second wait
    // fails, the first gate is released before the error leaves.
    BothGates TakeBothGates(const CancellationToken& token = {});

    // The `State` monitor; raises BugError when this thread holds it or the list lock.
    WorkspaceStateMonitor::Access LockState() const { return state_->Lock(); }
    // The list lock; raises BugError when this thread holds it already.
    ListAccess LockList() const { return ListAccess(listMutex_); }

    // Raise the events; BugError (nothing raised) when this thread holds the monitor or the list lock.
    void RaiseChanged() const;
    void RaiseUpdatesFound(std::int32_t count) const;

    // Publishes new inventory arrays under the list lock.
    void ReplaceInventory(InventoryRows installed, InventoryRows updates);
    static InventoryList MakeInventory(InventoryRows rows);

    // Runs the work on the pool as Runtime::Run does, counted in work_ so that the destructor waits
    // for it: every task that reaches this workspace starts here.
    template <class F> auto RunTracked(F&& work) {
        return Lumapak::Core::Runtime::Run(
            [held = work_.Enter(), work = std::forward<F>(work)]() mutable { return work(); });
    }

    // PolicyFor and IsAllowed for a caller that already holds the `State` monitor (`state` is what it
    // holds). The reference stays valid only while the monitor is held and no policy is added.
    static PackagePolicy& PolicyForLocked(WorkspaceState& state, const InventoryRow& row);
    bool IsAllowedLocked(WorkspaceState& state, const InventoryRow& row) const;
    // The update rows that are allowed and whose policy allows automatic updates, for a caller that
    // holds the `State` monitor (the list lock is taken inside it).
    InventoryRows AutomaticUpdateRowsLocked(WorkspaceState& state) const;
    // Updates each row in turn (automatic, saved options, no cancellation), then scans without
    // waiting when there was a row. A refusal before queueing leaves at once with its error.
    void RunAutomaticUpdates(const InventoryRows& rows);

    // The pool work this workspace started; the destructor waits for it, as that work reaches the
    // workspace to its end (gates, lists, state).
    Lumapak::Core::Runtime::WorkScope work_;

    // The workspace's data, for the operations' definitions (and test subclasses that stage a state).
    StateStore store_;
    std::shared_ptr<WorkspaceStateMonitor> state_;
    Lumapak::Core::Runtime::Gate scanGate_{1};
    Lumapak::Core::Runtime::Gate operationGate_{1};
    const Lumapak::Core::Text::DateTimeOffset createdAt_;

    // Guards managers_, managerStates_, installed_, updates_, queue_ and selfUpdatePending_.
    mutable std::mutex listMutex_;
    std::vector<ManagerEntry> managers_;
    // One per entry of managers_, at the same index.
    std::vector<ManagerState> managerStates_;
    InventoryList installed_;
    InventoryList updates_;
    std::vector<QueueItemPtr> queue_;
    bool selfUpdatePending_ = false;

    // Written by the initialisation holding both gates.
    std::atomic<bool> isFiltered_{false};
    // Written only by the scan holding the scan gate.
    std::atomic<bool> isScanning_{false};
    // Set while a schedule tick runs.
    std::atomic<bool> ticking_{false};

    std::shared_ptr<IElevationDetection> elevation_ = std::make_shared<TrustedElevationDetection>();
    GsudoInstaller gsudoInstaller_;

    Lumapak::Core::Runtime::Event<> changed_;
    Lumapak::Core::Runtime::Event<std::int32_t> updatesFound_;
};

} // namespace VKZ::UpdateManager::Core
