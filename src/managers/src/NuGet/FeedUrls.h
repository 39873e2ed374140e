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

// The address a feed request is sent to: a plain-http address loses its user information, which
// the transport would otherwise send as Basic credentials anyone on the way can read (stored
// credentials never go to such a feed either); any other address as it is.
Core::Net::Uri RequestAddress(const Core::Net::Uri& url);

// The status's symbolic name as the feeds' own tooling writes it (NotFound, Unauthorized, ...); its
// number when it has none.
std::string StatusName(int status);
// The reference resolved against the absolute base address (RFC 3986); none when either is
// malformed or the result is no absolute http or https address.
std::optional<std::string> ResolveReference(std::string_view base, std::string_view reference);

} // namespace Lumapak::PackageEngine::NuGet::Detail
