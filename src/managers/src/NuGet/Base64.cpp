/*
 * Converts between raw bytes and base64 text with OpenSSL's block functions. Decoding first drops
 * whitespace and checks length, alphabet and padding itself, and raises InvalidDataError for
 * malformed text.
 */
#include "src/NuGet/Base64.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"

#include <openssl/evp.h>

#include <memory>

namespace Lumapak::PackageEngine::NuGet::Detail {

std::string EncodeBase64(std::string_view bytes) {
    // The extra byte holds the terminating NUL that EVP_EncodeBlock writes. Five bytes need 4 * 2
    // + 1 = 9, of which the 8 written characters are kept.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::string DecodeBase64(std::string_view text) {
    std::string compact;
    compact.reserve(text.size());
    for (const char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            compact.push_back(c);
        }
    }
    if (compact.size() % 4 != 0) {
        throw Core::InvalidDataError("The text is not valid base64.");
    }
    for (std::size_t i = 0; i < compact.size(); ++i) {
        const char c = compact[i];
        // An equals sign is accepted only as the last character or as the one before a final
        // equals sign, so "ab=c" is refused.
        const bool padding = c == '=' && i + 2 >= compact.size() && (i + 1 == compact.size() || compact.back() == '=');
        if (!Core::Text::IsAsciiLetterOrDigit(c) && c != '+' && c != '/' && !padding) {
            throw Core::InvalidDataError("The text is not valid base64.");
        }
    }
    std::string out(compact.size() / 4 * 3, '\0');
    const int written =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(compact.data()), static_cast<int>(compact.size()));
    if (written < 0) {
        throw Core::InvalidDataError("The text is not valid base64.");
    }
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t length = static_cast<std::size_t>(written);
    if (!compact.empty() && compact.back() == '=') {
        // "TQ==" decodes to three bytes, of which two are padding, leaving the single byte "M".
        length -= compact[compact.size() - 2] == '=' ? 2 : 1;
    }
    out.resize(length);
    return out;
}

} // namespace Lumapak::PackageEngine::NuGet::Detail
