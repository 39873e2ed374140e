#include "Lumapak/Core/Tools/Digests.h"

#include "Lumapak/Core/Errors.h"

#include <openssl/evp.h>

#include <memory>
#include <string>

namespace Lumapak::Core::CoreTools {

namespace {

struct ContextFree {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};

// Initialising a kept context again for the same algorithm reuses its state instead of
// allocating one; each thread has its own, so concurrent callers never share one.
template <std::size_t Size>
std::array<unsigned char, Size> Digest(const EVP_MD* algorithm, std::string_view bytes, const char* name) {
    thread_local const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    std::array<unsigned char, Size> digest{};
    unsigned int length = 0;
    if (algorithm == nullptr || context == nullptr || EVP_DigestInit_ex2(context.get(), algorithm, nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != Size) {
        throw CryptographicError(std::string(name) + " is not available");
    }
    return digest;
}

} // namespace

std::array<unsigned char, 16> Md5Digest(std::string_view bytes) {
    // Fetched once: a digest named by EVP_md5() is looked up again in the provider on every call.
    static EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return Digest<16>(md5, bytes, "MD5");
}

std::array<unsigned char, 32> Sha256Digest(std::string_view bytes) {
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return Digest<32>(sha256, bytes, "SHA-256");
}

} // namespace Lumapak::Core::CoreTools
