#pragma once
// A fresh ECDSA key pair on NIST P-256 that signs in the form signed update metadata uses. The
// program's self-check of its verification signs an offer of its own with one; the tests do too.
// The private key never leaves the object, and is released with it. Move-only.

#include <memory>
#include <string>
#include <string_view>

namespace VKZ::UpdateManager::Trust {

class P256SigningKey {
public:
    // A new random key pair; CryptographicError with the library's reason when none is made.
    static P256SigningKey Generate();

    P256SigningKey(P256SigningKey&&) noexcept;
    P256SigningKey& operator=(P256SigningKey&&) noexcept;
    ~P256SigningKey();

    // The public point's coordinates, 32 bytes each, big-endian.
    std::string X() const;
    std::string Y() const;
    // The public key as DER SubjectPublicKeyInfo.
    std::string PublicKeyDer() const;
    // The ECDSA signature with SHA-256 of `data` as R || S, two 32-byte big-endian numbers (the
    // JWS form); CryptographicError when signing fails.
    std::string SignRaw(std::string_view data) const;

private:
    struct Key;
    explicit P256SigningKey(std::unique_ptr<Key> key);
    std::unique_ptr<Key> key_;
};

} // namespace VKZ::UpdateManager::Trust
