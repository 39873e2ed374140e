#include "Lumapak/Core/Security/Sha256.h"

#include "KeptDigest.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace Lumapak::Core::Security::Sha256 {

namespace {

constexpr const char* kUnavailable = "SHA-256 ist nicht verfügbar.";

std::string_view AsText(const Digest& digest) { return {reinterpret_cast<const char*>(digest.data()), digest.size()}; }

} // namespace

Digest Of(std::string_view bytes) {
    // Fetched once: a digest named by EVP_sha256() is looked up again in the provider on every call.
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    Digest digest{};
    if (!Detail::KeptDigest(sha256, bytes, digest.data(), digest.size())) {
        throw CryptographicError(kUnavailable);
    }
    return digest;
}

Digest OfStream(std::istream& stream, std::uint64_t* bytesRead, std::size_t pieceBytes) {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        throw CryptographicError(kUnavailable);
    }
    std::vector<char> piece(pieceBytes == 0 ? 1 : pieceBytes);
    std::uint64_t read = 0;
    while (stream) {
        stream.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const std::streamsize got = stream.gcount();
        if (got > 0) {
            if (EVP_DigestUpdate(context.get(), piece.data(), static_cast<std::size_t>(got)) != 1) {
                throw CryptographicError(kUnavailable);
            }
            read += static_cast<std::uint64_t>(got);
        }
    }
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) {
        throw CryptographicError(kUnavailable);
    }
    if (bytesRead) {
        *bytesRead = read;
    }
    return digest;
}

std::string HexUpper(const Digest& digest) { return Text::ToHexUpper(AsText(digest)); }

std::string HexLower(const Digest& digest) { return Text::ToHexLower(AsText(digest)); }

} // namespace Lumapak::Core::Security::Sha256
