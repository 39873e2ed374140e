// The check of one signed answer of the update service and of the release it offers; no state, no
// file, no network.

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Json/Binding.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Text/TrailingSlashes.h"
#include "VKZ/UpdateManager/Trust/ServiceUpdateJsonContext.h"
#include "VKZ/UpdateManager/Trust/VkzServiceUpdates.h"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace VKZ::UpdateManager::Trust {

using Lumapak::Core::CryptographicError;
using Lumapak::Core::InvalidDataError;

namespace {

constexpr const char* kNotReleased = "Nicht freigegebenes VKZ-Updatepaket.";
constexpr const char* kMismatch = "VKZ-Updateantwort ist abgelaufen, wiederholt oder passt nicht zu dieser Anfrage.";

using Lumapak::Core::Text::IsBlank;

bool IsLowerCase(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The names of the root object's members as the text spells them, repeats included: a value tree
// keeps one member per name, which would let a repeated member pass as one.
class RootMemberNames {
public:
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

    std::vector<std::string> Names;

    bool on_document_begin(boost::system::error_code&) { return true; }
    bool on_document_end(boost::system::error_code&) { return true; }
    bool on_object_begin(boost::system::error_code&) { return Enter(); }
    bool on_object_end(std::size_t, boost::system::error_code&) { return Leave(); }
    bool on_array_begin(boost::system::error_code&) { return Enter(); }
    bool on_array_end(std::size_t, boost::system::error_code&) { return Leave(); }
    bool on_key_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
        if (depth_ == 1) {
            key_.append(s.data(), s.size());
        }
        return true;
    }
    bool on_key(boost::json::string_view s, std::size_t, boost::system::error_code&) {
        if (depth_ == 1) {
            key_.append(s.data(), s.size());
            Names.push_back(std::move(key_));
            key_.clear();
        }
        return true;
    }
    bool on_string_part(boost::json::string_view, std::size_t, boost::system::error_code&) { return true; }
    bool on_string(boost::json::string_view, std::size_t, boost::system::error_code&) { return true; }
    bool on_number_part(boost::json::string_view, boost::system::error_code&) { return true; }
    bool on_int64(std::int64_t, boost::json::string_view, boost::system::error_code&) { return true; }
    bool on_uint64(std::uint64_t, boost::json::string_view, boost::system::error_code&) { return true; }
    bool on_double(double, boost::json::string_view, boost::system::error_code&) { return true; }
    bool on_bool(bool, boost::system::error_code&) { return true; }
    bool on_null(boost::system::error_code&) { return true; }
    bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }

private:
    bool Enter() {
        ++depth_;
        return true;
    }
    bool Leave() {
        --depth_;
        return true;
    }
    int depth_ = 0;
    std::string key_;
};

// Exactly three members as written, none of them repeated.
bool HasThreeDistinctMembers(const std::string& json) {
    boost::json::basic_parser<RootMemberNames> parser(boost::json::parse_options{});
    boost::system::error_code error;
    parser.write_some(false, json.data(), json.size(), error);
    if (error || !parser.done()) {
        return false;
    }
    const std::vector<std::string>& names = parser.handler().Names;
    return names.size() == 3 && std::set<std::string>(names.begin(), names.end()).size() == 3;
}

void ReadHeaderMembers(const std::string& headerJson, ServiceUpdateHeader& header) {
    const boost::json::value document = Lumapak::Core::Json::ParseJson(headerJson);
    if (document.is_null()) {
        throw CryptographicError("Fehlender VKZ-Signaturheader.");
    }
    if (!document.is_object()) {
        const Lumapak::Core::Json::JsonPath root;
        Lumapak::Core::Json::ThrowJsonMismatch(&root, "an object");
    }
    if (!HasThreeDistinctMembers(headerJson)) {
        throw CryptographicError("Unerlaubte VKZ-Signaturheader.");
    }
    header = *ServiceUpdateJsonContext::ReadHeader(headerJson);
}

bool NonceDecodesTo32Bytes(std::string_view nonce) {
    try {
        return VkzServiceUpdates::Decode(nonce).size() == 32;
    } catch (const CryptographicError&) {
        return false;
    }
}

} // namespace

