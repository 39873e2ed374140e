#pragma once
// Details of Chocolatey packages come from the feed (the NuGet-feed details helper); the
// installable versions from choco.exe's exact search over all versions.

#include "Lumapak/PackageEngine/NuGet/BaseNuGetDetailsHelper.h"

#include <string>
#include <vector>

namespace Lumapak::PackageEngine::Chocolatey {

class Chocolatey;

class ChocolateyDetailsHelper final : public NuGet::BaseNuGetDetailsHelper {
public:
    explicit ChocolateyDetailsHelper(Chocolatey& manager);

    // The second field of every line holding "[Approved]", in output order. Raises
    // InvalidDataError for such a line without a second field.
    static std::vector<std::string> ParseInstallableVersions(const std::vector<std::string>& lines);

protected:
    std::vector<std::string> GetInstallableVersions_UnSafe(const Interfaces::PackagePtr& package) override;

private:
    Chocolatey& choco_;
};

} // namespace Lumapak::PackageEngine::Chocolatey
