#pragma once
// Resolving an indirect string ("@{<package full name>?ms-resource://...}", the form MSIX packages
// give their display names in) through the system's resource loader. Linux has no package
// resources: the answer is always none, unless a test put a loader of its own in place.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::Platform {

// The resolved text; none when the reference does not resolve (or the system cannot resolve any).
std::optional<std::string> LoadIndirectString(std::string_view reference);

using IndirectStringLoader = std::function<std::optional<std::string>(std::string_view reference)>;
// Replaces the system's loader for the whole process (an empty function restores it).
void SetFakeIndirectStringLoader(IndirectStringLoader loader);

} // namespace Lumapak::Platform
