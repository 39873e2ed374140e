#include "KeptDigest.h"

#include "Lumapak/Platform/ThreadSlot.h"

#include <openssl/evp.h>

#include <exception>

namespace Lumapak::Core::Security::Detail {

namespace {
// The calling thread's context; null when none could be made.
EVP_MD_CTX* ThreadContext() noexcept {
    static Platform::ThreadSlot slot(
        [](void* context) noexcept { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context)); });
    if (void* context = slot.Get()) {
        return static_cast<EVP_MD_CTX*>(context);
    }
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    try {
        slot.Set(context);
    } catch (const std::exception&) {
        // Unkept, it would leak: the caller reports the digest as failed.
        EVP_MD_CTX_free(context);
        return nullptr;
    }
    return context;
}
} // namespace

bool KeptDigest(const EVP_MD* algorithm, std::string_view bytes, unsigned char* out, std::size_t size) noexcept {
    // Initialising a kept context again reuses its state instead of allocating one; each thread
    // has its own, so concurrent callers never share one.
    EVP_MD_CTX* context = ThreadContext();
    unsigned int length = 0;
    return algorithm != nullptr && context != nullptr && EVP_DigestInit_ex2(context, algorithm, nullptr) == 1 &&
           EVP_DigestUpdate(context, bytes.data(), bytes.size()) == 1 &&
           EVP_DigestFinal_ex(context, out, &length) == 1 && length == size;
}

} // namespace Lumapak::Core::Security::Detail
