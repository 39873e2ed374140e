/*
 * Holds two tables that package operations share: a gate for each manager name and the reinstall
 * checks still running, by key. One mutex guards both and is held for table access alone, not
 * while a check runs. SharedReinstallCheck enters a task, starts the work and removes the entry
 * once the work ends. Current returns the override if one is set, otherwise the instance of the
 * process.
 */
#include "Lumapak/PackageEngine/Operations/PackageOperationTables.h"

#include <exception>
#include <utility>

namespace Lumapak::PackageEngine::Operations {

namespace Runtime = Core::Runtime;

namespace {

Runtime::OverrideSlot<PackageOperationTables>& OverrideSlot() {
    static Runtime::OverrideSlot<PackageOperationTables> slot;
    return slot;
}

} // namespace

Runtime::Gate& PackageOperationTables::ManagerGate(std::string_view managerName) {
    std::lock_guard lock(lock_);
    auto found = gates_.find(managerName);
    if (found == gates_.end()) {
        // The gate is created with a count of 1 on first use. It lives behind a unique_ptr, so the
        // returned reference stays valid when the table grows later.
        found = gates_.emplace(std::string(managerName), std::make_unique<Runtime::Gate>(1)).first;
    }
    return *found->second;
}

PackageOperationTables::ReinstallCheck PackageOperationTables::SharedReinstallCheck(
    const std::string& key, std::function<std::optional<std::string>()> check) {
    auto source = std::make_shared<Runtime::TaskCompletionSource<std::optional<std::string>>>();
    {
        std::lock_guard lock(lock_);
        // A caller that arrives while a check with this key is running gets that check's task, and
        // its own function is not run.
        if (const auto found = checks_.find(key); found != checks_.end()) {
            return found->second;
        }
        // In the table before the work starts, so a quick check cannot leave before it arrived.
        checks_.emplace(key, source->GetTask());
    }
    // Started outside the lock, because the continuation runs synchronously and takes lock_
    // itself.
    auto work = Runtime::Run([check = std::move(check)] { return check(); });
    work.Then(
        [this, key, source](const ReinstallCheck& done) {
            {
                std::lock_guard lock(lock_);
                // Removed before the task completes, so a caller that reacts to the result and
                // asks again starts a new check instead of getting the finished one.
                checks_.erase(key);
            }
            if (done.IsCanceled()) {
                source->TrySetCanceled(done.Error());
            } else if (const auto error = done.Error()) {
                source->TrySetException(error);
            } else {
                source->TrySetResult(done.Get());
            }
        },
        Runtime::TaskContinuation::Synchronous);
    return source->GetTask();
}

std::size_t PackageOperationTables::PendingReinstallChecks() const {
    std::lock_guard lock(lock_);
    return checks_.size();
}

PackageOperationTables& PackageOperationTables::Current() {
    if (auto* overriding = OverrideSlot().Get()) {
        return *overriding;
    }
    // Never destroyed: a check that completes on a pool thread while the process exits still
    // finds its table.
    static auto* const tables = new PackageOperationTables();
    return *tables;
}

ScopedPackageOperationTablesOverride::ScopedPackageOperationTablesOverride(PackageOperationTables& tables)
    : ScopedOverride(OverrideSlot(), tables) {}

} // namespace Lumapak::PackageEngine::Operations
