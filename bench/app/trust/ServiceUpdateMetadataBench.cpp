// The metadata check of one offer (base64url, header, ES256, claims, the release's address) against
// the floor of OpenSSL verifying the same signature over the same bytes with a key already imported.
// Goal: the check costs at most 1.5 times the floor.

#include "ServiceUpdateSigner.h"

#include "VKZ/UpdateManager/Trust/ServiceUpdateJsonContext.h"
#include "VKZ/UpdateManager/Trust/VkzServiceUpdates.h"

#include <benchmark/benchmark.h>

#include <openssl/bn.h>
#include <openssl/ecdsa.h>

using namespace VKZ::UpdateManager::Trust;

namespace {

// The one moment used for both signing and checking, so the result does not depend on the
// machine's clock.
constexpr std::int64_t kNow = 1767225600;

// One signed offer together with what is needed to check it. The signer holds the key pair, the
// configuration trusts the public half of that same pair, and the metadata is signed over claims
// that carry the nonce. The constructor's body relies on the signer and the nonce being
// initialised before it runs.
struct Offer {
    VkzTest::ServiceUpdateSigner signer;
    ServiceUpdateConfiguration configuration;
    std::string nonce = VkzServiceUpdates::Encode(std::string(32, '\x5a'));
    std::string metadata;

    Offer() {
        configuration.Endpoint = "https://updates.vkz.test/v1/products/vkz-update-manager/updates";
        configuration.ProductId = "vkz-update-manager";
        configuration.AllowedOrigins =
            std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"https://updates.vkz.test"});
        configuration.Keys = std::make_shared<const std::vector<ServiceUpdateKey>>(
            std::vector<ServiceUpdateKey>{{"vkz-update-bench", signer.X(), signer.Y()}});
        // These claims must agree with what the benchmark later passes to the check: version
        // "1.0.0", this nonce, 42 and kNow. The two times span kNow to kNow + 300, so a check made
        // at kNow falls at the start of that span.
        ServiceUpdateClaims claims{
            1,  "vkz-services", "vkz-updates", "vkz-update-manager", "stable", "windows", "x64", "1.0.0", nonce,
            42, kNow,           kNow + 300,    std::nullopt};
        // The release's address lies under the one allowed origin set above, and its version 1.1.0
        // is higher than the 1.0.0 in the claims.
        claims.Release = ServiceRelease{"r-2",
                                        "1.1.0",
                                        "https://updates.vkz.test/d/vkz-setup-1.1.0.exe",
                                        48000000,
                                        std::string(64, 'a'),
                                        "Neue Version",
                                        "authenticode"};
        metadata = signer.Compact(R"({"alg":"ES256","kid":"vkz-update-bench","typ":"vkz-update+jwt"})",
                                  ServiceUpdateJsonContext::Write(claims));
    }
};

// Built on the first call and then kept, so key creation and signing stay outside the timed loops
// and both benchmarks work on the same signature.
const Offer& TheOffer() {
    static const Offer offer;
    return offer;
}

void BM_MetadataCheckOfOneOffer(benchmark::State& state) {
    const Offer& offer = TheOffer();
    for (auto _ : state) {
        auto claims = VkzServiceUpdates::VerifySignedMetadata(offer.metadata, offer.configuration, "1.0.0", offer.nonce,
                                                              kNow, 42);
        benchmark::DoNotOptimize(claims);
    }
}
BENCHMARK(BM_MetadataCheckOfOneOffer);

void BM_OpenSslVerifyFloor(benchmark::State& state) {
    const Offer& offer = TheOffer();
    // The compact form is header.claims.signature. Cutting at the last dot leaves header.claims,
    // the exact bytes that were signed, and the part after it is the signature.
    const std::string signingInput = offer.metadata.substr(0, offer.metadata.rfind('.'));
    const std::string raw = VkzServiceUpdates::Decode(offer.metadata.substr(offer.metadata.rfind('.') + 1));
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // An ES256 signature is r and s, 32 bytes each, one after the other. ECDSA_SIG_set0 takes
    // ownership of both numbers, so freeing sig frees them too.
    ECDSA_SIG_set0(sig, BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), 32, nullptr),
                   BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()) + 32, 32, nullptr));
    unsigned char* der = nullptr;
    // EVP_DigestVerify expects DER, not the raw 64 bytes. With der null, OpenSSL allocates the
    // buffer itself, which is why it is released with OPENSSL_free at the end.
    const int derLength = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    for (auto _ : state) {
        // The context is set up anew on each pass because one set-up serves one verification. Both
        // calls give 1 only on success; 0 and negative values count as failure.
        const int verified =
            EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, offer.signer.Key()) == 1 &&
            EVP_DigestVerify(context, der, static_cast<std::size_t>(derLength),
                             reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size()) == 1;
        if (!verified) {
            state.SkipWithError("the floor's signature does not verify");
            // Leaving the loop, not the function, lets the context and the DER buffer still be
            // freed.
            break;
        }
    }
    EVP_MD_CTX_free(context);
    OPENSSL_free(der);
}
BENCHMARK(BM_OpenSslVerifyFloor);

} // namespace
