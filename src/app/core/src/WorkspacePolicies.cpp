// The per-installation policies, the preferred sources and the rule that decides whether an update
// row may be applied. None of these saves the state; callers save it afterwards.

#include "Lumapak/PackageEngine/Packages/Package.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

namespace VKZ::UpdateManager::Core {

PackagePolicy& VkzWorkspace::PolicyForLocked(WorkspaceState& state, const InventoryRow& row) {
    return state.Policies.GetOrAdd(row.PolicyKey());
}

bool VkzWorkspace::IsAllowedLocked(WorkspaceState& state, const InventoryRow& row) const {
    const auto& policy = PolicyForLocked(state, row);
    const auto& package = *row.Package();
    if (row.Ambiguous()) {
        // An update several sources offer needs the user's choice of exactly this source.
        const auto* chosen = state.PreferredSources.Find(row.SourceChoiceKey());
        if (chosen == nullptr || *chosen != package.Identity().Source()) {
            return false;
        }
    }
    if (policy.Excluded || policy.SkippedVersions.Contains(package.NewVersion())) {
        return false;
    }
    if (policy.HoldMajorVersions && package.IsUpdateMajor()) {
        return false;
    }
    const auto lock = LockList();
    for (const auto& managerState : managerStates_) {
        if (managerState.Manager == package.Manager() && managerState.Error) {
            return false;
        }
    }
    return true;
}

PackagePolicy VkzWorkspace::PolicyFor(const InventoryRow& row) {
    const auto state = LockState();
    return PolicyForLocked(*state, row);
}

bool VkzWorkspace::IsAllowed(const InventoryRow& row) {
    const auto state = LockState();
    return IsAllowedLocked(*state, row);
}

void VkzWorkspace::ChooseSource(const InventoryRow& row) {
    {
        const auto state = LockState();
        state->PreferredSources.Set(row.SourceChoiceKey(), row.Package()->Identity().Source());
    }
    RaiseChanged();
}

void VkzWorkspace::ChangePolicy(const InventoryRow& row, const std::function<void(PackagePolicy&)>& change) {
    {
        const auto state = LockState();
        change(PolicyForLocked(*state, row));
    }
    RaiseChanged();
}

} // namespace VKZ::UpdateManager::Core
