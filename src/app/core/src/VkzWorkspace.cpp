/*
 * Holds the workspace's shared lists and the gates that keep long operations apart. The accessors
 * return copies or shared snapshots taken under the list or state lock, so callers work on them
 * without holding a lock. Gate holders receive a GateHold, which carries both the taken slot and
 * its place in the lock order and gives both back on Release. Code that needs both gates takes the
 * operation gate before the scan gate. Change events may be raised only by a thread that holds no
 * workspace lock.
 */
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/Clock.h"

#include <utility>

namespace VKZ::UpdateManager::Core {

namespace Runtime = Lumapak::Core::Runtime;
using Lumapak::Core::Text::DateTimeOffset;

// Clearing the source's gate_ leaves one owner per slot; otherwise both holds would give the same
// slot back.
VkzWorkspace::GateHold::GateHold(GateHold&& other) noexcept
    : order_(std::move(other.order_)), gate_(std::exchange(other.gate_, nullptr)) {}

VkzWorkspace::GateHold& VkzWorkspace::GateHold::operator=(GateHold&& other) noexcept {
    if (this != &other) {
        // The slot already held goes back first, since overwriting gate_ would lose it for good.
        Release();
        order_ = std::move(other.order_);
        gate_ = std::exchange(other.gate_, nullptr);
    }
    return *this;
}

void VkzWorkspace::GateHold::Release() noexcept {
    // gate_ is cleared before the slot is returned, so a second Release returns nothing twice.
    if (auto* gate = std::exchange(gate_, nullptr)) {
        // A slot this hold took is always there to give back.
        try {
            gate->Release();
        } catch (...) {
        }
    }
    order_.Release();
}

// Loading reads through store_, so store_ must be declared before state_, and a load failure makes
// construction fail. Both inventories start as empty lists, not null, so readers can dereference
// them at once.
VkzWorkspace::VkzWorkspace(const std::filesystem::path& folder)
    : store_(folder), state_(std::make_shared<WorkspaceStateMonitor>(store_.Load())), createdAt_(LocalNow()),
      installed_(MakeInventory({})), updates_(MakeInventory({})) {}

// Tracked tasks capture this, so they must end before the members go.
VkzWorkspace::~VkzWorkspace() { work_.WaitForAll(); }

bool VkzWorkspace::SelfUpdatePending() const {
    const auto lock = LockList();
    return selfUpdatePending_;
}

std::vector<ManagerState> VkzWorkspace::Managers() const {
    const auto lock = LockList();
    return managerStates_;
}

VkzWorkspace::InventoryList VkzWorkspace::Installed() const {
    const auto lock = LockList();
    return installed_;
}

VkzWorkspace::InventoryList VkzWorkspace::Updates() const {
    const auto lock = LockList();
    return updates_;
}

std::vector<QueueItemPtr> VkzWorkspace::Queue() const {
    const auto lock = LockList();
    return queue_;
}

std::vector<HistoryEntry> VkzWorkspace::History() const {
    const auto state = LockState();
    return state->History;
}

namespace {

// Takes one gate for the hold's rank: waits without limit (timeout absent) or at most `timeout`.
bool TakeGate(Runtime::Gate& gate, const std::optional<std::chrono::nanoseconds>& timeout,
              const Runtime::CancellationToken& token) {
    if (!timeout) {
        gate.Take(token);
        return true;
    }
    return gate.TakeFor(*timeout, token);
}

} // namespace

VkzWorkspace::GateHold VkzWorkspace::TakeOperationGate(const CancellationToken& token) {
    // Declared before the wait, so if a cancelled wait throws, the order entry unwinds with the
    // scope and no hold is made.
    LockOrder::Hold order(LockRank::OperationGate);
    TakeGate(operationGate_, std::nullopt, token);
    return GateHold(operationGate_, std::move(order));
}

VkzWorkspace::GateHold VkzWorkspace::TakeScanGate(const CancellationToken& token) {
    LockOrder::Hold order(LockRank::ScanGate);
    TakeGate(scanGate_, std::nullopt, token);
    return GateHold(scanGate_, std::move(order));
}

VkzWorkspace::GateHold VkzWorkspace::TakeOperationGateFor(std::chrono::nanoseconds timeout,
                                                          const CancellationToken& token) {
    LockOrder::Hold order(LockRank::OperationGate);
    if (!TakeGate(operationGate_, timeout, token)) {
        // On timeout the caller gets an empty hold, which owns no gate; callers must test for it
        // before they go on.
        return {};
    }
    return GateHold(operationGate_, std::move(order));
}

VkzWorkspace::GateHold VkzWorkspace::TakeScanGateFor(std::chrono::nanoseconds timeout, const CancellationToken& token) {
    LockOrder::Hold order(LockRank::ScanGate);
    if (!TakeGate(scanGate_, timeout, token)) {
        return {};
    }
    return GateHold(scanGate_, std::move(order));
}

VkzWorkspace::BothGates VkzWorkspace::TakeBothGates(const CancellationToken& token) {
    BothGates gates;
    gates.Operation = TakeOperationGate(token);
    gates.Scan = TakeScanGate(token);
    return gates;
}

void VkzWorkspace::RaiseChanged() const {
    // A handler may call accessors such as Queue() or History(), which take the locks themselves,
    // so raising under a lock is refused instead of risking a deadlock.
    if (LockOrder::HoldsAnyLock()) {
        throw Lumapak::Core::BugError("Changed is raised while this thread holds a workspace lock.");
    }
    changed_.Raise();
}

void VkzWorkspace::RaiseUpdatesFound(std::int32_t count) const {
    if (LockOrder::HoldsAnyLock()) {
        throw Lumapak::Core::BugError("UpdatesFound is raised while this thread holds a workspace lock.");
    }
    updatesFound_.Raise(count);
}

void VkzWorkspace::ReplaceInventory(InventoryRows installed, InventoryRows updates) {
    // Both lists are built before the lock is taken, so a failed allocation leaves the current
    // pair untouched.
    auto newInstalled = MakeInventory(std::move(installed));
    auto newUpdates = MakeInventory(std::move(updates));
    const auto lock = LockList();
    // The old arrays leave with the locals, after the lock.
    std::swap(installed_, newInstalled);
    std::swap(updates_, newUpdates);
}

VkzWorkspace::InventoryList VkzWorkspace::MakeInventory(InventoryRows rows) {
    return std::make_shared<const InventoryRows>(std::move(rows));
}

DateTimeOffset VkzWorkspace::LocalNow() {
    const auto& clock = Runtime::Clock::Current();
    const auto utc = clock.UtcNow();
    const auto local = clock.LocalNow();
    // The two clock readings are taken at slightly different moments, so their difference is
    // rounded to whole minutes. With 10:00:00.000 UTC and 12:00:00.003 local, the result is an
    // offset of exactly 120 minutes.
    const auto offset = std::chrono::round<std::chrono::minutes>(local.time_since_epoch() - utc.time_since_epoch());
    return DateTimeOffset(std::chrono::time_point_cast<Lumapak::Core::Text::Ticks>(utc), offset);
}

} // namespace VKZ::UpdateManager::Core
