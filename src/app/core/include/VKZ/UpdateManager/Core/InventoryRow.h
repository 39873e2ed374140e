#pragma once
// One installed package, offered update or search hit, with the environment label of its manager
// instance. An immutable value; its two storage keys are computed once at construction.

#include "Lumapak/PackageEngine/Interfaces/Forward.h"

#include <memory>
#include <string>
#include <vector>

namespace VKZ::UpdateManager::Core {

class InventoryRow {
public:
    using PackagePtr = Lumapak::PackageEngine::Interfaces::PackagePtr;

    // Raises ArgumentError for a null package.
    InventoryRow(PackagePtr package, std::string environment, bool ambiguous = false);

    // The engine row; for an update its installed and offered versions differ.
    const PackagePtr& Package() const noexcept { return package_; }
    const std::string& Environment() const noexcept { return environment_; }
    // More than one source offers this update; false for installed rows and search hits.
    bool Ambiguous() const noexcept { return ambiguous_; }
    // The storage key of the package's installation identity: "vkz1-" and 64 upper-case hexadecimal
    // digits. Keys the policies and the history.
    const std::string& PolicyKey() const noexcept { return policyKey_; }
    // The storage key of the same identity with its source left empty: one for every source of an
    // installation. Keys the preferred sources.
    const std::string& SourceChoiceKey() const noexcept { return sourceChoiceKey_; }

    // "InventoryRow { Package = <identity>, Environment = Windows, Ambiguous = False }"
    std::string ToString() const;

    // The package by its own equality (identity and both version texts), the label ordinally and
    // Ambiguous; the computed keys take no part.
    bool operator==(const InventoryRow& other) const;

private:
    PackagePtr package_;
    std::string environment_;
    bool ambiguous_;
    std::string policyKey_;
    std::string sourceChoiceKey_;
};

using InventoryRows = std::vector<InventoryRow>;

} // namespace VKZ::UpdateManager::Core
