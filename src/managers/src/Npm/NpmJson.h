#pragma once
// Reading npm's JSON output, shared by the manager and its details helper (sources of this area
// only, so Boost.JSON stays out of the public headers).

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::Npm::Detail {

// The JSON value of the text; none when it is no JSON text.
std::optional<boost::json::value> ParseJson(std::string_view text);
// The member of an object; null for a missing member or a value that is no object.
const boost::json::value* Member(const boost::json::value* value, std::string_view name);
// A value's text: a string as itself, null (or nothing) as none, anything else as its JSON text.
std::optional<std::string> TextOf(const boost::json::value* value);
// The address when it is an absolute http or https address with a host; none otherwise.
std::optional<std::string> HttpAddress(std::string_view text);

} // namespace Lumapak::PackageEngine::Npm::Detail
