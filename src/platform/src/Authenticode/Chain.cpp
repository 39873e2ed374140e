#include "src/Authenticode/Chain.h"

#include "Lumapak/Platform/PathText.h"

#include <algorithm>

namespace Lumapak::Platform::AuthenticodeDetail {

namespace Status = AuthenticodeStatus;

namespace {

// Collisions in MD5 have forged code-signing certificates, so a certificate signed with it (or an
// older digest) proves nothing about its issuer.
bool SignedWithBrokenDigest(X509* certificate) {
    int digest = NID_undef;
    if (X509_get_signature_info(certificate, &digest, nullptr, nullptr, nullptr) != 1) {
        return false; // an unknown algorithm fails the signature check itself
    }
    return digest == NID_md5 || digest == NID_md4 || digest == NID_md2 || digest == NID_md5_sha1;
}

// Called for each certificate of a built chain once its own checks passed. The anchor's
// signature on itself is not relied on, so its digest does not matter.
int RefuseBrokenDigests(int ok, X509_STORE_CTX* ctx) {
    if (ok != 1) {
        return ok;
    }
    X509* certificate = X509_STORE_CTX_get_current_cert(ctx);
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
    if (certificate != nullptr && chain != nullptr && X509_STORE_CTX_get_error_depth(ctx) < sk_X509_num(chain) - 1 &&
        SignedWithBrokenDigest(certificate)) {
        X509_STORE_CTX_set_error(ctx, X509_V_ERR_CERT_SIGNATURE_FAILURE);
        return 0;
    }
    return 1;
}

} // namespace

std::int32_t TrustStore::Load(const AuthenticodeOptions& options) {
    store_.reset(X509_STORE_new());
    if (!store_) {
        return Status::OutOfMemory;
    }
    // On the store, so that every chain checked against it (time-stamping authorities' too) is held
    // to it.
    X509_STORE_set_verify_cb(store_.get(), RefuseBrokenDigests);
    if (!options.TrustedCaFile && !options.TrustedCaFolder) {
        // Honours SSL_CERT_FILE and SSL_CERT_DIR like every other user of the system bundle.
        return X509_STORE_set_default_paths(store_.get()) == 1 ? Status::Trusted : Status::SystemFailure;
    }
    // Certificates and revocation lists both load from the file; the folder is a hashed
    // directory ("c_rehash" layout) looked up on demand.
    if (options.TrustedCaFile && X509_STORE_load_file(store_.get(), PathToUtf8(*options.TrustedCaFile).c_str()) != 1) {
        return Status::SystemFailure;
    }
    if (options.TrustedCaFolder &&
        X509_STORE_load_path(store_.get(), PathToUtf8(*options.TrustedCaFolder).c_str()) != 1) {
        return Status::SystemFailure;
    }
    return Status::Trusted;
}

namespace {

std::int32_t MapVerifyError(int error) {
    switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD: return Status::Expired;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED: return Status::UntrustedRoot;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_CHAIN_TOO_LONG:
    case X509_V_ERR_PATH_LOOP: return Status::Chaining;
    case X509_V_ERR_CERT_REJECTED: return Status::ExplicitDistrust;
    case X509_V_ERR_CERT_REVOKED: return Status::Revoked;
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CRL_NOT_YET_VALID: return Status::RevocationOffline;
    case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
    case X509_V_ERR_KEYUSAGE_NO_CRL_SIGN:
    case X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION:
    case X509_V_ERR_DIFFERENT_CRL_SCOPE:
    case X509_V_ERR_CRL_PATH_VALIDATION_ERROR: return Status::NoRevocationCheck;
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_NO_ISSUER_PUBLIC_KEY: return Status::CertificateSignature;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_INVALID_NON_CA:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN: return Status::BasicConstraints;
    case X509_V_ERR_PATH_LENGTH_EXCEEDED: return Status::PathLengthConstraint;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION: return Status::Critical;
    case X509_V_ERR_INVALID_PURPOSE: return Status::WrongUsage;
    case X509_V_ERR_OUT_OF_MEM: return Status::OutOfMemory;
    default: return Status::TrustFailure;
    }
}

// Revocation that cannot be determined (no list published or reachable, or only a stale one) does
// not fail the chain, as the platform's default code-signing policy has it; a certificate that a
// list names is still reported revoked, and a list that fails its own checks still fails.
int AcceptUnknownRevocation(int ok, X509_STORE_CTX* ctx) {
    if (ok == 1) {
        return RefuseBrokenDigests(ok, ctx);
    }
    switch (X509_STORE_CTX_get_error(ctx)) {
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CRL_NOT_YET_VALID: X509_STORE_CTX_set_error(ctx, X509_V_OK); return 1;
    default: return 0;
    }
}

std::int32_t RunVerify(const TrustStore& store, const ChainRequest& request, STACK_OF(X509_CRL) * crls,
                       X509StackPtr* chain) {
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.Get(), request.Leaf, request.Untrusted) != 1) {
        return Status::SystemFailure;
    }
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    if (request.At) {
        X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(*request.At));
    }
    if (crls != nullptr) {
        X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
        X509_STORE_CTX_set0_crls(ctx.get(), crls);
        X509_STORE_CTX_set_verify_cb(ctx.get(), AcceptUnknownRevocation);
    }
    if (X509_verify_cert(ctx.get()) != 1) {
        const int error = X509_STORE_CTX_get_error(ctx.get());
        return error == X509_V_OK ? Status::TrustFailure : MapVerifyError(error);
    }
    if (chain != nullptr) {
        chain->reset(X509_STORE_CTX_get1_chain(ctx.get()));
        if (!*chain) {
            return Status::OutOfMemory;
        }
    }
    return Status::Trusted;
}

} // namespace

bool AllowsUsage(X509* certificate, std::uint32_t usage) {
    if ((X509_get_extension_flags(certificate) & EXFLAG_XKUSAGE) == 0) {
        return true;
    }
    return (X509_get_extended_key_usage(certificate) & (usage | XKU_ANYEKU)) != 0;
}

std::int32_t VerifyChain(const TrustStore& store, const ChainRequest& request) {
    X509StackPtr chain;
    if (const std::int32_t status = RunVerify(store, request, nullptr, &chain); status != Status::Trusted) {
        return status;
    }
    // The anchor at the end is trusted as configured; what it says about its own usage is not
    // checked, the certificates it vouches for are.
    const int count = sk_X509_num(chain.get());
    const int checked = std::max(1, count - 1);
    if (request.RequiredUsage != 0) {
        for (int i = 0; i < checked; ++i) {
            if (!AllowsUsage(sk_X509_value(chain.get(), i), request.RequiredUsage)) {
                return Status::WrongUsage;
            }
        }
    }
    if (!request.CheckRevocation) {
        return Status::Trusted;
    }
    // Only certificates that already chain to an anchor get here, so the addresses fetched are
    // the ones their issuers wrote into them.
    CrlStackPtr crls(sk_X509_CRL_new_null());
    if (!crls) {
        return Status::OutOfMemory;
    }
    for (int i = 0; i < checked; ++i) {
        AddDistributionPointCrls(sk_X509_value(chain.get(), i), crls.get());
    }
    return RunVerify(store, request, crls.get(), nullptr);
}

} // namespace Lumapak::Platform::AuthenticodeDetail
