#pragma once
// How a source is searched: a search over the catalogue, or the lookup of the one package that show
// asks for (each source then stops after two rows).

#include <cstdint>

namespace Vestrel::Tamsel::Core {

enum class SearchSemantics : std::int32_t { Search = 0, Lookup = 1 };

} // namespace Vestrel::Tamsel::Core
