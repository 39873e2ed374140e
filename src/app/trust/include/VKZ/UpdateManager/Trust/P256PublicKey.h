#pragma once
// An imported ECDSA public key on NIST P-256; released when the value goes. Move-only.

#include <memory>
#include <string_view>

namespace VKZ::UpdateManager::Trust {

class P256PublicKey {
public:
    // The uncompressed point 0x04 || X || Y (65 bytes). Raises CryptographicError with the
    // library's reason for a point it refuses (not on the curve, say).
    static P256PublicKey FromPoint(std::string_view uncompressedPoint);

    P256PublicKey(P256PublicKey&&) noexcept;
    P256PublicKey& operator=(P256PublicKey&&) noexcept;
    ~P256PublicKey();

    // Whether `signature` is the raw 64-byte R || S (big-endian) ECDSA signature with SHA-256 of
    // `data`; false for any other length or a value that does not verify.
    bool VerifyRawSignature(std::string_view data, std::string_view signature) const;

private:
    struct Key;
    explicit P256PublicKey(std::unique_ptr<Key> key);
    std::unique_ptr<Key> key_;
};

} // namespace VKZ::UpdateManager::Trust
