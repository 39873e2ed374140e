#pragma once
// Classes that the engine interfaces name only by reference.

#include <memory>
#include <vector>

namespace Lumapak::PackageEngine::Packages {
class Package;
class PackageDetails;
class InstallOptions;
} // namespace Lumapak::PackageEngine::Packages

namespace Lumapak::PackageEngine::Logging {
class ManagerLogger;
} // namespace Lumapak::PackageEngine::Logging

namespace Lumapak::PackageEngine::Interfaces {

class IPackage;
class IPackageManager;
class IManagerSource;
class ISourceFactory;
class IMultiSourceHelper;
class IPackageDetailsHelper;
class IPackageOperationHelper;

// Rows are shared between loaders, the workspace and operations.
using PackagePtr = std::shared_ptr<Packages::Package>;
using PackageList = std::vector<PackagePtr>;

} // namespace Lumapak::PackageEngine::Interfaces
