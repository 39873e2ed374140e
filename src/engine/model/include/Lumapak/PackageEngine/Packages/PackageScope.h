#pragma once
// The two installation scope names the engine knows, compared ordinally and case-sensitively.

#include <set>
#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::Packages {

struct PackageScope {
    static constexpr std::string_view Machine = "machine";
    static constexpr std::string_view User = "user";

    // {"machine", "user"}.
    static const std::set<std::string, std::less<>>& ValidScopes();
    // Whether the scope is one of the two ("Machine" is not).
    static bool IsValid(std::string_view scope);
};

} // namespace Lumapak::PackageEngine::Packages
