#pragma once
// Loads the details and the installable versions of a manager's packages.

#include "Lumapak/PackageEngine/Interfaces/Forward.h"

#include <string>
#include <vector>

namespace Lumapak::PackageEngine::Interfaces {

class IPackageDetailsHelper {
public:
    virtual ~IPackageDetailsHelper() = default;

    // Fills the details of the package that the details object belongs to.
    virtual void GetDetails(Packages::PackageDetails& details) = 0;
    virtual std::vector<std::string> GetVersions(const PackagePtr& package) = 0;
};

} // namespace Lumapak::PackageEngine::Interfaces
