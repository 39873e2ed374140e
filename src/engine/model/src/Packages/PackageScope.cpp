#include "Lumapak/PackageEngine/Packages/PackageScope.h"

namespace Lumapak::PackageEngine::Packages {

const std::set<std::string, std::less<>>& PackageScope::ValidScopes() {
    static const std::set<std::string, std::less<>> scopes{std::string(Machine), std::string(User)};
    return scopes;
}

bool PackageScope::IsValid(std::string_view scope) { return ValidScopes().contains(scope); }

} // namespace Lumapak::PackageEngine::Packages