ServiceUpdateClaims VkzServiceUpdates::VerifySignedMetadata(std::string_view metadata,
                                                            const ServiceUpdateConfiguration& configuration,
                                                            std::string_view currentVersion, std::string_view nonce,
                                                            std::int64_t now, std::int64_t minimumSequence) {
    if (metadata.size() > MaxMetadataCharacters) {
        throw InvalidDataError("Zu große VKZ-Updatesignatur.");
    }
    const std::size_t first = metadata.find('.');
    const std::size_t second = first == std::string_view::npos ? first : metadata.find('.', first + 1);
    if (second == std::string_view::npos || metadata.find('.', second + 1) != std::string_view::npos) {
        throw CryptographicError("Ungültiges VKZ-JWS.");
    }
    const std::string_view headerPart = metadata.substr(0, first);
    const std::string_view payloadPart = metadata.substr(first + 1, second - first - 1);
    const std::string_view signaturePart = metadata.substr(second + 1);

    ServiceUpdateHeader header;
    ReadHeaderMembers(Decode(headerPart), header);
    const ServiceUpdateKey* key = nullptr;
    if (configuration.Keys) {
        for (const auto& candidate : *configuration.Keys) {
            if (candidate.Kid && candidate.Kid == header.Kid) {
                key = &candidate;
                break;
            }
        }
    }
    if (header.Alg != "ES256" || header.Typ != "vkz-update+jwt" || !key) {
        throw CryptographicError("Unbekannter oder zweckfremder VKZ-Updateschlüssel.");
    }

    const std::string signature = Decode(signaturePart);
    const P256PublicKey publicKey = PublicKey(*key);
    if (!publicKey.VerifyRawSignature(metadata.substr(0, second), signature)) {
        throw CryptographicError("Ungültige VKZ-Updatesignatur.");
    }

    const auto read = ServiceUpdateJsonContext::ReadClaims(Decode(payloadPart));
    if (!read) {
        throw InvalidDataError("Fehlende VKZ-Updateclaims.");
    }
    const ServiceUpdateClaims& claims = *read;
    const bool matches = claims.V == 1 && claims.Iss == "vkz-services" && claims.Aud == "vkz-updates" &&
                         claims.ProductId && claims.ProductId == configuration.ProductId &&
                         claims.Channel == "stable" && claims.Platform == "windows" && claims.Arch == "x64" &&
                         claims.CurrentVersion == currentVersion && claims.Nonce == nonce &&
                         NonceDecodesTo32Bytes(nonce) && claims.Sequence >= minimumSequence && claims.Sequence >= 0 &&
                         claims.Iat >= 0 && claims.Exp > claims.Iat && claims.Exp - claims.Iat <= MaxValiditySeconds &&
                         claims.Iat <= now && now < claims.Exp;
    if (!matches) {
        throw InvalidDataError(kMismatch);
    }
    if (claims.Release) {
        ResolvePackageUrl(*claims.Release, configuration);
        if (!(VersionNumber(claims.Release->Version) > VersionNumber(std::string(currentVersion)))) {
            throw InvalidDataError("Das VKZ-Update muss neuer als die vorhandene Version sein.");
        }
    }
    return claims;
}

HttpsAddress VkzServiceUpdates::ResolvePackageUrl(const ServiceRelease& release,
                                                  const ServiceUpdateConfiguration& configuration) {
    const HttpsAddress address = Https(release.Url);
    const char* kind = configuration.RequestMsiMetadata ? "authenticode-msi" : "authenticode";
    if (release.ArtifactKind != kind || IsBlank(release.ReleaseId) || release.Size < 1 ||
        release.Size > MaxInstallerBytes || !IsSha256(release.Sha256)) {
        throw InvalidDataError(kNotReleased);
    }
    const ServiceVersion version = VersionNumber(release.Version);
    bool allowed = false;
    if (configuration.AllowedOrigins) {
        const std::string authority = address.SchemeAndAuthority();
        for (std::string_view origin : *configuration.AllowedOrigins) {
            allowed = allowed || Lumapak::Core::Text::WithoutTrailingSlashes(origin) == authority;
        }
    }
    if (!MatchesInstallerPath(release, address, version) || !allowed) {
        throw InvalidDataError(kNotReleased);
    }
    return address;
}

bool VkzServiceUpdates::MatchesInstallerPath(const ServiceRelease& release, const HttpsAddress& address,
                                             const ServiceVersion& version) {
    if (release.ArtifactKind != "authenticode-msi") {
        return address.Path.size() >= 4 && Lumapak::Core::Text::EndsWithIgnoreCase(address.Path, ".exe");
    }
    return version.Major <= 255 && version.Minor <= 255 && version.Build <= 65535 && release.Sha256 &&
           IsLowerCase(*release.Sha256) && release.Url &&
           *release.Url == address.SchemeAndAuthority() + "/packages/" + *release.Sha256 + ".msi";
}

} // namespace VKZ::UpdateManager::Trust
