#include "src/Authenticode/Timestamp.h"

#include "src/Authenticode/Chain.h"
#include "src/Authenticode/Signer.h"

#include <openssl/ts.h>

#include <chrono>

#include <ctime>
#include <vector>

namespace Lumapak::Platform::AuthenticodeDetail {

namespace {

constexpr std::string_view Rfc3161TimestampOid = "1.3.6.1.4.1.311.3.3.1";

using TstInfoPtr = std::unique_ptr<TS_TST_INFO, OpenSslDeleter<TS_TST_INFO_free>>;
using VerifyCtxPtr = std::unique_ptr<TS_VERIFY_CTX, OpenSslDeleter<TS_VERIFY_CTX_free>>;

std::optional<std::int64_t> Seconds(const ASN1_GENERALIZEDTIME* time) {
    std::tm parts{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) {
        return std::nullopt;
    }
    // The civil calendar of <chrono>: timegm is not on every system.
    const std::chrono::sys_days day{std::chrono::year{parts.tm_year + 1900} /
                                    std::chrono::month{static_cast<unsigned>(parts.tm_mon + 1)} /
                                    std::chrono::day{static_cast<unsigned>(parts.tm_mday)}};
    const auto seconds = day.time_since_epoch() + std::chrono::hours{parts.tm_hour} +
                         std::chrono::minutes{parts.tm_min} + std::chrono::seconds{parts.tm_sec};
    return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(seconds).count());
}

std::optional<std::int64_t> CheckToken(const ASN1_TYPE* value, PKCS7* signature, PKCS7_SIGNER_INFO* signer,
                                       const AuthenticodeOptions& options) {
    if (value == nullptr || value->type != V_ASN1_SEQUENCE) {
        return std::nullopt;
    }
    const unsigned char* p = ASN1_STRING_get0_data(value->value.sequence);
    Pkcs7Ptr token(d2i_PKCS7(nullptr, &p, ASN1_STRING_length(value->value.sequence)));
    if (!token) {
        return std::nullopt;
    }
    TstInfoPtr info(PKCS7_to_TS_TST_INFO(token.get()));
    if (!info) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> stamped = Seconds(TS_TST_INFO_get_time(info.get()));
    if (!stamped) {
        return std::nullopt;
    }

    // The token stamps the digest of the signature value, with the algorithm the token names.
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
    const EVP_MD* md = DigestFor(TS_MSG_IMPRINT_get_algo(imprint));
    const ASN1_OCTET_STRING* signatureValue = signer->enc_digest;
    if (md == nullptr || signatureValue == nullptr) {
        return std::nullopt;
    }
    const int size = EVP_MD_get_size(md);
    if (size <= 0) {
        return std::nullopt;
    }
    auto* digest = static_cast<unsigned char*>(OPENSSL_malloc(static_cast<std::size_t>(size)));
    unsigned int digestLength = 0;
    if (digest == nullptr ||
        EVP_Digest(ASN1_STRING_get0_data(signatureValue), static_cast<std::size_t>(ASN1_STRING_length(signatureValue)),
                   digest, &digestLength, md, nullptr) != 1) {
        OPENSSL_free(digest);
        return std::nullopt;
    }

    // The authority's chain is checked at the stamped time; its certificates may come from the
    // token or from the signature around it.
    TrustStore store;
    if (store.Load(options) != AuthenticodeStatus::Trusted) {
        OPENSSL_free(digest);
        return std::nullopt;
    }
    X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(store.Get()), static_cast<time_t>(*stamped));

    VerifyCtxPtr ctx(TS_VERIFY_CTX_new());
    if (!ctx) {
        OPENSSL_free(digest);
        return std::nullopt;
    }
    TS_VERIFY_CTX_set_flags(ctx.get(), TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_IMPRINT);
    TS_VERIFY_CTX_set_imprint(ctx.get(), digest, digestLength); // takes the buffer
    TS_VERIFY_CTX_set_store(ctx.get(), store.Release()); // takes the store
    if (STACK_OF(X509)* certificates = signature->d.sign->cert) {
        TS_VERIFY_CTX_set_certs(ctx.get(), X509_chain_up_ref(certificates)); // takes the copy
    }
    if (TS_RESP_verify_token(ctx.get(), token.get()) != 1) {
        return std::nullopt;
    }
    return stamped;
}

} // namespace

std::optional<std::int64_t> VerifiedTimestamp(PKCS7* signature, PKCS7_SIGNER_INFO* signer,
                                              const AuthenticodeOptions& options) {
    STACK_OF(X509_ATTRIBUTE)* attributes = PKCS7_get_attributes(signer);
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
        X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
        if (!IsOid(X509_ATTRIBUTE_get0_object(attribute), Rfc3161TimestampOid)) {
            continue;
        }
        for (int j = 0; j < X509_ATTRIBUTE_count(attribute); ++j) {
            if (auto stamped = CheckToken(X509_ATTRIBUTE_get0_type(attribute, j), signature, signer, options)) {
                return stamped;
            }
        }
    }
    return std::nullopt;
}

} // namespace Lumapak::Platform::AuthenticodeDetail
