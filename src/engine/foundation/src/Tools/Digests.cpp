#include "Lumapak/Core/Tools/Digests.h"

#include "Lumapak/Core/Errors.h"
#include "src/Security/KeptDigest.h"

#include <openssl/evp.h>

namespace Lumapak::Core::CoreTools {

std::array<unsigned char, 16> Md5Digest(std::string_view bytes) {
    // Fetched once: a digest named by EVP_md5() is looked up again in the provider on every call.
    static EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    std::array<unsigned char, 16> digest{};
    if (!Security::Detail::KeptDigest(md5, bytes, digest.data(), digest.size())) {
        throw CryptographicError("MD5 is not available");
    }
    return digest;
}

} // namespace Lumapak::Core::CoreTools
