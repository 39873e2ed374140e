#pragma once
// The REST source client of the built-in core. So far only its version order, which the whole
// core uses to order version texts.

#include <string_view>

namespace Vestrel::Tamsel::Core {

class RestSource {
public:
    // Negative when `a` is the older version, zero when equal, positive when newer. A "<" prefix
    // (blanks around it ignored) means just below the version after it. Otherwise both are split at
    // "." and "-" (empty parts kept, a missing part counting as "0") and compared part by part: as
    // 64-bit numbers when both parse as such (blanks and a leading sign allowed, invariant rules),
    // else as text, ordinal and ignoring case.
    //
    // Antisymmetric and reflexive for any texts; a strict weak ordering over versions whose numeric
    // parts are written without leading zeros, signs or blanks ("01" equals "1" but sorts apart
    // from "0a" in opposite ways, so sorting mixed spellings is not well defined).
    static int CompareVersionStrings(std::string_view a, std::string_view b);
};

} // namespace Vestrel::Tamsel::Core
