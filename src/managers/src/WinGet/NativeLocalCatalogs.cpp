/*
 * Collects the identifiers under which a package may be pinned: its catalog id and, if it is
 * installed, the installed id, product codes and package family names. Duplicates are kept.
 */
#include "Lumapak/PackageEngine/WinGet/NativeLocalCatalogs.h"

namespace Lumapak::PackageEngine::WinGet {

namespace D = Platform::Deployment;

std::vector<std::string> NativeLocalCatalogs::GetPinIdentifiers(const D::ICatalogPackage& package) {
    std::vector<std::string> identifiers{package.Id()};
    if (const auto installed = package.InstalledVersion()) {
        identifiers.push_back(installed->Id());
        for (auto& code : installed->ProductCodes()) {
            identifiers.push_back(std::move(code));
        }
        for (auto& family : installed->PackageFamilyNames()) {
            identifiers.push_back(std::move(family));
        }
    }
    return identifiers;
}

} // namespace Lumapak::PackageEngine::WinGet
