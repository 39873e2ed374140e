/*
 * Gives the workspace's records their text forms and builds the keys of an inventory row. A row
 * computes its policy key and its source choice key once, from the package's identity, and the
 * text forms print absent optional parts as empty strings.
 */
#include "Lumapak/Core/Errors.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Packages/InstallationIdentity.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "VKZ/UpdateManager/Core/InventoryRow.h"
#include "VKZ/UpdateManager/Core/ManagerState.h"
#include "VKZ/UpdateManager/Core/RetryPlan.h"

#include <fmt/format.h>

namespace VKZ::UpdateManager::Core {

namespace {

using Lumapak::PackageEngine::Packages::InstallationIdentity;

// The package as a record member: name, identifier and versions ("A (a) 1.0 -> 2.0").
std::string PackageText(const Lumapak::PackageEngine::Packages::Package& package) {
    auto text = fmt::format("{} ({}) {}", package.Name(), package.Id(), package.Version());
    // A package without a pending update has equal versions and gets no arrow, as in "A (a) 1.0".
    if (package.NewVersion() != package.Version()) {
        text += " -> " + package.NewVersion();
    }
    return text;
}

// Leaves the source empty, so offers of one package from two sources share a key when manager,
// package id and context agree. The user's choice of source is stored under that shared key.
std::string SourceChoiceKeyOf(const InstallationIdentity& identity) {
    return InstallationIdentity(identity.ManagerId(), std::string(), identity.PackageId(), identity.Context())
        .StorageKey();
}

} // namespace

InventoryRow::InventoryRow(PackagePtr package, std::string environment, bool ambiguous)
    : package_(std::move(package)), environment_(std::move(environment)), ambiguous_(ambiguous) {
    // Checked before the keys are built, because both read the package's identity.
    if (!package_) {
        throw Lumapak::Core::ArgumentError("An inventory row needs a package.");
    }
    policyKey_ = package_->Identity().StorageKey();
    sourceChoiceKey_ = SourceChoiceKeyOf(package_->Identity());
}

std::string InventoryRow::ToString() const {
    return fmt::format("InventoryRow {{ Package = {}, Environment = {}, Ambiguous = {}, PolicyKey = {}, "
                       "SourceChoiceKey = {} }}",
                       PackageText(*package_), environment_, ambiguous_ ? "True" : "False", policyKey_,
                       sourceChoiceKey_);
}

// The two keys are left out of the comparison, since both derive from the package.
bool InventoryRow::operator==(const InventoryRow& other) const {
    return package_->Equals(*other.package_) && environment_ == other.environment_ && ambiguous_ == other.ambiguous_;
}

std::string ManagerState::ToString() const {
    // A state without a manager prints an empty name instead of dereferencing null.
    return fmt::format("ManagerState {{ Manager = {}, Environment = {}, Status = {}, Error = {} }}",
                       Manager ? Manager->Name() : std::string(), Environment, Status, Error.value_or(std::string()));
}

std::string RetryPlan::ToString() const {
    return fmt::format("RetryPlan {{ Target = {}, Action = {}, Options = {} }}", Target.ToString(),
                       Lumapak::PackageEngine::Enums::ToString(Action), Options ? Options->ToString() : std::string());
}

} // namespace VKZ::UpdateManager::Core
