#pragma once
// The pip manager's details helper: a package's details from the PyPI JSON API (the address of the
// installed index client, PipIndexClient.h), and its installable versions from `pip index versions`.

#include "Lumapak/PackageEngine/ManagerClasses/BasePkgDetailsHelper.h"
#include "Lumapak/PackageEngine/Pip/PipToolAccess.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Pip {

class PipPkgDetailsHelper final : public ManagerClasses::BasePkgDetailsHelper {
public:
    PipPkgDetailsHelper(Interfaces::IPackageManager& manager, PipToolAccess access);

    // Runs the manager's interpreter with its call arguments, "index versions", "--pre" when asked,
    // the identifier and the proxy (its arguments, and its variables in the child's environment), within the tool
    // budget (then the process tree is killed and the failure logged). The versions of the last "Available versions:"
    // line, as pip orders them; none when no line gave them, whatever the exit code.
    std::vector<std::string> ListVersions(const Interfaces::PackagePtr& package, bool includePreReleases);

    // The versions of an output line that holds "Available versions:"; none for another line.
    static std::optional<std::vector<std::string>> ReadAvailableVersions(std::string_view line);

protected:
    // GETs the JSON API's document of the identifier (escaped as URI data) and fills the details
    // from it; the installer's size comes from the network. Raises for a failed request, a status
    // that is no success, and text that is not JSON.
    void GetDetails_UnSafe(Packages::PackageDetails& details) override;
    std::vector<std::string> GetInstallableVersions_UnSafe(const Interfaces::PackagePtr& package) override;

private:
    PipToolAccess access_;
};

} // namespace Lumapak::PackageEngine::Pip
