#pragma once
// The JSON form of the core executable's answers: one member per field in declaration order,
// named as the field, a SourceKind as "PreIndexed" or "Rest", an absent value (text, list or
// optional) as null. Reading takes the same form back; a missing member keeps the field's default,
// and anything else out of shape raises InvalidDataError.

#include "Vestrel/Tamsel/Core/CoreRecords.h"

#include "Lumapak/Core/Json/JsonWriter.h"

#include <string>
#include <string_view>

namespace Vestrel::Tamsel::Core {

std::string WriteListResponseJson(const ListResponse& response,
                                  const Lumapak::Core::Json::JsonWriterOptions& options = {});
std::string WriteSearchResponseJson(const SearchResponse& response,
                                    const Lumapak::Core::Json::JsonWriterOptions& options = {});
std::string WriteVersionsResultJson(const VersionsResult& result,
                                    const Lumapak::Core::Json::JsonWriterOptions& options = {});

ListResponse ReadListResponseJson(std::string_view json);
SearchResponse ReadSearchResponseJson(std::string_view json);
VersionsResult ReadVersionsResultJson(std::string_view json);

} // namespace Vestrel::Tamsel::Core
