#pragma once
// When two rows stand for the same package from any source: the comparison that the loaders and
// the operation engine share.

#include "Lumapak/PackageEngine/Interfaces/Forward.h"

namespace Lumapak::PackageEngine::PackageLoader {

class PackageIdentity {
public:
    // False when b's manager distinguishes packages by source; otherwise true when the manager ids
    // are equal (ordinal), the installation contexts are equal and the package ids are equal
    // ignoring case.
    static bool IsSamePackageFromAnySource(const Interfaces::IPackage& a, const Interfaces::IPackage& b);
};

} // namespace Lumapak::PackageEngine::PackageLoader
