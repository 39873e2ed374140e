#include "Lumapak/Platform/Authenticode.h"

#include "src/Authenticode/Chain.h"
#include "src/Authenticode/OpenSsl.h"
#include "src/Authenticode/PeImage.h"
#include "src/Authenticode/Signer.h"
#include "src/Authenticode/Timestamp.h"

#include <openssl/err.h>

#include <algorithm>
#include <array>
#include <limits>
#include <new>

namespace Lumapak::Platform {

using namespace AuthenticodeDetail;
namespace Status = AuthenticodeStatus;

namespace {

constexpr std::string_view SpcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
constexpr std::string_view SpcPeImageDataOid = "1.3.6.1.4.1.311.2.1.15";
constexpr std::string_view SpcSipInfoOid = "1.3.6.1.4.1.311.2.1.30";
constexpr std::string_view LifetimeSigningOid = "1.3.6.1.4.1.311.10.3.13";

bool Digest(const EVP_MD* md, const unsigned char* data, std::size_t length, std::vector<unsigned char>& out) {
    out.assign(EVP_MAX_MD_SIZE, 0);
    unsigned int size = 0;
    if (EVP_Digest(data, length, out.data(), &size, md, nullptr) != 1) {
        return false;
    }
    out.resize(size);
    return true;
}

bool Equal(const std::vector<unsigned char>& a, const unsigned char* b, int bLength) {
    return bLength >= 0 && a.size() == static_cast<std::size_t>(bLength) && std::equal(a.begin(), a.end(), b);
}

// The parts of a decoded signature that the checks use; pointers are into `Pkcs7`.
struct DecodedSignature {
    Pkcs7Ptr Pkcs7;
    PKCS7_SIGNER_INFO* Signer = nullptr;
    const EVP_MD* ImageDigestAlgorithm = nullptr;
    std::vector<unsigned char> ImageDigest;
    // The value octets of SpcIndirectDataContent (without its tag and length): what the signer's
    // message digest covers.
    const unsigned char* Content = nullptr;
    std::size_t ContentLength = 0;
    // The length of the encoded signature at the start of the entry.
    std::size_t EncodedLength = 0;
    // SpcIndirectDataContent's data: the subject's type and, for SIP information, the SIP's GUID.
    std::string SubjectType;
    std::string SipGuid;
};

// SpcSipInfo: the SIP's version, its GUID (16 octets) and five reserved numbers.
std::string SipGuidOf(const ASN1_TYPE* value) {
    if (value == nullptr || value->type != V_ASN1_SEQUENCE) {
        return {};
    }
    const unsigned char* p = ASN1_STRING_get0_data(value->value.sequence);
    AnySequencePtr fields(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, ASN1_STRING_length(value->value.sequence)));
    if (!fields || sk_ASN1_TYPE_num(fields.get()) < 2) {
        return {};
    }
    const ASN1_TYPE* guid = sk_ASN1_TYPE_value(fields.get(), 1);
    if (guid->type != V_ASN1_OCTET_STRING || ASN1_STRING_length(guid->value.octet_string) != 16) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(guid->value.octet_string)), 16);
}

// `expectedSubject` empty: any kind of subject.
std::int32_t DecodeIndirectData(const ASN1_STRING* sequence, std::string_view expectedSubject, DecodedSignature& out) {
    const unsigned char* const begin = ASN1_STRING_get0_data(sequence);
    const long total = ASN1_STRING_length(sequence);

    const unsigned char* p = begin;
    long length = 0;
    int tag = 0;
    int tagClass = 0;
    const int flags = ASN1_get_object(&p, &length, &tag, &tagClass, total);
    if ((flags & 0x80) != 0 || (flags & V_ASN1_CONSTRUCTED) == 0 || tag != V_ASN1_SEQUENCE ||
        tagClass != V_ASN1_UNIVERSAL || p + length != begin + total) {
        return Status::BadEncoding;
    }
    out.Content = p;
    out.ContentLength = static_cast<std::size_t>(length);

    p = begin;
    AnySequencePtr fields(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, total));
    if (!fields || p != begin + total || sk_ASN1_TYPE_num(fields.get()) != 2) {
        return Status::BadEncoding;
    }
    const ASN1_TYPE* data = sk_ASN1_TYPE_value(fields.get(), 0);
    const ASN1_TYPE* digestInfo = sk_ASN1_TYPE_value(fields.get(), 1);
    if (data->type != V_ASN1_SEQUENCE || digestInfo->type != V_ASN1_SEQUENCE) {
        return Status::BadEncoding;
    }

    p = ASN1_STRING_get0_data(data->value.sequence);
    AnySequencePtr dataFields(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, ASN1_STRING_length(data->value.sequence)));
    if (!dataFields || sk_ASN1_TYPE_num(dataFields.get()) < 1) {
        return Status::BadEncoding;
    }
    const ASN1_TYPE* dataType = sk_ASN1_TYPE_value(dataFields.get(), 0);
    if (dataType->type != V_ASN1_OBJECT) {
        return Status::SubjectFormUnknown;
    }
    out.SubjectType = DottedOid(dataType->value.object);
    if (!expectedSubject.empty() && out.SubjectType != expectedSubject) {
        // A signature made for another kind of subject than the one checked.
        return Status::SubjectFormUnknown;
    }
    if (out.SubjectType == SpcSipInfoOid && sk_ASN1_TYPE_num(dataFields.get()) >= 2) {
        out.SipGuid = SipGuidOf(sk_ASN1_TYPE_value(dataFields.get(), 1));
    }

    p = ASN1_STRING_get0_data(digestInfo->value.sequence);
    X509SigPtr digest(d2i_X509_SIG(nullptr, &p, ASN1_STRING_length(digestInfo->value.sequence)));
    if (!digest) {
        return Status::BadEncoding;
    }
    const X509_ALGOR* algorithm = nullptr;
    const ASN1_OCTET_STRING* value = nullptr;
    X509_SIG_get0(digest.get(), &algorithm, &value);
    out.ImageDigestAlgorithm = DigestFor(algorithm);
    if (out.ImageDigestAlgorithm == nullptr) {
        return Status::BadAlgorithm;
    }
    const unsigned char* digestBytes = ASN1_STRING_get0_data(value);
    out.ImageDigest.assign(digestBytes, digestBytes + ASN1_STRING_length(value));
    return Status::Trusted;
}

