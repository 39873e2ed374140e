#pragma once
// A version text read as a NuGet semantic version, the one reading the feed code compares by.
// Included only by this area's .cpp files.

#include "Lumapak/Core/Versions/SemanticVersion.h"

#include <optional>
#include <string_view>

namespace Lumapak::PackageEngine::NuGet::Detail {

// The text as a NuGet semantic version; none when it is absent or reads as none.
inline std::optional<Core::Versions::SemanticVersion> ParseNuGetVersion(std::optional<std::string_view> text) {
    Core::Versions::SemanticVersion version;
    if (!Core::Versions::SemanticVersion::TryParse(text, Core::Versions::SemanticVersionFlavor::NuGet, version)) {
        return std::nullopt;
    }
    return version;
}

} // namespace Lumapak::PackageEngine::NuGet::Detail
