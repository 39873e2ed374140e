#pragma once
// The one place that checks and binds the scope, architecture and version of a planned package
// action, and that turns the installed inventory into a portable software profile and an imported
// profile back into bound install steps.

#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/PackageEngine/Enums.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "VKZ/UpdateManager/Core/InventoryRow.h"
#include "VKZ/UpdateManager/Core/SoftwareProfile.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace VKZ::UpdateManager::Core {

// One step of an install plan: the profile's entry, the bound target row (its package carries the
// version to install and the entry's scope and architecture) and the options of the install. Two
// entries are equal when request and target are and they share the one options object.
struct ProfilePlanEntry {
    ProfilePackage Request;
    InventoryRow Target;
    std::shared_ptr<const Lumapak::PackageEngine::Packages::InstallOptions> Options;

    // "ProfilePlanEntry { Request = ProfilePackage { ManagerId = winget, ... }, Target = InventoryRow
    // { ... }, Options = <InstallOptions ...> }" (nothing after "Options = " without options).
    std::string ToString() const;
    bool operator==(const ProfilePlanEntry& other) const {
        return Request == other.Request && Target == other.Target && Options == other.Options;
    }
};

class ProfilePlanner {
public:
    using OperationType = Lumapak::PackageEngine::Enums::OperationType;
    using InstallOptions = Lumapak::PackageEngine::Packages::InstallOptions;
    using ManagerPtr = std::shared_ptr<Lumapak::PackageEngine::Interfaces::IPackageManager>;
    // Candidate rows of (package identifier, manager identifier); the workspace's search.
    using CandidateFinder =
        std::function<Lumapak::Core::Runtime::Task<std::vector<InventoryRow>>(std::string, std::string)>;
    // MappingKey texts to the manager instances the user chose for the profile's environments.
    using EnvironmentMapping = std::map<std::string, ManagerPtr, std::less<>>;

    // A profile named `name` with one entry per row, in row order. Environments become portable
    // labels: "Python <n>" for pip, "Projekt <n>" for a manager with a manifest, where n numbers the
    // rows' distinct manager instances from 1 in order of first appearance.
    static SoftwareProfile FromInventory(std::string name, const InventoryRows& rows);

    // Binds every entry of the (re-validated) profile to exactly one candidate, in profile order.
    // Every refusal is an InvalidDataError naming the entry and ends the whole call; errors of the
    // finder and of the version query propagate; a fired token ends it cancelled. Holds no lock.
    static Lumapak::Core::Runtime::Task<std::vector<ProfilePlanEntry>> BuildAsync(
        SoftwareProfile profile, CandidateFinder finder, EnvironmentMapping mapping,
        Lumapak::Core::Runtime::CancellationToken token = {});

    // The entry's ManagerId, ":" and its Environment.
    static std::string MappingKey(const ProfilePackage& package);

    // Raises InvalidDataError with a German text when the options' scope, architecture or version
    // is not allowed for the row's manager and the action, or would change an existing installation.
    static void ValidateOptions(const InventoryRow& row, const InstallOptions& options, OperationType action);
    // The options validated, then a row whose package carries the requested version (the row itself
    // when no version is requested).
    static InventoryRow BindVersion(const InventoryRow& row, const InstallOptions& options, OperationType action);
    // For an install, a row whose package carries the scope and architecture (the row's own where
    // empty), so its keys follow them; for any other action the row itself, after refusing a change
    // of the existing installation's scope or architecture.
    static InventoryRow BindOptions(const InventoryRow& row, std::string_view scope, std::string_view architecture,
                                    OperationType action);
};

} // namespace VKZ::UpdateManager::Core
