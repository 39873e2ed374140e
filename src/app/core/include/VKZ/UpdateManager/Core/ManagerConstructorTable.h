#pragma once
// How the workspace makes its manager instances: one row per manager kind, either a fixed row (one
// instance with a fixed environment label) or an environment row (one instance per selected
// environment of its kind, labelled with a per-kind number and the environment's path). The
// workspace's initialisation reads the table through Current(); a test puts its own in place with
// ScopedManagerConstructorTableOverride.

#include "Lumapak/Core/Runtime/OverrideSlot.h"
#include "Lumapak/PackageEngine/Interfaces/Forward.h"
#include "VKZ/UpdateManager/Core/WorkspaceState.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace VKZ::UpdateManager::Core {

struct ManagerConstructorRow {
    using ManagerPtr = std::shared_ptr<Lumapak::PackageEngine::Interfaces::IPackageManager>;

    // Empty: a fixed row. Otherwise the `EnvironmentSelection::Kind` it serves, matched exactly
    // (ordinal, case-sensitive).
    std::string EnvironmentKind;
    // A fixed row's label ("Windows"); an environment row's label prefix ("Python "), followed by
    // the number of the environment among those of its kind (from 1), ": " and its path.
    std::string Label;
    // Makes a new instance; a fixed row gets an empty selection. May raise: the initialisation then
    // ends with that error.
    std::function<ManagerPtr(const EnvironmentSelection&)> Construct;

    bool IsFixed() const noexcept { return EnvironmentKind.empty(); }
};

// The rows in list order: the fixed rows make the list's head in their order, the environment rows
// follow, one instance per selected environment in the state's order.
class ManagerConstructorTable {
public:
    ManagerConstructorTable() = default;
    explicit ManagerConstructorTable(std::vector<ManagerConstructorRow> rows) : rows_(std::move(rows)) {}
    ManagerConstructorTable(const ManagerConstructorTable&) = delete;
    ManagerConstructorTable& operator=(const ManagerConstructorTable&) = delete;

    // The table in use: the one a test put in place, else the program's own (BuiltIn).
    static const ManagerConstructorTable& Current();
    // The rows of the managers this program has.
    static std::vector<ManagerConstructorRow> BuiltInRows();

    const std::vector<ManagerConstructorRow>& Rows() const noexcept { return rows_; }

    // One entry of the candidate list: a new instance and its environment label.
    struct Candidate {
        ManagerConstructorRow::ManagerPtr Manager;
        std::string Environment;
    };
    // Constructs every candidate for these selected environments: the fixed rows in table order,
    // then per selection (in order) the instance of the first row of its kind; a selection no row
    // serves adds none. Errors of a constructor propagate.
    std::vector<Candidate> Construct(const std::vector<EnvironmentSelection>& environments) const;

private:
    friend class ScopedManagerConstructorTableOverride;
    static Lumapak::Core::Runtime::OverrideSlot<const ManagerConstructorTable>& Slot();

    std::vector<ManagerConstructorRow> rows_;
};

// Points Current() at `table` while it lives; overrides end in reverse order.
class ScopedManagerConstructorTableOverride
    : public Lumapak::Core::Runtime::ScopedOverride<const ManagerConstructorTable> {
public:
    explicit ScopedManagerConstructorTableOverride(const ManagerConstructorTable& table)
        : ScopedOverride(ManagerConstructorTable::Slot(), table) {}
};

} // namespace VKZ::UpdateManager::Core
