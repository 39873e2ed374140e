#pragma once
// The two process-wide tables of package operations: one gate per manager name for managers that
// run one operation at a time, and the reinstall checks under way, so that operations on the same
// package with the same options share one check while it runs and later ones check anew.
//
// PackageOperationTables::Current() is the process's tables unless a test installs its own with
// ScopedPackageOperationTablesOverride.

#include "Lumapak/Core/Runtime/Gate.h"
#include "Lumapak/Core/Runtime/OverrideSlot.h"
#include "Lumapak/Core/Runtime/Task.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::Operations {

class PackageOperationTables {
public:
    using ReinstallCheck = Core::Runtime::Task<std::optional<std::string>>;

    PackageOperationTables() = default;
    PackageOperationTables(const PackageOperationTables&) = delete;
    PackageOperationTables& operator=(const PackageOperationTables&) = delete;

    // The one-slot gate of the manager name (ordinal), made at the first call and kept for the
    // tables' life.
    Core::Runtime::Gate& ManagerGate(std::string_view managerName);

    // The check under way for the key, or a new one that runs `check` on the thread pool (made
    // once, also for concurrent callers). A check leaves the table when it completes.
    ReinstallCheck SharedReinstallCheck(const std::string& key, std::function<std::optional<std::string>()> check);
    // How many checks are under way.
    std::size_t PendingReinstallChecks() const;

    static PackageOperationTables& Current();

private:
    mutable std::mutex lock_;
    std::map<std::string, std::unique_ptr<Core::Runtime::Gate>, std::less<>> gates_;
    std::map<std::string, ReinstallCheck> checks_;
};

// Puts tables in effect for the scope's lifetime.
class ScopedPackageOperationTablesOverride : public Core::Runtime::ScopedOverride<PackageOperationTables> {
public:
    explicit ScopedPackageOperationTablesOverride(PackageOperationTables& tables);
};

} // namespace Lumapak::PackageEngine::Operations
