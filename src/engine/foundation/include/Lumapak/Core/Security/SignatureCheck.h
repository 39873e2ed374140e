#pragma once
// The result of an Authenticode check of one file: the trust status, the signer and its
// certificate hash, and the classification used in messages.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::Core::Security {

enum class SignatureKind {
    Valid = 0,
    NotSigned = 1,
    UnsignedFileType = 2,
    Tampered = 3,
    UntrustedRoot = 4,
    Expired = 5,
    Revoked = 6,
    DistrustedPublisher = 7,
    Unverifiable = 8,
};

// The kind's name ("Valid", "NotSigned", ...).
std::string_view SignatureKindName(SignatureKind kind);

// The distinguished names of a signer certificate, RFC 2253 text.
struct SignerNames {
    std::string Subject;
    std::string Issuer;
    bool operator==(const SignerNames&) const = default;
};

// Immutable value record. Equality and hash cover status, signer and certificate hash.
class SignatureCheck {
public:
    explicit SignatureCheck(std::int32_t status, std::optional<std::string> signer = std::nullopt,
                            std::optional<std::string> signerCertificateSha256 = std::nullopt,
                            std::optional<SignerNames> signerNames = std::nullopt);

    // The trust provider's result code; 0 means trusted.
    std::int32_t Status() const { return status_; }
    // Simple display name of the signer's certificate; absent unless trusted.
    const std::optional<std::string>& Signer() const { return signer_; }
    // SHA-256 of the signer certificate's encoded bytes, 64 upper-case hexadecimal digits;
    // absent unless trusted.
    const std::optional<std::string>& SignerCertificateSha256() const { return signerCertificateSha256_; }
    // Subject and issuer of the signer's certificate; absent unless trusted.
    const std::optional<SignerNames>& Names() const { return signerNames_; }

    bool IsValid() const { return status_ == 0; }
    SignatureKind Kind() const;
    // The English phrase for messages, e.g. "signed by Example Ltd" or "not signed".
    std::string Describe() const;
    // "SignatureCheck { Status = ..., Signer = ..., SignerCertificateSha256 = ..., IsValid = ...,
    // Kind = ... }".
    std::string ToString() const;

    bool operator==(const SignatureCheck& other) const {
        return status_ == other.status_ && signer_ == other.signer_ &&
               signerCertificateSha256_ == other.signerCertificateSha256_;
    }

private:
    std::int32_t status_;
    std::optional<std::string> signer_;
    std::optional<std::string> signerCertificateSha256_;
    std::optional<SignerNames> signerNames_;
};

} // namespace Lumapak::Core::Security

template <> struct std::hash<Lumapak::Core::Security::SignatureCheck> {
    std::size_t operator()(const Lumapak::Core::Security::SignatureCheck& check) const noexcept;
};
