/*
 * Compares two packages while leaving their sources out: manager and context must match exactly,
 * the id without regard to case.
 */
#include "Lumapak/PackageEngine/PackageLoader/PackageIdentity.h"

#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"

namespace Lumapak::PackageEngine::PackageLoader {

bool PackageIdentity::IsSamePackageFromAnySource(const Interfaces::IPackage& a, const Interfaces::IPackage& b) {
    // Where the source is part of what tells packages apart, no match across sources is possible,
    // so the answer is false.
    if (b.Manager()->Capabilities().DistinguishesPackagesBySource) {
        return false;
    }
    return a.Identity().ManagerId() == b.Identity().ManagerId() && a.Identity().Context() == b.Identity().Context() &&
           Core::Text::EqualsIgnoreCase(a.Id(), b.Id());
}

} // namespace Lumapak::PackageEngine::PackageLoader
