/*
 * Compares search matches and the locators they carry. Equals settles the type of two locators,
 * and the EqualsSameType overrides then compare their fields.
 */
#include "Vestrel/Tamsel/Core/CoreRecords.h"

#include <typeinfo>

namespace Vestrel::Tamsel::Core {

std::string_view SourceKindName(SourceKind kind) { return kind == SourceKind::Rest ? "Rest" : "PreIndexed"; }

bool MatchLocator::Equals(const MatchLocator& other) const {
    // The exact dynamic types are compared first, which is what makes the static_casts in the
    // overrides valid.
    return typeid(*this) == typeid(other) && EqualsSameType(other);
}

bool PreIndexedV1Locator::EqualsSameType(const MatchLocator& other) const {
    return PackageRowId == static_cast<const PreIndexedV1Locator&>(other).PackageRowId;
}

bool PreIndexedV2Locator::EqualsSameType(const MatchLocator& other) const {
    const auto& that = static_cast<const PreIndexedV2Locator&>(other);
    return PackageRowId == that.PackageRowId && PackageHash == that.PackageHash;
}

bool RestLocator::EqualsSameType(const MatchLocator& other) const {
    const auto& that = static_cast<const RestLocator&>(other);
    return PackageId == that.PackageId && Versions == that.Versions;
}

bool operator==(const LocatedMatch& a, const LocatedMatch& b) {
    if (!(a.Display == b.Display) || a.SourceIndex != b.SourceIndex) {
        return false;
    }
    // Two missing locators are equal and one missing is not; either way neither pointer is
    // dereferenced.
    if (!a.Locator || !b.Locator) {
        return !a.Locator && !b.Locator;
    }
    return *a.Locator == *b.Locator;
}

} // namespace Vestrel::Tamsel::Core
