/*
 * Builds matching inputs for the update tests: a configuration, the claims that fit it, a release
 * and the signed compact text. The defaults agree with each other on product, origin, key id,
 * nonce and time, so a test starts from metadata that verifies and changes one thing. Signing
 * serialises the claims with the production writer, and the signer passed to the configuration
 * must be the one that signs.
 */
#pragma once
// Configurations, claims and signed metadata for the self-update client's tests.

#include "ServiceUpdateSigner.h"
#include "VKZ/UpdateManager/Trust/ServiceUpdateJsonContext.h"
#include "VKZ/UpdateManager/Trust/VkzServiceUpdates.h"

#include <memory>
#include <string>
#include <vector>

namespace VkzTest::Trust {

using namespace VKZ::UpdateManager::Trust;

inline constexpr std::int64_t kNow = 1767225600; // 2026-01-01T00:00:00Z
inline const std::string kNonce = ServiceUpdateSigner::Base64Url(std::string(32, '\x5a'));
inline constexpr const char* kKid = "vkz-update-test";

// The one origin feeds both the endpoint and the allow list, so the endpoint's origin is allowed
// whichever origin a test passes. Only this signer's key is registered, under kKid.
inline ServiceUpdateConfiguration MakeConfiguration(const ServiceUpdateSigner& signer,
                                                    const std::string& origin = "https://updates.vkz.test",
                                                    bool msi = false) {
    ServiceUpdateConfiguration configuration;
    configuration.Endpoint = origin + std::string(VkzServiceUpdates::EndpointPath);
    configuration.ProductId = "vkz-update-manager";
    configuration.AllowedOrigins = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{origin});
    configuration.Keys = std::make_shared<const std::vector<ServiceUpdateKey>>(
        std::vector<ServiceUpdateKey>{{kKid, signer.X(), signer.Y()}});
    configuration.RequestMsiMetadata = msi;
    return configuration;
}

// Version 1.1.0 is newer than the 1.0.0 in MakeClaims, and 64 letters "a" have the length and
// alphabet of a SHA-256 text.
inline ServiceRelease MakeRelease(const std::string& origin = "https://updates.vkz.test") {
    return ServiceRelease{"r-2", "1.1.0",       origin + "/downloads/vkz-setup-1.1.0.exe", 4096, std::string(64, 'a'),
                          "Neu", "authenticode"};
}

// Release stays empty, meaning no update is offered. The lifetime of 300 seconds lies within the
// accepted window of 600.
inline ServiceUpdateClaims MakeClaims(const std::string& nonce = kNonce, std::int64_t now = kNow,
                                      std::int64_t sequence = 1) {
    ServiceUpdateClaims claims;
    claims.V = 1;
    claims.Iss = "vkz-services";
    claims.Aud = "vkz-updates";
    claims.ProductId = "vkz-update-manager";
    claims.Channel = "stable";
    claims.Platform = "windows";
    claims.Arch = "x64";
    claims.CurrentVersion = "1.0.0";
    claims.Nonce = nonce;
    claims.Sequence = sequence;
    claims.Iat = now;
    claims.Exp = now + 300;
    return claims;
}

// The key id is inserted without JSON escaping, so it must not contain quotes or backslashes.
inline std::string Header(const std::string& kid = kKid) {
    return R"({"alg":"ES256","kid":")" + kid + R"(","typ":"vkz-update+jwt"})";
}

inline std::string Sign(const ServiceUpdateSigner& signer, const ServiceUpdateClaims& claims,
                        const std::string& header = Header()) {
    return signer.Compact(header, ServiceUpdateJsonContext::Write(claims));
}

} // namespace VkzTest::Trust
