#pragma once
// The four text patterns behind Python versions and specifier clauses, each compiled once per
// process on first use and then used read-only from any thread, and the reading of a dotted
// release. Private to the version sources.

#include "Lumapak/Core/Text/Regex.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace Lumapak::Core::Versions::Detail {

// The whole version (subject lower-cased first); groups "epoch", "release", "pre_l", "pre_n",
// "post_n1", "post_l", "post_n2", "dev", "dev_n", "local".
const Text::Regex& Pep440Pattern();
// One specifier clause; groups "op" and "version".
const Text::Regex& ClausePattern();
// A plain dotted release and nothing else.
const Text::Regex& PlainReleasePattern();
// The release at the start of a version text; group "release".
const Text::Regex& LeadingReleasePattern();

// Dot-separated runs of ASCII digits as 32-bit numbers; nullopt when a run is empty or does not fit.
std::optional<std::vector<std::int32_t>> DottedNumbers(std::string_view text);

} // namespace Lumapak::Core::Versions::Detail
