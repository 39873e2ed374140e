#pragma once
// Whether a text has the form of a Semantic Versioning 2.0.0 version (three numeric parts without
// leading zeros, an optional pre-release, optional build metadata, nothing else, not even a line
// break at the end). The numbers' range is the caller's concern.

#include <string_view>

namespace Vestrel::Ilvane::Policy::Model {

// The pattern, matched whole and case-sensitively through the engine's regex facility.
inline constexpr std::string_view SemanticVersionPattern =
    R"(^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(?:-((?:0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)(?:\.(?:0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*))*))?(?:\+([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?\z)";

// False at once for texts shorter than 5 characters (no version is); otherwise the pattern's match.
bool IsSemanticVersion(std::string_view text);

} // namespace Vestrel::Ilvane::Policy::Model
