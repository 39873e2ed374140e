#pragma once
// Standard base64 (RFC 4648 with padding) through OpenSSL's codec, for stored passwords and Basic
// credentials. Included only by this area's .cpp files.

#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::NuGet::Detail {

std::string EncodeBase64(std::string_view bytes);
// White space between the characters is allowed; anything else that is no base64 (a wrong
// padding, a stray character) raises InvalidDataError.
std::string DecodeBase64(std::string_view text);

} // namespace Lumapak::PackageEngine::NuGet::Detail
