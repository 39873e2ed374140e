#pragma once
// Timestamps on a signer's signature (RFC 3161 tokens in the signer's unsigned attributes).

#include "Lumapak/Platform/Authenticode.h"
#include "src/Authenticode/OpenSsl.h"

#include <cstdint>
#include <optional>

namespace Lumapak::Platform::AuthenticodeDetail {

// The time, in seconds since the epoch, of the first timestamp on `signer`'s signature that
// verifies: its token is signed by a time-stamping authority that chains to the trust store (at
// the stamped time), and it stamps exactly this signature. None when there is no such timestamp.
std::optional<std::int64_t> VerifiedTimestamp(PKCS7* signature, PKCS7_SIGNER_INFO* signer,
                                              const AuthenticodeOptions& options);

} // namespace Lumapak::Platform::AuthenticodeDetail
