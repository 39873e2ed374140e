#include "Lumapak/Core/Security/SignatureCheck.h"

#include "Lumapak/Platform/HResultText.h"

#include <fmt/format.h>

namespace Lumapak::Core::Security {

namespace {

constexpr std::uint32_t TrustNoSignature = 0x800B0100;
constexpr std::uint32_t TrustSubjectFormUnknown = 0x800B0003;
constexpr std::uint32_t TrustBadDigest = 0x80096010;
constexpr std::uint32_t CertUntrustedRoot = 0x800B0109;
constexpr std::uint32_t CertExpired = 0x800B0101;
constexpr std::uint32_t CertRevoked = 0x800B010C;
constexpr std::uint32_t TrustExplicitDistrust = 0x800B0111;

} // namespace

std::string_view SignatureKindName(SignatureKind kind) {
    switch (kind) {
    case SignatureKind::Valid: return "Valid";
    case SignatureKind::NotSigned: return "NotSigned";
    case SignatureKind::UnsignedFileType: return "UnsignedFileType";
    case SignatureKind::Tampered: return "Tampered";
    case SignatureKind::UntrustedRoot: return "UntrustedRoot";
    case SignatureKind::Expired: return "Expired";
    case SignatureKind::Revoked: return "Revoked";
    case SignatureKind::DistrustedPublisher: return "DistrustedPublisher";
    case SignatureKind::Unverifiable: return "Unverifiable";
    }
    return "Unverifiable";
}

SignatureCheck::SignatureCheck(std::int32_t status, std::optional<std::string> signer,
                               std::optional<std::string> signerCertificateSha256,
                               std::optional<SignerNames> signerNames)
    : status_(status), signer_(std::move(signer)), signerCertificateSha256_(std::move(signerCertificateSha256)),
      signerNames_(std::move(signerNames)) {}

SignatureKind SignatureCheck::Kind() const {
    switch (static_cast<std::uint32_t>(status_)) {
    case 0: return SignatureKind::Valid;
    case TrustNoSignature: return SignatureKind::NotSigned;
    case TrustSubjectFormUnknown: return SignatureKind::UnsignedFileType;
    case TrustBadDigest: return SignatureKind::Tampered;
    case CertUntrustedRoot: return SignatureKind::UntrustedRoot;
    case CertExpired: return SignatureKind::Expired;
    case CertRevoked: return SignatureKind::Revoked;
    case TrustExplicitDistrust: return SignatureKind::DistrustedPublisher;
    default: return SignatureKind::Unverifiable;
    }
}

std::string SignatureCheck::Describe() const {
    switch (Kind()) {
    case SignatureKind::Valid: return "signed by " + signer_.value_or("an unknown publisher");
    case SignatureKind::NotSigned: return "not signed";
    case SignatureKind::UnsignedFileType: return "of a file type that carries no Authenticode signature";
    case SignatureKind::Tampered: return "its signature does not match its contents";
    case SignatureKind::UntrustedRoot: return "signed with a certificate this computer does not trust";
    case SignatureKind::Expired: return "signed with an expired certificate";
    case SignatureKind::Revoked: return "signed with a revoked certificate";
    case SignatureKind::DistrustedPublisher: return "signed by a publisher this computer distrusts";
    case SignatureKind::Unverifiable: break;
    }
    return "its signature could not be verified (" + Platform::HResultHex(status_) + ")";
}

std::string SignatureCheck::ToString() const {
    return fmt::format("SignatureCheck {{ Status = {}, Signer = {}, SignerCertificateSha256 = {}, "
                       "IsValid = {}, Kind = {} }}",
                       status_, signer_.value_or(""), signerCertificateSha256_.value_or(""),
                       IsValid() ? "True" : "False", SignatureKindName(Kind()));
}

} // namespace Lumapak::Core::Security

std::size_t std::hash<Lumapak::Core::Security::SignatureCheck>::operator()(
    const Lumapak::Core::Security::SignatureCheck& check) const noexcept {
    std::size_t seed = std::hash<std::int32_t>{}(check.Status());
    const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2); };
    mix(std::hash<std::optional<std::string>>{}(check.Signer()));
    mix(std::hash<std::optional<std::string>>{}(check.SignerCertificateSha256()));
    return seed;
}
