#pragma once
// A one-shot digest on a context kept per thread: creating and freeing a context per call costs
// more than hashing a short text, and listings hash thousands of them.

#include <cstddef>
#include <string_view>

typedef struct evp_md_st EVP_MD;

namespace Lumapak::Core::Security::Detail {

// Writes the digest of `bytes` under `algorithm` (null: unavailable) to `out`, which holds `size`
// bytes. False when the library cannot compute it or its length is not `size`.
bool KeptDigest(const EVP_MD* algorithm, std::string_view bytes, unsigned char* out, std::size_t size) noexcept;

} // namespace Lumapak::Core::Security::Detail
