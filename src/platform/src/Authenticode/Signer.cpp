#include "src/Authenticode/Signer.h"

#include <openssl/bio.h>

#include <array>

namespace Lumapak::Platform::AuthenticodeDetail {

// The digests an Authenticode signature may use. MD5 is refused: its collisions are practical.
const EVP_MD* DigestFor(const X509_ALGOR* algorithm) {
    if (algorithm == nullptr) {
        return nullptr;
    }
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    switch (OBJ_obj2nid(object)) {
    case NID_sha1: return EVP_sha1();
    case NID_sha256: return EVP_sha256();
    case NID_sha384: return EVP_sha384();
    case NID_sha512: return EVP_sha512();
    default: return nullptr;
    }
}

// The signer's signature over the DER form of its signed attributes (as a SET OF).
bool VerifySignerSignature(PKCS7_SIGNER_INFO* signer, X509* certificate, const EVP_MD* md) {
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    if (key == nullptr) {
        return false;
    }
    unsigned char* encoded = nullptr;
    const int encodedLength = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(PKCS7_get_signed_attributes(signer)),
                                            &encoded, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    OpenSslBytes attributes(encoded);
    if (encodedLength <= 0) {
        return false;
    }
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) != 1) {
        return false;
    }
    const ASN1_OCTET_STRING* value = signer->enc_digest;
    return value != nullptr && EVP_DigestVerify(ctx.get(), ASN1_STRING_get0_data(value),
                                                static_cast<std::size_t>(ASN1_STRING_length(value)), attributes.get(),
                                                static_cast<std::size_t>(encodedLength)) == 1;
}

namespace {

std::optional<std::string> Utf8(const ASN1_STRING* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    unsigned char* converted = nullptr;
    const int length = ASN1_STRING_to_UTF8(&converted, value);
    OpenSslBytes owner(converted);
    if (length < 0) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(converted), static_cast<std::size_t>(length));
}

std::optional<std::string> FirstOf(const X509_NAME* name, int nid) {
    if (name == nullptr) {
        return std::nullopt;
    }
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0) {
        return std::nullopt;
    }
    return Utf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
}

} // namespace

std::optional<std::string> SimpleDisplayName(X509* certificate) {
    const X509_NAME* subject = X509_get_subject_name(certificate);
    GeneralNamesPtr alternatives(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    const int alternativeCount = alternatives ? sk_GENERAL_NAME_num(alternatives.get()) : 0;

    for (const int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
        if (auto text = FirstOf(subject, nid)) {
            return text;
        }
        for (int i = 0; i < alternativeCount; ++i) {
            const GENERAL_NAME* alternative = sk_GENERAL_NAME_value(alternatives.get(), i);
            if (alternative->type == GEN_DIRNAME) {
                if (auto text = FirstOf(alternative->d.directoryName, nid)) {
                    return text;
                }
            }
        }
    }
    for (int i = 0; i < alternativeCount; ++i) {
        const GENERAL_NAME* alternative = sk_GENERAL_NAME_value(alternatives.get(), i);
        if (alternative->type == GEN_EMAIL) {
            return Utf8(alternative->d.rfc822Name);
        }
    }
    if (subject != nullptr && X509_NAME_entry_count(subject) > 0) {
        return Utf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, 0)));
    }
    return std::string();
}

namespace {

std::string X500Key(const ASN1_OBJECT* object) {
    switch (OBJ_obj2nid(object)) {
    case NID_commonName: return "CN";
    case NID_localityName: return "L";
    case NID_organizationName: return "O";
    case NID_organizationalUnitName: return "OU";
    case NID_pkcs9_emailAddress: return "E";
    case NID_countryName: return "C";
    case NID_stateOrProvinceName: return "S";
    case NID_streetAddress: return "STREET";
    case NID_title: return "T";
    case NID_givenName: return "G";
    case NID_initials: return "I";
    case NID_surname: return "SN";
    case NID_domainComponent: return "DC";
    case NID_serialNumber: return "SERIALNUMBER";
    case NID_postalCode: return "PostalCode";
    case NID_description: return "Description";
    default: return "OID." + DottedOid(object);
    }
}

std::string X500Value(std::string value) {
    const bool quote = value.empty() || value.front() == ' ' || value.back() == ' ' ||
                       value.find_first_of(",+=\"\r\n<>#;") != std::string::npos;
    if (!quote) {
        return value;
    }
    std::string out = "\"";
    for (const char c : value) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

} // namespace

std::string X500NameText(const X509_NAME* name) {
    std::string text;
    const int count = name != nullptr ? X509_NAME_entry_count(name) : 0;
    for (int i = count - 1; i >= 0; --i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        if (!text.empty()) {
            const bool sameSet =
                i + 1 < count && X509_NAME_ENTRY_set(X509_NAME_get_entry(name, i + 1)) == X509_NAME_ENTRY_set(entry);
            text += sameSet ? " + " : ", ";
        }
        text += X500Key(X509_NAME_ENTRY_get_object(entry)) + "=" +
                X500Value(Utf8(X509_NAME_ENTRY_get_data(entry)).value_or(std::string()));
    }
    return text;
}

std::optional<std::string> CertificateSha256(X509* certificate) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest.data(), &length) != 1 || length != 32) {
        return std::nullopt;
    }
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(64);
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(Hex[digest[i] >> 4]);
        text.push_back(Hex[digest[i] & 0x0F]);
    }
    return text;
}

std::optional<std::string> DistinguishedName(const X509_NAME* name) {
    if (name == nullptr) {
        return std::nullopt;
    }
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> text;
    if (X509_NAME_print_ex(bio, name, 0, (XN_FLAG_RFC2253) & ~ASN1_STRFLGS_ESC_MSB) >= 0) {
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        text = std::string(data, static_cast<std::size_t>(length));
    }
    BIO_free(bio);
    return text;
}

} // namespace Lumapak::Platform::AuthenticodeDetail
