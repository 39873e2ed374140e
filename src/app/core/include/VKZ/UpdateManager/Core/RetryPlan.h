#pragma once
// What a retry from the history will run: the resolved row, the action and the rebuilt options.
// An immutable value.

#include "Lumapak/PackageEngine/Enums.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "VKZ/UpdateManager/Core/InventoryRow.h"

#include <memory>
#include <string>

namespace VKZ::UpdateManager::Core {

struct RetryPlan {
    InventoryRow Target;
    Lumapak::PackageEngine::Enums::OperationType Action = Lumapak::PackageEngine::Enums::OperationType::None;
    // Shared, never changed after the plan is made.
    std::shared_ptr<const Lumapak::PackageEngine::Packages::InstallOptions> Options;

    // "RetryPlan { Target = InventoryRow { ... }, Action = Update, Options = <options> }"
    std::string ToString() const;
    // Target and Action by value, Options by instance, not by content.
    bool operator==(const RetryPlan&) const = default;
};

} // namespace VKZ::UpdateManager::Core
