#pragma once
// The URL pieces the feed code compares and keys by. Included only by this area's .cpp files.

#include "Lumapak/Core/Net/Uri.h"

#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::NuGet::Detail {

// "scheme://host[:port]" in invariant lower case, the scheme's default port left out; no user
// information.
std::string SchemeAndAuthority(const Core::Net::Uri& url);
// The escaped path with every trailing "/" removed.
std::string PathWithoutTrailingSlashes(const Core::Net::Uri& url);
// An absolute http or https URL with a host: the only kind of address a feed request goes to.
bool IsWebAddress(const Core::Net::Uri& url);
// The text as an absolute http or https URL; none for anything else (a relative reference, a
// file: or other address).
std::optional<Core::Net::Uri> TryWebAddress(std::string_view text);

} // namespace Lumapak::PackageEngine::NuGet::Detail
