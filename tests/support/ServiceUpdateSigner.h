#pragma once
// A P-256 signing key for tests and benchmarks of the self-update client: its public coordinates in
// base64url, and signed metadata in JWS compact form with the raw 64-byte R || S signature.

#include "VKZ/UpdateManager/Trust/P256SigningKey.h"
#include "VKZ/UpdateManager/Trust/VkzServiceUpdates.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace VkzTest {

class ServiceUpdateSigner {
public:
    ServiceUpdateSigner() : key_(VKZ::UpdateManager::Trust::P256SigningKey::Generate()) {}

    std::string X() const { return Base64Url(key_.X()); }
    std::string Y() const { return Base64Url(key_.Y()); }

    // R || S of the SHA-256 ECDSA signature of `data`, 32 bytes each.
    std::string SignRaw(std::string_view data) const { return key_.SignRaw(data); }

    // base64url(header) "." base64url(payload) "." base64url(signature over the first two parts).
    std::string Compact(std::string_view headerJson, std::string_view payloadJson) const {
        const std::string signingInput = Base64Url(headerJson) + "." + Base64Url(payloadJson);
        return signingInput + "." + Base64Url(SignRaw(signingInput));
    }

    // The public key in the OpenSSL form the library verifies against, for floors of benchmarks.
    EVP_PKEY* Key() const {
        if (!publicKey_) {
            const std::string der = key_.PublicKeyDer();
            const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
            publicKey_.reset(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
            if (!publicKey_) {
                throw std::runtime_error("the public key could not be read back");
            }
        }
        return publicKey_.get();
    }

    static std::string Base64Url(std::string_view bytes) {
        return VKZ::UpdateManager::Trust::VkzServiceUpdates::Encode(bytes);
    }

private:
    struct FreeKey {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };

    VKZ::UpdateManager::Trust::P256SigningKey key_;
    mutable std::unique_ptr<EVP_PKEY, FreeKey> publicKey_;
};

} // namespace VkzTest