std::int32_t DecodeSignature(const unsigned char* der, std::size_t size, std::string_view expectedSubject,
                             DecodedSignature& out) {
    if (size > static_cast<std::size_t>(std::numeric_limits<long>::max())) {
        return Status::BadEncoding;
    }
    const unsigned char* p = der;
    out.Pkcs7.reset(d2i_PKCS7(nullptr, &p, static_cast<long>(size)));
    PKCS7* pkcs7 = out.Pkcs7.get();
    if (pkcs7 == nullptr || !PKCS7_type_is_signed(pkcs7) || pkcs7->d.sign == nullptr ||
        pkcs7->d.sign->contents == nullptr) {
        return Status::BadEncoding;
    }
    out.EncodedLength = static_cast<std::size_t>(p - der);
    const PKCS7* contents = pkcs7->d.sign->contents;
    if (!IsOid(contents->type, SpcIndirectDataOid) || contents->d.other == nullptr ||
        contents->d.other->type != V_ASN1_SEQUENCE) {
        return Status::BadEncoding;
    }
    if (const std::int32_t status = DecodeIndirectData(contents->d.other->value.sequence, expectedSubject, out);
        status != Status::Trusted) {
        return status;
    }
    // Authenticode allows exactly one signer; further signatures nest inside its attributes.
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(pkcs7);
    if (signers == nullptr || sk_PKCS7_SIGNER_INFO_num(signers) != 1) {
        return Status::BadEncoding;
    }
    out.Signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    return Status::Trusted;
}

// The image digest: every byte in front of the certificate table except the checksum field and
// the security directory entry. The file is hashed in file order, which covers every section and
// whatever lies between them, the same bytes the signing tools hash.
std::int32_t HashImage(const InputFile& file, const PeLayout& layout, const EVP_MD* md,
                       std::vector<unsigned char>& out) {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
        return Status::SystemFailure;
    }
    struct Range {
        std::uint64_t Begin;
        std::uint64_t End;
    };
    const std::array<Range, 3> ranges{{
        {0, layout.ChecksumOffset},
        {layout.ChecksumOffset + 4, layout.CertificateEntryOffset},
        {layout.CertificateEntryOffset + 8, layout.CertificateTableOffset},
    }};
    std::vector<unsigned char> buffer(1u << 20);
    for (const Range& range : ranges) {
        for (std::uint64_t at = range.Begin; at < range.End;) {
            const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), range.End - at));
            if (!file.ReadAt(at, buffer.data(), chunk)) {
                return Status::ReadFault;
            }
            if (EVP_DigestUpdate(ctx.get(), buffer.data(), chunk) != 1) {
                return Status::SystemFailure;
            }
            at += chunk;
        }
    }
    out.assign(EVP_MAX_MD_SIZE, 0);
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out.data(), &size) != 1) {
        return Status::SystemFailure;
    }
    out.resize(size);
    return Status::Trusted;
}

