#pragma once
// The MD5 digest of short texts (identifiers) on a context kept per thread; SHA-256 is
// Security::Sha256::Of.

#include <array>
#include <string_view>

namespace Lumapak::Core::CoreTools {

// The MD5 digest of the bytes. Throws CryptographicError when MD5 is not available.
std::array<unsigned char, 16> Md5Digest(std::string_view bytes);

} // namespace Lumapak::Core::CoreTools
