#pragma once
// The three fixed patterns the grant response's structural check applies, matched whole and
// case-sensitively through the engine's regex facility; their ranges of numbers are not checked.

#include <string_view>

namespace Vestrel::Ilvane::Policy::Api {

// 1 to 128 characters: an ASCII letter or digit, then letters, digits, ".", "_", ":" or "-".
inline constexpr std::string_view ResourceIdPattern = R"(\A[A-Za-z0-9][A-Za-z0-9._:\-]{0,127}\z)";
// 1 to 256 characters, each an ASCII letter or digit or one of . _ + @ / : [ ] , # $ % { } -.
inline constexpr std::string_view PackageIdPattern = R"(\A[A-Za-z0-9._+@/:\[\],#$%{}-]{1,256}\z)";
// yyyy-MM-ddTHH:mm:ss, an optional fraction of one or more digits, then "Z" or "+00:00".
inline constexpr std::string_view UtcTimestampPattern =
    R"(\A[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?(Z|\+00:00)\z)";

bool IsResourceId(std::string_view text);
bool IsPackageId(std::string_view text);
bool IsUtcTimestamp(std::string_view text);

} // namespace Vestrel::Ilvane::Policy::Api
