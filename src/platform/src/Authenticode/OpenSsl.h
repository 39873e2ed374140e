/*
 * Gives each OpenSSL object a unique_ptr alias whose deleter calls the matching free function, so
 * early returns release everything. Stacks go through small wrapper functions that free the
 * elements as well as the container. The remaining helpers turn object identifiers into dotted
 * text and compare them.
 */
#pragma once
// Owning handles for the OpenSSL objects of the Authenticode check, and small helpers over them.
// Included only by the Authenticode sources.

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <string_view>

namespace Lumapak::Platform::AuthenticodeDetail {

// The free function is a template argument, so the deleter holds no state and a handle needs only
// the raw pointer to be built.
template <auto Free> struct OpenSslDeleter {
    template <class T> void operator()(T* p) const { Free(p); }
};

using Pkcs7Ptr = std::unique_ptr<PKCS7, OpenSslDeleter<PKCS7_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509_free>>;
using X509SigPtr = std::unique_ptr<X509_SIG, OpenSslDeleter<X509_SIG_free>>;
using StorePtr = std::unique_ptr<X509_STORE, OpenSslDeleter<X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, OpenSslDeleter<X509_STORE_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSslDeleter<EVP_MD_CTX_free>>;
using Asn1ObjectPtr = std::unique_ptr<ASN1_OBJECT, OpenSslDeleter<ASN1_OBJECT_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, OpenSslDeleter<GENERAL_NAMES_free>>;
using CrlPtr = std::unique_ptr<X509_CRL, OpenSslDeleter<X509_CRL_free>>;

inline void FreeAnySequence(ASN1_SEQUENCE_ANY* s) { sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free); }
using AnySequencePtr = std::unique_ptr<ASN1_SEQUENCE_ANY, OpenSslDeleter<FreeAnySequence>>;

// Drops one reference per certificate, so a stack stored in X509StackPtr must own a reference to
// each element; X509_STORE_CTX_get1_chain returns such a stack.
inline void FreeX509Stack(STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }
using X509StackPtr = std::unique_ptr<STACK_OF(X509), OpenSslDeleter<FreeX509Stack>>;

inline void FreeCrlStack(STACK_OF(X509_CRL) * s) { sk_X509_CRL_pop_free(s, X509_CRL_free); }
using CrlStackPtr = std::unique_ptr<STACK_OF(X509_CRL), OpenSslDeleter<FreeCrlStack>>;

// OPENSSL_free is a macro and cannot be a template argument of OpenSslDeleter, hence a deleter of
// its own.
struct OpenSslFree {
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
using OpenSslBytes = std::unique_ptr<unsigned char, OpenSslFree>;

// The dotted form of an object identifier ("1.3.6.1...").
inline std::string DottedOid(const ASN1_OBJECT* object) {
    if (object == nullptr) {
        return {};
    }
    char buffer[128];
    const int length = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
    // OBJ_obj2txt returns the full text length even when it had to truncate. With 128 bytes, 127
    // characters and the terminator fit; a result of 128 or more yields an empty string instead of
    // a cut identifier.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
        return {};
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

inline bool IsOid(const ASN1_OBJECT* object, std::string_view dotted) {
    return object != nullptr && DottedOid(object) == dotted;
}

} // namespace Lumapak::Platform::AuthenticodeDetail
