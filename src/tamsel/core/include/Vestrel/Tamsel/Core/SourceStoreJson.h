#pragma once
// The JSON form of a source store, shared by "sources.json" and "system-sources.json": one object
// whose only member "sources" is an array of sources, each with "name", "kind" ("PreIndexed" or
// "Rest"), "arg", "identifier", "trustLevel", "explicit", "priority", "lastUpdate" (ISO 8601 in UTC
// with seven fraction digits and "Z"), "sourceVersion", "eTag" and "lastModified", in this order,
// absent values as null; indented by two spaces with CR LF line ends.

#include "Vestrel/Tamsel/Core/CoreRecords.h"

#include <optional>
#include <string>
#include <string_view>

namespace Vestrel::Tamsel::Core {

std::string WriteSourceStoreJson(const SourceStore& store);

// The store of a JSON text (a leading UTF-8 byte-order mark skipped); none for the JSON null.
// Member names match exactly and unknown members are ignored; "kind" is also read in another letter
// case or as its number (0 or 1); a missing "trustLevel" leaves "None" and a missing "sources" an
// empty list. Comments, trailing commas and anything else out of shape raise InvalidDataError.
std::optional<SourceStore> ReadSourceStoreJson(std::string_view json);

} // namespace Vestrel::Tamsel::Core