// The signed attributes must name the indirect-data content and carry its digest.
std::int32_t CheckSignedAttributes(const DecodedSignature& signature, const EVP_MD* md) {
    PKCS7_SIGNER_INFO* signer = signature.Signer;
    if (sk_X509_ATTRIBUTE_num(PKCS7_get_signed_attributes(signer)) <= 0) {
        return Status::BadEncoding;
    }
    const ASN1_TYPE* contentType = PKCS7_get_signed_attribute(signer, NID_pkcs9_contentType);
    if (contentType == nullptr || contentType->type != V_ASN1_OBJECT ||
        !IsOid(contentType->value.object, SpcIndirectDataOid)) {
        return Status::BadDigest;
    }
    const ASN1_OCTET_STRING* messageDigest = PKCS7_digest_from_attributes(PKCS7_get_signed_attributes(signer));
    if (messageDigest == nullptr) {
        return Status::BadEncoding;
    }
    std::vector<unsigned char> computed;
    if (!Digest(md, signature.Content, signature.ContentLength, computed)) {
        return Status::SystemFailure;
    }
    if (!Equal(computed, ASN1_STRING_get0_data(messageDigest), ASN1_STRING_length(messageDigest))) {
        return Status::BadDigest;
    }
    return Status::Trusted;
}

X509* FindSignerCertificate(const DecodedSignature& signature) {
    const PKCS7_ISSUER_AND_SERIAL* id = signature.Signer->issuer_and_serial;
    STACK_OF(X509)* certificates = signature.Pkcs7->d.sign->cert;
    if (id == nullptr || certificates == nullptr) {
        return nullptr;
    }
    return X509_find_by_issuer_and_serial(certificates, id->issuer, id->serial);
}

// A signer certificate with the lifetime-signing usage says that its signatures end with it: no
// timestamp extends them.
bool SignaturesEndWithCertificate(X509* certificate) {
    using UsagesPtr = std::unique_ptr<EXTENDED_KEY_USAGE, OpenSslDeleter<EXTENDED_KEY_USAGE_free>>;
    const UsagesPtr usages(
        static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(certificate, NID_ext_key_usage, nullptr, nullptr)));
    for (int i = 0; usages && i < sk_ASN1_OBJECT_num(usages.get()); ++i) {
        if (IsOid(sk_ASN1_OBJECT_value(usages.get(), i), LifetimeSigningOid)) {
            return true;
        }
    }
    return false;
}

// The signer's own checks (its digest, its signed attributes, its signature with its certificate's
// key) and, with `chain`, its certificate chain as a code signer; without, only that its certificate
// may sign code. `certificate` is the signer's certificate when this returns Trusted.
std::int32_t CheckSigner(const DecodedSignature& signature, const AuthenticodeOptions* chain, X509*& certificate) {
    const EVP_MD* signerDigest = DigestFor(signature.Signer->digest_alg);
    if (signerDigest == nullptr) {
        return Status::BadAlgorithm;
    }
    if (const std::int32_t status = CheckSignedAttributes(signature, signerDigest); status != Status::Trusted) {
        return status;
    }
    X509* signerCertificate = FindSignerCertificate(signature);
    if (signerCertificate == nullptr) {
        return Status::NoSignerCertificate;
    }
    if (!VerifySignerSignature(signature.Signer, signerCertificate, signerDigest)) {
        return Status::BadDigest;
    }
    if (chain == nullptr) {
        if (!AllowsUsage(signerCertificate, XKU_CODE_SIGN)) {
            return Status::WrongUsage;
        }
        certificate = signerCertificate;
        return Status::Trusted;
    }
    const AuthenticodeOptions& options = *chain;

    TrustStore store;
    if (const std::int32_t status = store.Load(options); status != Status::Trusted) {
        return status;
    }
    // A valid timestamp moves the moment at which the signer's certificates must be valid to the
    // time of signing; without one they must be valid now.
    const std::optional<std::int64_t> signingTime =
        SignaturesEndWithCertificate(signerCertificate)
            ? std::nullopt
            : VerifiedTimestamp(signature.Pkcs7.get(), signature.Signer, options);
    ChainRequest request;
    request.Leaf = signerCertificate;
    request.Untrusted = signature.Pkcs7->d.sign->cert;
    request.At = signingTime;
    request.CheckRevocation = options.CheckRevocation;
    request.RequiredUsage = XKU_CODE_SIGN;
    if (const std::int32_t status = VerifyChain(store, request); status != Status::Trusted) {
        return status;
    }
    certificate = signerCertificate;
    return Status::Trusted;
}

