#pragma once
// Certificate chains of signers: the trust store and the chain check with its revocation step.

#include "Lumapak/Platform/Authenticode.h"
#include "src/Authenticode/OpenSsl.h"

#include <cstdint>
#include <optional>

namespace Lumapak::Platform::AuthenticodeDetail {

// The trust anchors: the configured CA file and folder, or the system's certificate bundle.
class TrustStore {
public:
    std::int32_t Load(const AuthenticodeOptions& options);
    X509_STORE* Get() const { return store_.get(); }
    // Gives up ownership of the store (for callers that take it over).
    X509_STORE* Release() { return store_.release(); }

private:
    StorePtr store_;
};

struct ChainRequest {
    X509* Leaf = nullptr;
    STACK_OF(X509) * Untrusted = nullptr; // intermediates offered by the signature
    std::optional<std::int64_t> At; // seconds since the epoch; none means now
    bool CheckRevocation = false;
    // Extended key usage (XKU_ bits) that every certificate below the anchor must allow when it
    // restricts its usage at all.
    std::uint32_t RequiredUsage = 0;
};

// True when the certificate's extended key usage allows `usage` (XKU_ bits) or any usage, or when it
// restricts its usage not at all.
bool AllowsUsage(X509* certificate, std::uint32_t usage);

// Builds and checks the chain from the leaf to a trust anchor; the trust status of the result.
std::int32_t VerifyChain(const TrustStore& store, const ChainRequest& request);

// Adds to `crls` the revocation lists that `certificate` names in its distribution points and
// that could be fetched. A list that cannot be fetched is left out.
void AddDistributionPointCrls(X509* certificate, STACK_OF(X509_CRL) * crls);

} // namespace Lumapak::Platform::AuthenticodeDetail
