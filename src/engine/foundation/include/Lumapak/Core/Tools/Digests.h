#pragma once
// One-shot digests of short texts (identifiers, row keys), each on a context kept per thread:
// creating and freeing one per call costs more than hashing the text.

#include <array>
#include <string_view>

namespace Lumapak::Core::CoreTools {

// The MD5 digest of the bytes. Throws CryptographicError when MD5 is not available.
std::array<unsigned char, 16> Md5Digest(std::string_view bytes);
// The SHA-256 digest of the bytes. Throws CryptographicError when SHA-256 is not available.
std::array<unsigned char, 32> Sha256Digest(std::string_view bytes);

} // namespace Lumapak::Core::CoreTools
