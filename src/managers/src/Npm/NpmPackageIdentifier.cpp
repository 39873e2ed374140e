#include "Lumapak/PackageEngine/Npm/NpmPackageIdentifier.h"

namespace Lumapak::PackageEngine::Npm {

NpmPackageIdentifier NpmPackageIdentifier::Parse(std::string_view id) {
    const auto colon = id.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return {std::string(id), std::string(id), false};
    }
    std::string_view rest = id.substr(colon + 1);
    // A version behind the target's last '@'; a '@' in front is the scope's.
    if (const auto at = rest.rfind('@'); at != std::string_view::npos && at > 0) {
        rest = rest.substr(0, at);
    }
    return {std::string(id.substr(0, colon)), std::string(rest), true};
}

} // namespace Lumapak::PackageEngine::Npm
