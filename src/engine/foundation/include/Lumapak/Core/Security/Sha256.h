#pragma once
// SHA-256 over the crypto library, for every digest the program computes or checks (downloads,
// receipts, index files, pipe names), and its hexadecimal forms.

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

namespace Lumapak::Core::Security::Sha256 {

using Digest = std::array<std::uint8_t, 32>;

// The digest of the bytes. Raises CryptographicError "SHA-256 ist nicht verfügbar." when the
// library cannot compute one.
Digest Of(std::string_view bytes);

// The digest of everything the stream gives from where it stands to its end, read in pieces of
// `pieceBytes` (the most held at once); `bytesRead`, when given, gets how many bytes went in. A
// stream that fails part-way leaves its bad bit set for the caller to check: the digest is then
// of what was read. Raises CryptographicError as Of does.
Digest OfStream(std::istream& stream, std::uint64_t* bytesRead = nullptr, std::size_t pieceBytes = 65536);

// The 64 hexadecimal digits of a digest, upper or lower case.
std::string HexUpper(const Digest& digest);
std::string HexLower(const Digest& digest);

} // namespace Lumapak::Core::Security::Sha256
