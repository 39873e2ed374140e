/*
 * Makes P-256 key pairs with OpenSSL and gives out the public key and signatures in the forms a
 * protocol needs. Generate creates the pair, X and Y return the coordinates of the public point,
 * PublicKeyDer the whole public key, and SignRaw a 64-byte signature over SHA-256. All of them
 * work on the one EVP_PKEY held by Key, and OpenSSL failures become CryptographicError.
 */
#include "VKZ/UpdateManager/Trust/P256SigningKey.h"

#include "Lumapak/Core/Errors.h"

#include "OpenSslReason.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace VKZ::UpdateManager::Trust {

using Detail::OpenSslReason;
using Lumapak::Core::CryptographicError;

namespace {

const unsigned char* Bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

} // namespace

// Owns the OpenSSL key. EVP_PKEY_free accepts null, so a failed generation needs no special case.
struct P256SigningKey::Key {
    EVP_PKEY* Value = nullptr;
    ~Key() { EVP_PKEY_free(Value); }
};

// The members below are defined here because destroying the unique_ptr needs the complete Key
// type. A moved-from object holds no key, and its other methods must not be called.
P256SigningKey::P256SigningKey(std::unique_ptr<Key> key) : key_(std::move(key)) {}
P256SigningKey::P256SigningKey(P256SigningKey&&) noexcept = default;
P256SigningKey& P256SigningKey::operator=(P256SigningKey&&) noexcept = default;
P256SigningKey::~P256SigningKey() = default;

P256SigningKey P256SigningKey::Generate() {
    // OpenSslReason reports the oldest queued error, so leftovers from earlier calls must go
    // first.
    ERR_clear_error();
    auto key = std::make_unique<Key>();
    key->Value = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (!key->Value) {
        throw CryptographicError(OpenSslReason("No P-256 key pair could be made"));
    }
    return P256SigningKey(std::move(key));
}

namespace {

std::string Coordinate(const EVP_PKEY* key, const char* name) {
    BIGNUM* value = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &value) != 1) {
        throw CryptographicError(OpenSslReason("The public point could not be read"));
    }
    std::string bytes(32, '\0');
    // Pads with leading zeros to 32 bytes: the number 1 becomes 31 zero bytes and one 0x01.
    // Without this, a small coordinate would come out shorter.
    const int written = BN_bn2binpad(value, reinterpret_cast<unsigned char*>(bytes.data()), 32);
    BN_free(value);
    if (written != 32) {
        throw CryptographicError("The public point could not be read");
    }
    return bytes;
}

} // namespace

std::string P256SigningKey::X() const { return Coordinate(key_->Value, OSSL_PKEY_PARAM_EC_PUB_X); }

std::string P256SigningKey::Y() const { return Coordinate(key_->Value, OSSL_PKEY_PARAM_EC_PUB_Y); }

std::string P256SigningKey::PublicKeyDer() const {
    const int length = i2d_PUBKEY(key_->Value, nullptr);
    if (length <= 0) {
        throw CryptographicError(OpenSslReason("The public key could not be written"));
    }
    std::string der(static_cast<std::size_t>(length), '\0');
    // i2d_PUBKEY moves the pointer past what it wrote, so it gets a copy. The first call, with
    // null, only measured the length.
    auto* cursor = reinterpret_cast<unsigned char*>(der.data());
    if (i2d_PUBKEY(key_->Value, &cursor) != length) {
        throw CryptographicError(OpenSslReason("The public key could not be written"));
    }
    return der;
}

std::string P256SigningKey::SignRaw(std::string_view data) const {
    ERR_clear_error();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t length = 0;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_->Value) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, Bytes(data), data.size()) != 1) {
        throw CryptographicError(OpenSslReason("Signing failed"));
    }
    std::string der(length, '\0');
    // The measuring call gave an upper limit; this one sets length to the bytes really written,
    // which varies in DER. Only those are parsed below.
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(der.data()), &length, Bytes(data),
                       data.size()) != 1) {
        throw CryptographicError(OpenSslReason("Signing failed"));
    }
    // OpenSSL signs in DER; the JWS form is R and S as two 32-byte big-endian numbers.
    const unsigned char* cursor = Bytes(der);
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> signature(
        d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(length)), ECDSA_SIG_free);
    std::string raw(64, '\0');
    auto* out = reinterpret_cast<unsigned char*>(raw.data());
    // R fills bytes 0 to 31 and S bytes 32 to 63. Both numbers still belong to signature and are
    // not freed separately.
    if (!signature || BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), out, 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), out + 32, 32) != 32) {
        throw CryptographicError(OpenSslReason("Signing failed"));
    }
    return raw;
}

} // namespace VKZ::UpdateManager::Trust
