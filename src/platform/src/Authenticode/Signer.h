#pragma once
// Checks and facts of one signer: the digests a signature may use, the signature over the signed
// attributes, and the names and hash shown for the signer's certificate.

#include "src/Authenticode/OpenSsl.h"

#include <optional>
#include <string>

namespace Lumapak::Platform::AuthenticodeDetail {

// The digest named by an algorithm identifier when it is one that signatures may use, else null.
const EVP_MD* DigestFor(const X509_ALGOR* algorithm);

// True when `signer`'s signature over the DER form of its signed attributes (as a SET OF) verifies
// with the public key of `certificate`.
bool VerifySignerSignature(PKCS7_SIGNER_INFO* signer, X509* certificate, const EVP_MD* md);

// The subject's simple display name: the first common name, else organizational unit, else
// organization, else e-mail address (in the subject, or a directory name of the alternative
// names), else the first e-mail alternative name, else the subject's first attribute.
std::optional<std::string> SimpleDisplayName(X509* certificate);

// An X.500 name as Windows writes it by default: the relative names from the last to the first,
// ", " between them ( " + " inside a multi-valued one), Windows' attribute keys ("S" for the state,
// "E" for the e-mail address, "OID.<dotted>" for one it has no key for), and a value in double
// quotes (inner quotes doubled) when it holds a separator or a quote or starts or ends with a blank.
std::string X500NameText(const X509_NAME* name);

// SHA-256 of the certificate's DER bytes as 64 upper-case hexadecimal digits.
std::optional<std::string> CertificateSha256(X509* certificate);

// A distinguished name in its RFC 2253 one-line form, UTF-8, so that two names compare as text.
std::optional<std::string> DistinguishedName(const X509_NAME* name);

} // namespace Lumapak::Platform::AuthenticodeDetail
