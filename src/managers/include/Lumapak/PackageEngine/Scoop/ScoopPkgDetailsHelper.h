#pragma once
// A Scoop app's details from the JSON manifest that Scoop's cat command prints, and the address
// of that manifest. Scoop offers no version list.

#include "Lumapak/PackageEngine/ManagerClasses/BasePkgDetailsHelper.h"

#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::Scoop {

class Scoop;

class ScoopPkgDetailsHelper final : public ManagerClasses::BasePkgDetailsHelper {
public:
    explicit ScoopPkgDetailsHelper(Scoop& manager);

    // The manifest's address: the source's own name when it is a web address, the file URL of a
    // source named after a local manifest path (one holding ":\"), none for a source the factory
    // made up (its placeholder address), else the bucket repository's
    // "blob/master/bucket/<id>.json". Apart from that file URL only an absolute http or https
    // address is given.
    static std::optional<std::string> GetManifestUrl(const Interfaces::IPackage& package);
    // Fills the details from a manifest's JSON text; InvalidOperationError when it is no JSON
    // object. Only absolute http and https addresses are kept.
    static void FillFromManifest(Packages::PackageDetails& details, std::string_view manifest);
    // The owner of a homepage: the first path segment under the code host, else the label before
    // the last of a host of at least two labels; none otherwise.
    static std::optional<std::string> PublisherOf(std::string_view homepage);

protected:
    void GetDetails_UnSafe(Packages::PackageDetails& details) override;
    std::vector<std::string> GetInstallableVersions_UnSafe(const Interfaces::PackagePtr& package) override;

private:
    Scoop& scoop_;
};

} // namespace Lumapak::PackageEngine::Scoop
