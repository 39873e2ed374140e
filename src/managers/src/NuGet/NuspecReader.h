#pragma once
// The one reader of .nuspec manifests (a folder feed's archives, a v3 feed's downloads): the
// metadata read once into plain values, each caller making its own record of them. Included only
// by this area's .cpp files.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::NuGet::Detail {

// How element names are matched: exactly (a folder feed's manifests, as packed) or ignoring case
// (a feed's downloads).
enum class NuspecNames { ExactCase, IgnoringCase };

struct NuspecDependency {
    // The id attribute, never blank.
    std::string Id;
    // The version attribute; none without one.
    std::optional<std::string> Range;
    bool operator==(const NuspecDependency&) const = default;
};

// The metadata element's first child of each name, its text trimmed (none when missing or blank).
struct NuspecMetadata {
    std::optional<std::string> Id, Version, Title, Description, Summary, Authors, Owners, ProjectUrl, LicenseUrl,
        License, IconUrl, Icon, ReleaseNotes, Tags;
    // The type attribute of the first license element; none without one.
    std::optional<std::string> LicenseType;
    // Every dependency element at any depth below the first dependencies element, in document order.
    std::vector<NuspecDependency> Dependencies;
    // Per packageTypes element, in order: the name attributes of its packageType children that are
    // not blank, untrimmed.
    std::vector<std::vector<std::string>> PackageTypeLists;
    bool operator==(const NuspecMetadata&) const = default;
};

// The manifest's metadata (names in any namespace); none without a metadata element under the root.
// Raises InvalidDataError for text that is not well-formed XML, holds a document type declaration or
// is longer than `maxCharacters` (UTF-16 units).
std::optional<NuspecMetadata> ReadNuspec(std::string_view manifest, std::size_t maxCharacters, NuspecNames names);

} // namespace Lumapak::PackageEngine::NuGet::Detail
