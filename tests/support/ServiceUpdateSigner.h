#pragma once
// A P-256 signing key for tests and benchmarks of the self-update client: its public coordinates in
// base64url, and signed metadata in JWS compact form with the raw 64-byte R || S signature.

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace VkzTest {

class ServiceUpdateSigner {
public:
    ServiceUpdateSigner() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free) {
        if (!key_) {
            throw std::runtime_error("no P-256 key");
        }
    }

    std::string X() const { return Coordinate(OSSL_PKEY_PARAM_EC_PUB_X); }
    std::string Y() const { return Coordinate(OSSL_PKEY_PARAM_EC_PUB_Y); }

    // R || S of the SHA-256 ECDSA signature of `data`, 32 bytes each.
    std::string SignRaw(std::string_view data) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        std::size_t length = 0;
        if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
            EVP_DigestSign(context.get(), nullptr, &length, Bytes(data), data.size()) != 1) {
            throw std::runtime_error("signing failed");
        }
        std::string der(length, '\0');
        if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(der.data()), &length, Bytes(data),
                           data.size()) != 1) {
            throw std::runtime_error("signing failed");
        }
        const unsigned char* cursor = Bytes(der);
        ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(length));
        std::string raw(64, '\0');
        BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(raw.data()), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
        ECDSA_SIG_free(sig);
        return raw;
    }

    // base64url(header) "." base64url(payload) "." base64url(signature over the first two parts).
    std::string Compact(std::string_view headerJson, std::string_view payloadJson) const {
        const std::string signingInput = Base64Url(headerJson) + "." + Base64Url(payloadJson);
        return signingInput + "." + Base64Url(SignRaw(signingInput));
    }

    // The public key in the OpenSSL form the library verifies against, for floors of benchmarks.
    EVP_PKEY* Key() const { return key_.get(); }

    static std::string Base64Url(std::string_view bytes) {
        std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), Bytes(bytes),
                                            static_cast<int>(bytes.size()));
        text.resize(static_cast<std::size_t>(written));
        while (!text.empty() && text.back() == '=')
            text.pop_back();
        for (char& c : text)
            c = c == '+' ? '-' : c == '/' ? '_' : c;
        return text;
    }

private:
    static const unsigned char* Bytes(std::string_view text) {
        return reinterpret_cast<const unsigned char*>(text.data());
    }
    std::string Coordinate(const char* name) const {
        BIGNUM* value = nullptr;
        if (EVP_PKEY_get_bn_param(key_.get(), name, &value) != 1) {
            throw std::runtime_error("no coordinate");
        }
        std::string bytes(32, '\0');
        BN_bn2binpad(value, reinterpret_cast<unsigned char*>(bytes.data()), 32);
        BN_free(value);
        return Base64Url(bytes);
    }

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

} // namespace VkzTest
