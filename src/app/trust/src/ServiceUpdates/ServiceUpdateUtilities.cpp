// The strict helpers of the self-update client: addresses, versions, digests, base64url and the
// P-256 key import with the raw signature check.

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"
#include "VKZ/UpdateManager/Trust/VkzServiceUpdates.h"

#include "OpenSslReason.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <charconv>

namespace VKZ::UpdateManager::Trust {

using Detail::OpenSslReason;
using Lumapak::Core::CryptographicError;
using Lumapak::Core::InvalidDataError;

namespace {

constexpr const char* kHttpsRequired = "VKZ-Updates erfordern eine freigegebene HTTPS-Adresse.";
constexpr const char* kInvalidBase64 = "Ungültige Base64url-Daten.";

bool IsBase64UrlCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

} // namespace

std::string HttpsAddress::SchemeAndAuthority() const {
    std::string text = "https://" + Host;
    if (Port && *Port != 443) {
        text += ':';
        text += std::to_string(*Port);
    }
    return text;
}

Lumapak::Core::Net::Uri HttpsAddress::ToUri() const {
    auto uri = Lumapak::Core::Net::Uri::TryCreate(Original, Lumapak::Core::Net::UriKind::Absolute);
    if (!uri) {
        throw InvalidDataError(kHttpsRequired);
    }
    return *uri;
}

HttpsAddress VkzServiceUpdates::Https(const OptionalText& text) {
    if (!text) {
        throw InvalidDataError(kHttpsRequired);
    }
    const auto parsed = boost::urls::parse_uri(boost::core::string_view(text->data(), text->size()));
    if (!parsed) {
        throw InvalidDataError(kHttpsRequired);
    }
    const boost::urls::url_view& view = *parsed;
    const auto scheme = view.scheme();
    if (!Lumapak::Core::Text::EqualsIgnoreCase(std::string_view(scheme.data(), scheme.size()), "https") ||
        !view.has_authority() || view.has_userinfo() || view.has_fragment()) {
        throw InvalidDataError(kHttpsRequired);
    }
    const auto host = view.encoded_host();
    const std::string_view hostText(host.data(), host.size());
    // A host of escapes or other scripts would need the IDN rules; an update address never has one.
    if (hostText.empty() || hostText.find('%') != std::string_view::npos || !Lumapak::Core::Text::IsAscii(hostText)) {
        throw InvalidDataError(kHttpsRequired);
    }
    HttpsAddress address;
    address.Original = *text;
    address.Host = Lumapak::Core::Text::ToLowerAscii(hostText);
    if (view.has_port() && !view.port().empty()) {
        const auto port = view.port();
        int number = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
        if (error != std::errc() || end != port.data() + port.size() || number < 0 || number > 65535) {
            throw InvalidDataError(kHttpsRequired);
        }
        address.Port = number;
    }
    const auto path = view.encoded_path();
    address.Path = std::string(path.data(), path.size());
    if (!address.Path.empty() && address.Path.front() != '/') {
        throw InvalidDataError(kHttpsRequired);
    }
    address.HasQuery = view.has_query();
    const auto query = view.encoded_query();
    address.Query = std::string(query.data(), query.size());
    return address;
}

bool VkzServiceUpdates::IsSha256(const OptionalText& text) {
    if (!text || text->size() != 64) {
        return false;
    }
    for (const char c : *text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

ServiceVersion VkzServiceUpdates::VersionNumber(const OptionalText& text) {
    const auto fail = [] { return InvalidDataError("Ungültige VKZ-Version."); };
    if (!text) {
        throw fail();
    }
    std::int32_t parts[3] = {};
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t end = i < 2 ? text->find('.', start) : text->size();
        if (end == std::string::npos) {
            throw fail();
        }
        const std::string_view part = std::string_view(*text).substr(start, end - start);
        if (part.empty() || part.size() > 9 || (part.size() > 1 && part.front() == '0')) {
            throw fail();
        }
        for (const char c : part) {
            if (c < '0' || c > '9') {
                throw fail();
            }
        }
        std::from_chars(part.data(), part.data() + part.size(), parts[i]);
        start = end + 1;
    }
    return ServiceVersion{parts[0], parts[1], parts[2]};
}

std::string VkzServiceUpdates::Encode(std::string_view bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    while (!text.empty() && text.back() == '=') {
        text.pop_back();
    }
    for (char& c : text) {
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    return text;
}

std::string VkzServiceUpdates::Decode(std::string_view text) {
    if (text.empty()) {
        throw CryptographicError(kInvalidBase64);
    }
    std::string padded;
    padded.reserve(text.size() + 3);
    for (const char c : text) {
        if (!IsBase64UrlCharacter(c)) {
            throw CryptographicError(kInvalidBase64);
        }
        padded += c == '-' ? '+' : c == '_' ? '/' : c;
    }
    // One character left over cannot hold a whole byte: the decoder refuses such a text.
    if (padded.size() % 4 == 1) {
        throw CryptographicError("Die Base64-Daten haben eine ungültige Länge.");
    }
    const std::size_t padding = (4 - padded.size() % 4) % 4;
    padded.append(padding, '=');
    std::string bytes(padded.size() / 4 * 3, '\0');
    const int decoded =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                        reinterpret_cast<const unsigned char*>(padded.data()), static_cast<int>(padded.size()));
    if (decoded < 0) {
        throw CryptographicError("Die Base64-Daten können nicht dekodiert werden.");
    }
    bytes.resize(static_cast<std::size_t>(decoded) - padding);
    if (Encode(bytes) != text) {
        throw CryptographicError("Nichtkanonische Base64url-Daten.");
    }
    return bytes;
}

P256PublicKey VkzServiceUpdates::PublicKey(const ServiceUpdateKey& key) {
    const auto fail = [] { return CryptographicError("Ungültiger öffentlicher P-256-Schlüssel."); };
    if (!key.X || !key.Y) {
        throw fail();
    }
    const std::string x = Decode(*key.X);
    const std::string y = Decode(*key.Y);
    if (x.size() != 32 || y.size() != 32) {
        throw fail();
    }
    return P256PublicKey::FromPoint("\x04" + x + y);
}

// --- P256PublicKey ------------------------------------------------------------------------------

struct P256PublicKey::Key {
    EVP_PKEY* Value = nullptr;
    ~Key() { EVP_PKEY_free(Value); }
};

P256PublicKey::P256PublicKey(std::unique_ptr<Key> key) : key_(std::move(key)) {}
P256PublicKey::P256PublicKey(P256PublicKey&&) noexcept = default;
P256PublicKey& P256PublicKey::operator=(P256PublicKey&&) noexcept = default;
P256PublicKey::~P256PublicKey() = default;

namespace {

// A public key on P-256 built from its parameters; the library's reason on failure.
EVP_PKEY* ImportFromParameters(std::string_view point) {
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> builder(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    if (!builder || !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) ||
        !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size())) {
        throw CryptographicError(OpenSslReason("The key parameters could not be built"));
    }
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(builder.get()),
                                                                   OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
        throw CryptographicError(OpenSslReason("The public key was refused"));
    }
    return key;
}

// A public P-256 key (the group's generator as its point) whose copies take the point of each
// import: building the group anew for every key costs more than the signature check itself.
const EVP_PKEY* CurveTemplate() {
    static const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        ImportFromParameters(std::string_view("\x04"
                                              "\x6b\x17\xd1\xf2\xe1\x2c\x42\x47\xf8\xbc\xe6\xe5\x63\xa4\x40\xf2"
                                              "\x77\x03\x7d\x81\x2d\xeb\x33\xa0\xf4\xa1\x39\x45\xd8\x98\xc2\x96"
                                              "\x4f\xe3\x42\xe2\xfe\x1a\x7f\x9b\x8e\xe7\xeb\x4a\x7c\x0f\x9e\x16"
                                              "\x2b\xce\x33\x57\x6b\x31\x5e\xce\xcb\xb6\x40\x68\x37\xbf\x51\xf5",
                                              65)),
        EVP_PKEY_free);
    return key.get();
}

} // namespace

