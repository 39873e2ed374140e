#pragma once
// The JSON reading steps the REST client's readers share: members looked up by exact name, and
// kinds checked with the path of the member in the message. Included only by the REST client's
// .cpp files (it pulls in Boost.JSON).

#include "Vestrel/Tamsel/Core/RecordTypes.h"

#include <boost/json.hpp>

#include <string>
#include <string_view>

namespace Vestrel::Tamsel::Core::Detail {

// The parsed text; InvalidDataError for text that is no JSON.
boost::json::value ParseRestJson(std::string_view text);
// The member's value, or null when `node` is no object or has no such member.
const boost::json::value* FindMember(const boost::json::value& node, std::string_view name);
// The object; InvalidDataError naming `what` when the value is of another kind.
const boost::json::object& RequireObject(const boost::json::value& value, std::string_view what);
// A string's text, the empty text for null; InvalidDataError naming `what` for other kinds.
std::string TextOrEmpty(const boost::json::value& value, std::string_view what);
// A string member's text; absent when the member is missing or of another kind (null too).
Text OptionalText(const boost::json::value& node, std::string_view name);

} // namespace Vestrel::Tamsel::Core::Detail
