#pragma once
// The innermost ScopedCultureOverride's culture, which each system's culture calls give before
// asking the system.

#include <optional>
#include <string>

namespace Lumapak::Platform::Detail {

std::optional<std::string> OverriddenCulture();

} // namespace Lumapak::Platform::Detail
