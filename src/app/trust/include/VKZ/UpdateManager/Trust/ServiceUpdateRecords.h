#pragma once
// The self-update client's configuration and the records it exchanges with the update service or
// keeps on disk. Value types: an absent text is none, and records compare by value, except the two
// lists of a configuration, which are shared by copies and compare by identity.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace VKZ::UpdateManager::Trust {

using OptionalText = std::optional<std::string>;

// One key that may sign update metadata: a P-256 public key with its coordinates in base64url.
struct ServiceUpdateKey {
    OptionalText Kid;
    OptionalText X;
    OptionalText Y;
    bool operator==(const ServiceUpdateKey&) const = default;
};

struct ServiceUpdateConfiguration {
    // Absolute HTTPS address of this product's metadata endpoint.
    OptionalText Endpoint;
    OptionalText ProductId;
    // HTTPS origins an installer may come from; null means none configured.
    std::shared_ptr<const std::vector<std::string>> AllowedOrigins;
    // Signer an executable installer must carry; none: in-app installation is not released.
    OptionalText Publisher;
    std::shared_ptr<const std::vector<ServiceUpdateKey>> Keys;
    // Ask for MSI metadata ("authenticode-msi") instead of a signed executable's ("authenticode").
    bool RequestMsiMetadata = false;
    // SHA-256 of the MSI publisher's certificate, 64 hexadecimal digits.
    OptionalText MsiPublisherCertificateSha256;
    bool operator==(const ServiceUpdateConfiguration&) const = default;
};

// One offered release.
struct ServiceRelease {
    OptionalText ReleaseId;
    OptionalText Version;
    OptionalText Url;
    std::int64_t Size = 0;
    OptionalText Sha256;
    OptionalText Notes;
    OptionalText ArtifactKind;
    bool operator==(const ServiceRelease&) const = default;
};

// The payload of signed metadata.
struct ServiceUpdateClaims {
    std::int32_t V = 0;
    OptionalText Iss;
    OptionalText Aud;
    OptionalText ProductId;
    OptionalText Channel;
    OptionalText Platform;
    OptionalText Arch;
    OptionalText CurrentVersion;
    OptionalText Nonce;
    std::int64_t Sequence = 0;
    // Unix seconds (UTC).
    std::int64_t Iat = 0;
    std::int64_t Exp = 0;
    // None when the service knows no newer release.
    std::optional<ServiceRelease> Release;
    bool operator==(const ServiceUpdateClaims&) const = default;
};

// The protected header of signed metadata.
struct ServiceUpdateHeader {
    OptionalText Alg;
    OptionalText Kid;
    OptionalText Typ;
    bool operator==(const ServiceUpdateHeader&) const = default;
};

// The body of the service's answer: the signed metadata in JWS compact form.
struct ServiceUpdateResponse {
    OptionalText Metadata;
    bool operator==(const ServiceUpdateResponse&) const = default;
};

// The anti-rollback state: the endpoint it belongs to, the highest accepted sequence number and the
// latest verified issue time (Unix seconds, UTC).
struct ServiceUpdateState {
    OptionalText Endpoint;
    std::int64_t Sequence = 0;
    std::int64_t ServerTime = 0;
    bool operator==(const ServiceUpdateState&) const = default;
};

// Diagnostic text forms: the record's name and its members as "Name = value" pairs in declaration
// order inside braces; an absent value shows as nothing.
std::string ToString(const ServiceUpdateKey& key);
std::string ToString(const ServiceUpdateConfiguration& configuration);
std::string ToString(const ServiceRelease& release);
std::string ToString(const ServiceUpdateClaims& claims);
std::string ToString(const ServiceUpdateHeader& header);
std::string ToString(const ServiceUpdateResponse& response);
std::string ToString(const ServiceUpdateState& state);

} // namespace VKZ::UpdateManager::Trust
