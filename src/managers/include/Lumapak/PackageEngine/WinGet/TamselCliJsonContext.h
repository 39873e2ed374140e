#pragma once
// The JSON contract of the core executable's output as the WinGet manager reads it: the core's
// ListResponse, SearchResponse and VersionsResult and the source export's TamselSourcesResponse.
//
// Reading rules (one shared instance, safe from any thread):
// - property names match the records' member names ignoring case ("matches" is Matches); a
//   property the record does not know is skipped; when two spellings of one name appear, the
//   later wins;
// - the required properties (ListResponse: Matches, Warnings; ListMatch: Name, Id, LocalId,
//   InstalledVersion; SearchResponse: Matches, Warnings; SearchMatch: SourceName, SourceKind, Id,
//   Name; RepositoryWarning: Operation, SourceName, SourceKind, SourceArg, Message; VersionsResult:
//   Package, Versions; VersionKey: Version, Channel) must be present, else the document is refused;
//   TamselSourcesResponse and TamselSourceRecord have none;
// - null is accepted for any text, list or object property and reads as absent (an object as its
//   record's defaults), except for the required lists (Matches, Warnings, Versions): a null one is
//   refused, so a record read has them; elements of a list are never null;
// - booleans must be JSON booleans, HttpStatusCode a 32-bit JSON integer (or null), SourceKind a
//   member name ("PreIndexed", "Rest", letter case ignored) or its number (0, 1);
// - an optional list the document omits keeps the record's default (an empty list for a
//   ListMatch's codes, absent elsewhere);
// - comments and trailing commas are refused, and so is nesting deeper than MaxDepth.
// A document that is not JSON, or not of that shape, raises InvalidDataError naming the place; the
// JSON literal null at the root raises InvalidOperationError "Tamsel returned empty JSON output.".

#include "Lumapak/PackageEngine/WinGet/TamselSourcesResponse.h"
#include "Vestrel/Tamsel/Core/CoreRecords.h"

#include <cstddef>
#include <string_view>

namespace Lumapak::PackageEngine::WinGet {

class TamselCliJsonContext {
public:
    static constexpr std::size_t MaxDepth = 64;
    static constexpr std::string_view EmptyOutputMessage = "Tamsel returned empty JSON output.";

    // The one instance of the process.
    static const TamselCliJsonContext& Default();

    Vestrel::Tamsel::Core::ListResponse ReadListResponse(std::string_view json) const;
    Vestrel::Tamsel::Core::SearchResponse ReadSearchResponse(std::string_view json) const;
    Vestrel::Tamsel::Core::VersionsResult ReadVersionsResult(std::string_view json) const;
    TamselSourcesResponse ReadSourcesResponse(std::string_view json) const;

private:
    TamselCliJsonContext() = default;
};

} // namespace Lumapak::PackageEngine::WinGet
