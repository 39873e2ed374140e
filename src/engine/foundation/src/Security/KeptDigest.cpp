#include "KeptDigest.h"

#include <openssl/evp.h>

#include <memory>

namespace Lumapak::Core::Security::Detail {

namespace {
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
} // namespace

bool KeptDigest(const EVP_MD* algorithm, std::string_view bytes, unsigned char* out, std::size_t size) noexcept {
    // Initialising a kept context again reuses its state instead of allocating one; each thread
    // has its own, so concurrent callers never share one.
    thread_local const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    unsigned int length = 0;
    return algorithm != nullptr && context != nullptr && EVP_DigestInit_ex2(context.get(), algorithm, nullptr) == 1 &&
           EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) == 1 &&
           EVP_DigestFinal_ex(context.get(), out, &length) == 1 && length == size;
}

} // namespace Lumapak::Core::Security::Detail
