#pragma once
// What the WinGet manager asks of the back end it chose (the COM API, winget.exe's text tables or
// the built-in core's executable): the three listings, the source listing, the versions and the
// details. Each may raise; the manager base and the helpers' bases add the time limits and keep
// failures from their callers.

#include "Lumapak/PackageEngine/Interfaces/Forward.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::WinGet {

// Which of the three a back end is (the version text names it).
enum class BackEndKind { Native, WinGetCli, TamselCli };

class IWinGetManagerHelper {
public:
    virtual ~IWinGetManagerHelper() = default;

    virtual BackEndKind Kind() const = 0;
    // The COM back end's activation mode and source; "" for the others.
    virtual std::string ActivationMode() const { return ""; }
    virtual std::string ActivationSource() const { return ""; }

    virtual Interfaces::PackageList GetAvailableUpdates_UnSafe() = 0;
    virtual Interfaces::PackageList GetInstalledPackages_UnSafe() = 0;
    virtual Interfaces::PackageList FindPackages_UnSafe(std::string_view query) = 0;
    virtual std::vector<std::shared_ptr<Interfaces::IManagerSource>> GetSources_UnSafe() = 0;
    virtual std::vector<std::string> GetInstallableVersions_Unsafe(const Interfaces::PackagePtr& package) = 0;
    // Fills what the back end knows of the package the details belong to.
    virtual void GetPackageDetails_UnSafe(Packages::PackageDetails& details) = 0;
};

} // namespace Lumapak::PackageEngine::WinGet
