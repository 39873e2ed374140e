#pragma once
// How the WinGet back ends complete a package's details: from the package's manifest, read
// through the built-in core (as a library or through its executable). The installer preference
// is what both providers steer the installer choice with.

#include "Lumapak/PackageEngine/Logging/NativeTaskLogger.h"
#include "Lumapak/PackageEngine/Packages/PackageDetails.h"

#include <optional>
#include <string>

namespace Lumapak::PackageEngine::WinGet {

// The scope ("user" or "machine") and architecture ("x86", "x64" or "arm64") a package's install
// options ask for; either may be absent. Equal when both members are equal (ordinal).
struct InstallerPreference {
    std::optional<std::string> Scope;
    std::optional<std::string> Architecture;

    bool operator==(const InstallerPreference&) const = default;
};

class ITamselPackageDetailsProvider {
public:
    virtual ~ITamselPackageDetailsProvider() = default;

    // Fills `details` for details.GetPackage() and writes its progress into `log`. True when the
    // details were loaded, false when they were not; a failed lookup never raises. Fields written
    // before a failure stay written.
    virtual bool LoadPackageDetails(Packages::PackageDetails& details, Logging::NativeTaskLogger& log) = 0;
};

} // namespace Lumapak::PackageEngine::WinGet