AuthenticodeResult VerifyFile(const std::filesystem::path& path, const AuthenticodeOptions& options) {
    InputFile file;
    if (const std::int32_t status = file.Open(path); status != Status::Trusted) {
        return AuthenticodeResult{status, {}, {}, {}, {}};
    }
    const PeLayoutResult layout = ReadPeLayout(file);
    if (layout.Status != Status::Trusted) {
        return AuthenticodeResult{layout.Status, {}, {}, {}, {}};
    }
    const CertificateEntryResult entry = ReadFirstCertificate(file, layout.Layout);
    if (entry.Status != Status::Trusted) {
        return AuthenticodeResult{entry.Status, {}, {}, {}, {}};
    }

    DecodedSignature signature;
    if (const std::int32_t status =
            DecodeSignature(entry.Pkcs7.data(), entry.Pkcs7.size(), SpcPeImageDataOid, signature);
        status != Status::Trusted) {
        return AuthenticodeResult{status, {}, {}, {}, {}};
    }

    // Integrity first: a changed file is reported as changed whoever signed it. No digest covers
    // the certificate table, so after the signature it may hold nothing but zero padding; data
    // placed there would ride along unnoticed.
    const auto isZero = [](unsigned char byte) { return byte == 0; };
    if (!std::all_of(entry.Pkcs7.begin() + static_cast<std::ptrdiff_t>(signature.EncodedLength), entry.Pkcs7.end(),
                     isZero) ||
        !std::all_of(entry.AfterEntry.begin(), entry.AfterEntry.end(), isZero)) {
        return AuthenticodeResult{Status::BadDigest, {}, {}, {}, {}};
    }
    std::vector<unsigned char> imageDigest;
    if (const std::int32_t status = HashImage(file, layout.Layout, signature.ImageDigestAlgorithm, imageDigest);
        status != Status::Trusted) {
        return AuthenticodeResult{status, {}, {}, {}, {}};
    }
    if (imageDigest != signature.ImageDigest) {
        return AuthenticodeResult{Status::BadDigest, {}, {}, {}, {}};
    }
    X509* signerCertificate = nullptr;
    if (const std::int32_t status = CheckSigner(signature, &options, signerCertificate); status != Status::Trusted) {
        return AuthenticodeResult{status, {}, {}, {}, {}};
    }

    AuthenticodeResult result{Status::Trusted, {}, {}, {}, {}};
    std::optional<std::string> name = SimpleDisplayName(signerCertificate);
    std::optional<std::string> hash = CertificateSha256(signerCertificate);
    std::optional<std::string> subject = DistinguishedName(X509_get_subject_name(signerCertificate));
    std::optional<std::string> issuer = DistinguishedName(X509_get_issuer_name(signerCertificate));
    if (name && hash && subject && issuer) {
        result.Signer = std::move(name);
        result.SignerCertificateSha256 = std::move(hash);
        result.SignerSubject = std::move(subject);
        result.SignerIssuer = std::move(issuer);
    }
    return result;
}

} // namespace

AuthenticodeContentCheck VerifyDetachedAuthenticode(std::string_view der, const AuthenticodeOptions* chain) {
    AuthenticodeContentCheck result;
    try {
        DecodedSignature signature;
        result.Status = DecodeSignature(reinterpret_cast<const unsigned char*>(der.data()), der.size(), {}, signature);
        // Whatever follows the signature is covered by nothing, so it may only be zero padding.
        if (result.Status == Status::Trusted &&
            der.find_first_not_of('\0', signature.EncodedLength) != std::string_view::npos) {
            result.Status = Status::BadEncoding;
        }
        X509* certificate = nullptr;
        if (result.Status == Status::Trusted) {
            result.Status = CheckSigner(signature, chain, certificate);
        }
        if (result.Status == Status::Trusted) {
            result.SubjectType = signature.SubjectType;
            result.SipGuid = signature.SipGuid;
            result.DigestAlgorithm = OBJ_nid2sn(EVP_MD_get_type(signature.ImageDigestAlgorithm));
            result.Digest.assign(signature.ImageDigest.begin(), signature.ImageDigest.end());
            result.SignerSubject = X500NameText(X509_get_subject_name(certificate));
            result.SignerCertificateSha256 = CertificateSha256(certificate);
        }
    } catch (const std::bad_alloc&) {
        result = AuthenticodeContentCheck{};
        result.Status = Status::OutOfMemory;
    } catch (...) {
        result = AuthenticodeContentCheck{};
        result.Status = Status::SystemFailure;
    }
    ERR_clear_error();
    return result;
}

AuthenticodeResult VerifyAuthenticode(const std::filesystem::path& file, const AuthenticodeOptions& options) {
    AuthenticodeResult result;
    try {
        result = VerifyFile(file, options);
    } catch (const std::bad_alloc&) {
        result = AuthenticodeResult{Status::OutOfMemory, {}, {}, {}, {}};
    } catch (...) {
        result = AuthenticodeResult{Status::SystemFailure, {}, {}, {}, {}};
    }
    // Leave no failure of ours in this thread's OpenSSL error queue for the next caller to find.
    ERR_clear_error();
    return result;
}

} // namespace Lumapak::Platform
