#pragma once
// The innermost ScopedTimeZoneOverride's answer, which each system's UtcOffsetAt gives before
// asking the system.

#include <chrono>
#include <optional>

namespace Lumapak::Platform::Detail {

std::optional<std::chrono::seconds> OverriddenUtcOffset(std::chrono::system_clock::time_point instant);

} // namespace Lumapak::Platform::Detail
