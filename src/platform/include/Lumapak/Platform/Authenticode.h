#pragma once
// Authenticode verification of one file. The result carries the status code the Windows trust
// provider would return (0 = trusted), so callers classify results the same way on every platform.
// This implementation verifies portable-executable signatures itself: the image digest, the
// signer's signature, the certificate chain against a trust store (at the time of a valid RFC 3161
// timestamp, else now) and, on request, revocation.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::Platform {

// Trust-provider status codes (HRESULT values) that the verifier returns.
namespace AuthenticodeStatus {
inline constexpr std::int32_t Code(std::uint32_t value) { return static_cast<std::int32_t>(value); }

inline constexpr std::int32_t Trusted = 0;
inline constexpr std::int32_t FileNotFound = Code(0x80070002); // ERROR_FILE_NOT_FOUND
inline constexpr std::int32_t PathNotFound = Code(0x80070003); // ERROR_PATH_NOT_FOUND
inline constexpr std::int32_t AccessDenied = Code(0x80070005); // ERROR_ACCESS_DENIED
inline constexpr std::int32_t OutOfMemory = Code(0x8007000E); // E_OUTOFMEMORY
inline constexpr std::int32_t ReadFault = Code(0x8007001E); // ERROR_READ_FAULT
inline constexpr std::int32_t BadAlgorithm = Code(0x80090008); // NTE_BAD_ALGID
inline constexpr std::int32_t NoRevocationCheck = Code(0x80092012); // CRYPT_E_NO_REVOCATION_CHECK
inline constexpr std::int32_t RevocationOffline = Code(0x80092013); // CRYPT_E_REVOCATION_OFFLINE
inline constexpr std::int32_t BadEncoding = Code(0x8009310B); // CRYPT_E_ASN1_BADTAG
inline constexpr std::int32_t SystemFailure = Code(0x80096001); // TRUST_E_SYSTEM_ERROR
inline constexpr std::int32_t NoSignerCertificate = Code(0x80096002); // TRUST_E_NO_SIGNER_CERT
inline constexpr std::int32_t CertificateSignature = Code(0x80096004); // TRUST_E_CERT_SIGNATURE
inline constexpr std::int32_t BadDigest = Code(0x80096010); // TRUST_E_BAD_DIGEST
inline constexpr std::int32_t BasicConstraints = Code(0x80096019); // TRUST_E_BASIC_CONSTRAINTS
inline constexpr std::int32_t SubjectFormUnknown = Code(0x800B0003); // TRUST_E_SUBJECT_FORM_UNKNOWN
inline constexpr std::int32_t NoSignature = Code(0x800B0100); // TRUST_E_NOSIGNATURE
inline constexpr std::int32_t Expired = Code(0x800B0101); // CERT_E_EXPIRED
inline constexpr std::int32_t PathLengthConstraint = Code(0x800B0104); // CERT_E_PATHLENCONST
inline constexpr std::int32_t Critical = Code(0x800B0105); // CERT_E_CRITICAL
inline constexpr std::int32_t UntrustedRoot = Code(0x800B0109); // CERT_E_UNTRUSTEDROOT
inline constexpr std::int32_t Chaining = Code(0x800B010A); // CERT_E_CHAINING
inline constexpr std::int32_t TrustFailure = Code(0x800B010B); // TRUST_E_FAIL
inline constexpr std::int32_t Revoked = Code(0x800B010C); // CERT_E_REVOKED
inline constexpr std::int32_t WrongUsage = Code(0x800B0110); // CERT_E_WRONG_USAGE
inline constexpr std::int32_t ExplicitDistrust = Code(0x800B0111); // TRUST_E_EXPLICIT_DISTRUST
} // namespace AuthenticodeStatus

struct AuthenticodeOptions {
    // Check the certificates of the chain against their issuers' revocation lists, from the trust
    // store or fetched from the distribution points they name. As in the platform's default
    // code-signing policy, a list that cannot be had does not fail the check; a listed certificate
    // is reported revoked.
    bool CheckRevocation = true;
    // Trust anchors. With neither set, the system's certificate bundle is used.
    std::optional<std::filesystem::path> TrustedCaFile;
    std::optional<std::filesystem::path> TrustedCaFolder;

    bool operator==(const AuthenticodeOptions&) const = default;
};

struct AuthenticodeResult {
    std::int32_t Status = AuthenticodeStatus::TrustFailure;
    // All set only when the file is trusted and its signer certificate could be read.
    std::optional<std::string> Signer; // simple display name of the subject
    std::optional<std::string> SignerCertificateSha256; // upper-case hex of the DER bytes
    // The certificate's subject and issuer as RFC 2253 text, so a renewed certificate of the same
    // holder from the same authority can be told from another one.
    std::optional<std::string> SignerSubject;
    std::optional<std::string> SignerIssuer;

    bool operator==(const AuthenticodeResult&) const = default;
};

// Never raises: every failure, including a missing or unreadable file, is a non-zero status.
AuthenticodeResult VerifyAuthenticode(const std::filesystem::path& file, const AuthenticodeOptions& options = {});

// What a detached signature vouches for and who signed it; all but Status are set only when it is
// Trusted.
struct AuthenticodeContentCheck {
    std::int32_t Status = AuthenticodeStatus::TrustFailure;
    // The subject of SpcIndirectDataContent: its type (dotted object identifier) and, when that is
    // SIP information, the SIP's GUID (its 16 octets as encoded).
    std::string SubjectType;
    std::string SipGuid;
    // The digest the signer vouches for: its algorithm (OpenSSL's short name, "SHA256") and value.
    // Computing the subject's digest and comparing is the caller's part.
    std::string DigestAlgorithm;
    std::string Digest;
    // The signer certificate's subject as Windows writes an X.500 name: most specific attribute
    // first, ", " between them, "S" for the state ("CN=Name, O=Org, L=City, S=State, C=US").
    std::optional<std::string> SignerSubject;
    std::optional<std::string> SignerCertificateSha256; // upper-case hex of the DER bytes
};

// Checks a detached Authenticode signature (the DER PKCS#7 SignedData over SpcIndirectDataContent
// that a package carries in a file of its own, nothing but zero padding after it): its signer's signed attributes and
// signature hold, and the signer certificate may sign code. With `chain`, its chain is also checked as
// VerifyAuthenticode checks it (trust anchors, validity at a verified timestamp or now, usage of
// every certificate, revocation on request); without, the chain is not checked at all. Never raises.
AuthenticodeContentCheck VerifyDetachedAuthenticode(std::string_view der, const AuthenticodeOptions* chain);

} // namespace Lumapak::Platform
