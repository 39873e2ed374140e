#pragma once
// What the user's NuGet configuration files say about feeds: the enabled sources as the NuGet tool
// lists them, the package source mapping and the per-source credentials.

#include "Lumapak/Core/Text/Strings.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::NuGet {

// One enabled source as the NuGet tool lists it.
struct NuGetConfiguredSource {
    std::string Key;
    // An absolute URL, or a local folder.
    std::string Url;
    bool operator==(const NuGetConfiguredSource&) const = default;
};

// A source's user name and clear password (kept in memory only).
struct NuGetCredential {
    std::string Username;
    std::string Password;
    bool operator==(const NuGetCredential&) const = default;
};

using SourceKeySet = std::set<std::string, Core::Text::OrdinalIgnoreCaseLess>;

// Which sources a package identifier may come from: source key (ignoring case) -> patterns.
class NuGetSourceMapping {
public:
    using PatternMap = std::map<std::string, std::vector<std::string>, Core::Text::OrdinalIgnoreCaseLess>;

    NuGetSourceMapping() = default;
    explicit NuGetSourceMapping(PatternMap patterns) : patterns_(std::move(patterns)) {}
    // The mapping of no configuration: no entries, so nothing is restricted.
    static const NuGetSourceMapping& Empty();

    const PatternMap& Patterns() const noexcept { return patterns_; }

    // A pattern ending in "*" matches identifiers starting with the rest (ignoring case) and scores
    // that prefix's length in UTF-16 units; any other pattern must equal the identifier (ignoring
    // case) and scores INT32_MAX. -1: no match.
    static std::int32_t Score(std::string_view pattern, std::string_view packageId);
    // Every source key whose best pattern reaches the highest score for the identifier; empty when
    // no pattern matches.
    SourceKeySet SourcesFor(std::string_view packageId) const;

    bool operator==(const NuGetSourceMapping&) const = default;

private:
    PatternMap patterns_;
};

using NuGetCredentialMap = std::map<std::string, NuGetCredential, Core::Text::OrdinalIgnoreCaseLess>;

// The mapping and the usable credentials read from the configuration files.
struct NuGetConfigSettings {
    NuGetSourceMapping Mapping;
    NuGetCredentialMap Credentials;
    bool operator==(const NuGetConfigSettings&) const = default;
};

} // namespace Lumapak::PackageEngine::NuGet
