#pragma once
// The details and installable versions of an npm package, from `npm show`.

#include "Lumapak/PackageEngine/ManagerClasses/BasePkgDetailsHelper.h"

#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Npm {

class Npm;

class NpmPkgDetailsHelper final : public ManagerClasses::BasePkgDetailsHelper {
public:
    // The manager owns its helpers and outlives them.
    explicit NpmPkgDetailsHelper(Npm& manager);

    // Fills the details from the JSON object `npm show <name> --json` printed; anything else fills
    // nothing. Links are kept only as absolute http or https addresses. Raises for nothing npm
    // could print.
    static void ApplyShowOutput(Packages::PackageDetails& details, std::string_view output);
    // The texts of the non-null elements of a JSON array, in order; nothing for anything else.
    static std::vector<std::string> ParseVersionsOutput(std::string_view output);

protected:
    // The package page and what `npm show` tells; a failure is logged and leaves what was filled.
    void GetDetails_UnSafe(Packages::PackageDetails& details) override;
    // `npm show <name> versions --json`; a failure of the run raises.
    std::vector<std::string> GetInstallableVersions_UnSafe(const Interfaces::PackagePtr& package) override;

private:
    Npm& npm_;
};

} // namespace Lumapak::PackageEngine::Npm