P256PublicKey P256PublicKey::FromPoint(std::string_view point) {
    ERR_clear_error();
    // Setting the encoded point decodes it, which refuses a point off the curve; an uncompressed
    // encoding cannot name the point at infinity, and P-256's cofactor of 1 leaves nothing else for
    // the full key check to find.
    auto key = std::make_unique<Key>();
    key->Value = EVP_PKEY_dup(const_cast<EVP_PKEY*>(CurveTemplate()));
    if (!key->Value || EVP_PKEY_set1_encoded_public_key(
                           key->Value, reinterpret_cast<const unsigned char*>(point.data()), point.size()) != 1) {
        throw CryptographicError(OpenSslReason("The public key was refused"));
    }
    return P256PublicKey(std::move(key));
}

bool P256PublicKey::VerifyRawSignature(std::string_view data, std::string_view signature) const {
    if (signature.size() != 64) {
        return false;
    }
    // OpenSSL verifies the DER form; the JWS carries R and S as two 32-byte big-endian numbers.
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.data()), 32, nullptr);
    BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.data()) + 32, 32, nullptr);
    if (!sig || !r || !s || ECDSA_SIG_set0(sig, r, s) != 1) {
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(sig);
        ERR_clear_error();
        return false;
    }
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    if (derLength <= 0) {
        ERR_clear_error();
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const bool verified = context &&
                          EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key_->Value) == 1 &&
                          EVP_DigestVerify(context.get(), der, static_cast<std::size_t>(derLength),
                                           reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    OPENSSL_free(der);
    ERR_clear_error();
    return verified;
}

} // namespace VKZ::UpdateManager::Trust
