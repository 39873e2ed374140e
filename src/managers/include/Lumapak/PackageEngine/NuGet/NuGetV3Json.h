#pragma once
// Reading a NuGet v3 feed's documents into their records. Lenient where feeds are: trailing commas
// in objects and arrays are accepted; strict elsewhere: comments are refused, names match exactly,
// and a value of another JSON kind than its member's (a number in a string, null for a number)
// makes the whole document unreadable. Unknown members are skipped.

#include "Lumapak/PackageEngine/NuGet/NuGetV3Records.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::NuGet {

class NuGetV3Json {
public:
    // The record of the document; none when it is the JSON null. Raises InvalidDataError for a
    // document that is not readable as the record. For the records of NuGetV3Records.h.
    template <class T> static std::optional<T> Deserialize(std::string_view json);

    // The catalog entry of a raw value that is an object; none for every other kind. A reading
    // failure of the object raises InvalidDataError.
    static std::optional<V3CatalogEntry> DeserializeCatalogEntry(const V3RawJson& value);

    // A string: its comma-separated pieces trimmed, empty ones dropped. An array: its string
    // elements trimmed, empty ones and other kinds dropped, commas kept. Anything else: empty.
    static std::vector<std::string> AsStringList(const V3RawJson& value);
    // AsStringList joined with ", "; none when it is empty.
    static std::optional<std::string> AsJoinedString(const V3RawJson& value);
};

} // namespace Lumapak::PackageEngine::NuGet
