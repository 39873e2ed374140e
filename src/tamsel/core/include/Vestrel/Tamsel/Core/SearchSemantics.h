#pragma once
// The built-in core's search mode: a search over the catalogue, or the lookup of a single package
// for show.

#include <cstdint>

namespace Vestrel::Tamsel::Core {

enum class SearchSemantics : std::int32_t {
    // Listing and installed-package correlation.
    Search = 0,
    // Show, the first match across sources, the re-lookup after a refresh.
    Lookup = 1,
};

} // namespace Vestrel::Tamsel::Core
