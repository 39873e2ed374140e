#pragma once
// The HTTP date form (RFC 1123, "Sun, 06 Nov 1994 08:49:37 GMT") of the package validators.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace Vestrel::Tamsel::Core::Detail {

std::string FormatHttpDate(std::chrono::system_clock::time_point instant);
// An RFC 1123 date ("GMT" or "UTC"), or an ISO 8601 date and time with its offset; none otherwise.
std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text);

} // namespace Vestrel::Tamsel::Core::Detail
