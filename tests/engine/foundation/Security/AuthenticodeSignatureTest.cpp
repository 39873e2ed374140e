/*
 * Creates a certificate authority for the test, signs small images with it and checks what
 * AuthenticodeSignature::VerifyFile reports about each. The trust settings are put in place before
 * the first check, so the result does not depend on the certificates installed on the machine. The
 * good image has to come first, because the tampered copy is made from its bytes and the unsigned
 * one is looked for beside it. A table then takes the failing files through one set of checks:
 * kind, wording and the absence of signer details.
 */
#include "Lumapak/Core/Security/AuthenticodeSignature.h"

#include "AuthenticodeTestKit.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace Lumapak::Core::Security;
using namespace VkzTest::Authenticode;
namespace fs = std::filesystem;

namespace {

// End to end through the platform's verifier, with the test root as the system's trust anchor.
TEST(AuthenticodeSignature, VerifyFileClassifiesRealFiles) {
    if (!SigningToolsAvailable()) {
        GTEST_SKIP() << "openssl and osslsigncode are needed to sign test images";
    }
    VkzTest::TempDir dir;
    Authority root(dir / "root", "Engine Test Root", "ec");
    const VkzTest::ScopedEnv anchors("SSL_CERT_FILE", root.Certificate().string());
    // OpenSSL also searches a certificate folder. Pointing it at the temporary folder keeps the
    // machine's own roots out of the result.
    const VkzTest::ScopedEnv noFolder("SSL_CERT_DIR", dir.Path().string());

    const Signer signer = root.IssueSigner("publisher", "/O=Example/CN=Example Publisher", CurrentValidity());
    const fs::path good = SignedImage(dir.Path(), "good", signer);

    const SignatureCheck valid = AuthenticodeSignature::VerifyFile(good, true);
    EXPECT_TRUE(valid.IsValid());
    EXPECT_EQ(valid.Kind(), SignatureKind::Valid);
    EXPECT_EQ(valid.Signer(), "Example Publisher");
    ASSERT_TRUE(valid.SignerCertificateSha256());
    EXPECT_EQ(valid.SignerCertificateSha256()->size(), 64u);
    EXPECT_EQ(valid.SignerCertificateSha256()->find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(valid.Describe(), "signed by Example Publisher");
    ASSERT_TRUE(valid.Names());
    // The authority writes the common name first, so the RFC 2253 form, last first, ends with it.
    EXPECT_EQ(valid.Names()->Subject, "O=Example,CN=Example Publisher");
    EXPECT_EQ(valid.Names()->Issuer, "CN=Engine Test Root");
    // The whole results are compared, so the second argument must make no difference for a valid
    // signature.
    EXPECT_EQ(AuthenticodeSignature::VerifyFile(good, false), valid);

    std::string bytes = VkzTest::ReadFile(good);
    // One flipped bit leaves the length and the signature in place and changes only signed
    // content. That is why the file counts as Tampered and not as NotSigned.
    bytes[DataSectionOffset] ^= 0x01;
    const fs::path tampered = dir / "tampered.exe";
    VkzTest::WriteFile(tampered, bytes);
    // The test does not write this file itself: it relies on SignedImage leaving the unsigned
    // input beside the signed result.
    const fs::path unsignedImage = dir / "good.unsigned.exe";
    const fs::path text = dir / "readme.txt";
    VkzTest::WriteFile(text, "not a program\n");
    const Signer expired = root.IssueSigner("old", "/CN=Old Publisher", ExpiredValidity());
    // This root is not in SSL_CERT_FILE, so a chain that ends here is complete but has no trust
    // anchor.
    Authority stranger(dir / "stranger", "Stranger Root", "ec");
    const Signer foreign = stranger.IssueSigner("foreign", "/CN=Foreign", CurrentValidity(), {stranger.Certificate()});

    struct Case {
        fs::path file;
        SignatureKind kind;
        std::string phrase;
    };
    const Case cases[] = {
        {tampered, SignatureKind::Tampered, "its signature does not match its contents"},
        {unsignedImage, SignatureKind::NotSigned, "not signed"},
        {text, SignatureKind::UnsignedFileType, "of a file type that carries no Authenticode signature"},
        {SignedImage(dir.Path(), "expired", expired), SignatureKind::Expired, "signed with an expired certificate"},
        {SignedImage(dir.Path(), "foreign", foreign), SignatureKind::UntrustedRoot,
         "signed with a certificate this computer does not trust"},
        {dir / "missing.exe", SignatureKind::Unverifiable, "its signature could not be verified (0x80070002)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        const SignatureCheck check = AuthenticodeSignature::VerifyFile(c.file, true);
        EXPECT_FALSE(check.IsValid());
        EXPECT_EQ(check.Kind(), c.kind);
        EXPECT_EQ(check.Describe(), c.phrase);
        // Even the expired and foreign signatures, which do carry a publisher's name, must not
        // pass one on to the caller.
        EXPECT_FALSE(check.Signer());
        EXPECT_FALSE(check.SignerCertificateSha256());
        EXPECT_FALSE(check.Names());
    }
}

} // namespace
