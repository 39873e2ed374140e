#pragma once
// The details helper of the NuGet-feed managers: the details of one package and its installable
// versions, from a package file of a local folder feed, a v3 catalog entry or a v2 Atom entry.
// Address fields are filled only with absolute http or https addresses (file addresses for local
// package files).

#include "Lumapak/PackageEngine/ManagerClasses/BasePkgDetailsHelper.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::NuGet {

class BaseNuGet;
struct V2Entry;

class BaseNuGetDetailsHelper : public ManagerClasses::BasePkgDetailsHelper {
public:
    explicit BaseNuGetDetailsHelper(BaseNuGet& manager);

    // "[1.2.0, )" -> "1.2.0"; "(, 2.0]" and "3.1" stay; blank -> "".
    static std::string FormatDependencyRange(std::string_view range);
    // The first text that is not blank.
    static std::optional<std::string> FirstNonEmpty(const std::vector<std::optional<std::string>>& texts);
    // The text as an absolute http or https address; none otherwise.
    static std::optional<std::string> WebAddressOrNone(std::optional<std::string_view> text);
    // Fills the details from a v2 entry (the version and manifest address excluded).
    static void FillFromV2Entry(Packages::PackageDetails& details, const V2Entry& entry, std::string_view id);

protected:
    void GetDetails_UnSafe(Packages::PackageDetails& details) override;
    // The local folder's and v3 feed's versions newest first; a v2 feed's sorted as texts, ordinally
    // ignoring case, ascending.
    std::vector<std::string> GetInstallableVersions_UnSafe(const Interfaces::PackagePtr& package) override;

private:
    BaseNuGet& manager_;
};

} // namespace Lumapak::PackageEngine::NuGet
