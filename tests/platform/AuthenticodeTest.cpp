/*
 * Signs small generated images with a test certificate authority, alters the files, certificates
 * or trust settings, and compares the status from VerifyAuthenticode with the expected one. The
 * fixture creates a root under its temporary folder and names it as the trusted anchor in the
 * shared options; tests issue signers from it, sign an image and verify the file. Most tests walk
 * a table of cases, with a trace naming the failing one. Byte-level tests take a good signed
 * image, find its certificate table through the security directory entry and patch a fresh copy
 * per case. Revocations must be recorded and the list written before verification, and one test
 * serves that list from a loopback thread.
 */
#include "Lumapak/Platform/Authenticode.h"

#include "AuthenticodeTestKit.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

using namespace Lumapak::Platform;
using namespace VkzTest::Authenticode;
namespace fs = std::filesystem;
namespace Status = AuthenticodeStatus;

namespace {

// Gives an expected hash that does not come from the code under test. openssl prints a label, an
// equals sign and colon-separated byte pairs, so "AB:CD" becomes "ABCD". The digits keep the case
// openssl prints, and the tests compare the strings exactly, so the verifier has to report the
// same case.
std::string Fingerprint(const fs::path& certificate) {
    std::string text = Authority::RunIn(certificate.parent_path(),
                                        "openssl x509 -in " + Quote(certificate) + " -noout -fingerprint -sha256");
    // Without an equals sign, find returns npos and npos + 1 wraps to 0, so the whole text is
    // kept. The length check on the result in the first test guards against such output.
    text = text.substr(text.find('=') + 1);
    std::string hex;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)))
            hex += c;
    }
    return hex;
}

// Reads a little-endian value by starting at the highest byte and shifting down: 00 03 00 00 gives
// 0x300. There is no bounds check, so the caller must make sure that at + 3 lies inside the
// string.
std::uint32_t U32At(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// Where a MakeImage image keeps its checksum and security directory (PE32+ layout).
constexpr std::size_t ChecksumOffset = 0x58 + 64;
// The optional header starts at 0x58: PE signature at 0x40, 4 bytes of signature, 20 bytes of file
// header. In PE32+ the data directories begin 112 bytes into it, at 8 bytes apiece, and the
// security directory has index 4, which gives 0xE8. PE32 places the directories elsewhere, so this
// offset must not be used on such an image.
constexpr std::size_t SecurityEntryOffset = 0x58 + 112 + 4 * 8;

// The security directory holds a plain file offset, unlike the other directories, which hold
// virtual addresses. That is why the value can index the image string directly.
std::size_t CertificateTableOffset(const std::string& image) { return U32At(image, SecurityEntryOffset); }

// Offset of the last byte of the PKCS#7 blob (its DER length, not the entry's padding).
std::size_t LastSignatureByte(const std::string& image) {
    // Skips the 8-byte entry header: a 4-byte length, a 2-byte revision and a 2-byte type.
    const std::size_t blob = CertificateTableOffset(image) + 8;
    // 0x30 is the DER tag of a SEQUENCE and 0x82 says that two length bytes follow. The arithmetic
    // below holds for that form only; a blob under 256 bytes or over 65535 would use another one.
    // These expectations report a mismatch but do not stop the function.
    EXPECT_EQ(static_cast<unsigned char>(image[blob]), 0x30);
    EXPECT_EQ(static_cast<unsigned char>(image[blob + 1]), 0x82);
    // DER lengths are big-endian, unlike the image fields. With the table at 0x600 the blob starts
    // at 0x608; length bytes 05 00 mean 0x500 bytes of content after the 4-byte DER header, so the
    // last byte is at 0x608 + 4 + 0x500 - 1 = 0xB0B.
    const std::size_t length =
        (static_cast<unsigned char>(image[blob + 2]) << 8) | static_cast<unsigned char>(image[blob + 3]);
    return blob + 4 + length - 1;
}

// A loopback HTTP server that answers every request with one body, counting the requests.
class OneFileServer {
public:
    // The port stays 0 in the address, so the system picks a free one and getsockname reports it.
    // The thread starts last, once the listening socket is ready; a client may therefore connect
    // as soon as the constructor returns.
    OneFileServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on the loopback interface");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // The order matters: shutdown makes the blocked accept fail, which ends Serve, and only then
    // can join return. Closing after the join keeps the descriptor number from being reused while
    // the thread may still pass it to accept.
    ~OneFileServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    int Port() const { return port_; }
    int Requests() const { return requests_; }
    // Takes the same mutex as Serve, because the body is replaced on the test thread while the
    // server thread may be reading it. Until the first call, replies carry an empty body.
    void SetBody(std::string body) {
        std::lock_guard lock(mutex_);
        body_ = std::move(body);
    }

private:
    // Handles one connection at a time and runs until accept fails, which is how the destructor
    // stops it.
    void Serve() {
        for (;;) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            // Counts accepted connections before anything is read, so a client that connects and
            // sends nothing is counted too. The counter is atomic because the test thread reads it
            // without the mutex.
            ++requests_;
            std::string request;
            char buffer[1024];
            // The blank line that ends the request headers may arrive split over several reads, so
            // the search runs over the text collected so far. A closed or failed connection leaves
            // the loop, and the reply is still attempted.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            // Held to the end of the iteration, so the length header and the body come from the
            // same string and SetBody waits until the reply is sent. MSG_NOSIGNAL turns a client
            // that has hung up into an error return instead of a SIGPIPE that would end the test
            // process.
            std::lock_guard lock(mutex_);
            const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: application/pkix-crl\r\nContent-Length: " +
                                      std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
            ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    std::mutex mutex_;
    std::string body_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::thread thread_;
};

class AuthenticodeTest : public ::testing::Test {
protected:
    // A skip here also keeps the test body from running, so tests may use root_ without checking
    // that it holds a value.
    void SetUp() override {
        if (!SigningToolsAvailable()) {
            GTEST_SKIP() << "openssl and osslsigncode are needed to sign test images";
        }
        root_.emplace(dir_ / "root", "Test Root", "ec");
        options_.TrustedCaFile = root_->Certificate();
    }

    // Writes the signed image into the fixture's folder. Loops often pass the same name for
    // successive cases, so a returned path should be verified before the next call with that name.
    fs::path Sign(const std::string& name, const Signer& signer, const SignOptions& sign = {},
                  const ImageShape& shape = {}) {
        return SignedImage(dir_.Path(), name, signer, sign, shape);
    }

    // The subject carries both an organization and a common name; the verifier is expected to
    // report the common name, "Example Signer".
    Signer GoodSigner() { return root_->IssueSigner("good", "/O=Example Org/CN=Example Signer", CurrentValidity()); }

    // Declared before root_, whose files lie inside this folder, so that it is destroyed after it.
    VkzTest::TempDir dir_;
    std::optional<Authority> root_;
    AuthenticodeOptions options_;
};

TEST_F(AuthenticodeTest, GoodSignatureIsTrustedWithSignerNameAndCertificateHash) {
    const Signer signer = GoodSigner();
    const std::string expectedHash = Fingerprint(signer.Certificate);
    // A SHA-256 hash has 32 bytes, hence 64 digits. Stopping here keeps a failed openssl call from
    // showing up as a wrong hash in every case below.
    ASSERT_EQ(expectedHash.size(), 64u);

    struct Case {
        std::string name;
        std::string hash;
        ImageShape shape;
    };
    const Case cases[] = {
        {"sha256", "sha256", {}}, {"sha1", "sha1", {}},           {"sha384", "sha384", {}},
        {"sha512", "sha512", {}}, {"pe32", "sha256", {false, 0}}, {"overlay", "sha256", {true, 1001}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignOptions sign;
        sign.Hash = c.hash;
        const fs::path file = Sign(c.name, signer, sign, c.shape);
        const AuthenticodeResult result = VerifyAuthenticode(file, options_);
        EXPECT_EQ(result.Status, Status::Trusted);
        EXPECT_EQ(result.Signer, "Example Signer");
        EXPECT_EQ(result.SignerCertificateSha256, expectedHash);
    }

    // The cases above use a signer of the default key type; this one repeats the check with an RSA
    // key, so signature verification does not depend on one algorithm.
    const Signer rsa = root_->IssueSigner("rsa", "/CN=RSA Signer", CurrentValidity(), {}, "signer_ext", "", "rsa");
    const AuthenticodeResult result = VerifyAuthenticode(Sign("rsa", rsa), options_);
    EXPECT_EQ(result.Status, Status::Trusted);
    EXPECT_EQ(result.Signer, "RSA Signer");
    EXPECT_EQ(result.SignerCertificateSha256, Fingerprint(rsa.Certificate));
}

TEST_F(AuthenticodeTest, ChangedBytesBreakTheSignatureExceptInExcludedFields) {
    const fs::path signedFile = Sign("tamper", GoodSigner());
    const std::string good = VkzTest::ReadFile(signedFile);
    ASSERT_EQ(VerifyAuthenticode(signedFile, options_).Status, Status::Trusted);

    struct Case {
        std::string name;
        std::function<void(std::string&)> change;
        std::int32_t status;
    };
    // The first four changes hit hashed content and the fifth hits the signature itself. Appending
    // or cutting a byte means the table no longer ends exactly where the file does, which is also
    // reported as a bad digest. The checksum is left out of the Authenticode hash, so changing it
    // has to keep the image trusted.
    const Case cases[] = {
        {"code section byte", [](std::string& b) { b[0x210] ^= 0x01; }, Status::BadDigest},
        {"data section byte", [](std::string& b) { b[DataSectionOffset + 1] ^= 0x40; }, Status::BadDigest},
        {"header time stamp", [](std::string& b) { b[0x48] ^= 0x01; }, Status::BadDigest},
        {"DOS header byte", [](std::string& b) { b[0x10] ^= 0x01; }, Status::BadDigest},
        {"signature value", [](std::string& b) { b[LastSignatureByte(b)] ^= 0x01; }, Status::BadDigest},
        {"byte appended", [](std::string& b) { b.push_back('\0'); }, Status::BadDigest},
        {"last byte cut", [](std::string& b) { b.pop_back(); }, Status::BadDigest},
        {"checksum field", [](std::string& b) { b[ChecksumOffset] ^= 0x5A; }, Status::Trusted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = good;
        c.change(bytes);
        const fs::path file = dir_ / "changed.exe";
        VkzTest::WriteFile(file, bytes);
        const AuthenticodeResult result = VerifyAuthenticode(file, options_);
        EXPECT_EQ(result.Status, c.status);
        // The signer's name is given out only with a trusted result, so a caller cannot show a
        // name taken from a file that failed.
        EXPECT_EQ(result.Signer.has_value(), c.status == Status::Trusted);
    }
}

TEST_F(AuthenticodeTest, FilesWithoutAnImageOrSignatureAreToldApart) {
    std::string truncatedPe = MakeImage();
    // Keeps the PE signature and file header, which end at 0x58, and just 8 bytes of the optional
    // header.
    truncatedPe.resize(0x60);
    std::string badMagic = MakeImage();
    // Turns the PE32+ magic 0x20B into 0x207, which is neither PE32 (0x10B) nor PE32+.
    badMagic[0x58] = 0x07;
    std::string farHeader = MakeImage();
    // The field at 0x3C holds the offset of the PE header. With its first byte F0 and last byte 7F
    // it reads 0x7F0000F0, far beyond this small file but still positive as a signed 32-bit
    // number.
    farHeader[0x3C] = '\xF0';
    farHeader[0x3F] = '\x7F';
    std::string fewDirectories = MakeImage();
    // The directory count sits 108 bytes into the PE32+ optional header. A count of 4 covers
    // indexes 0 to 3, so index 4, the security directory, does not exist and the image counts as
    // unsigned, not as malformed.
    fewDirectories[0x58 + 108] = 4;

    struct Case {
        std::string name;
        std::string content;
        std::int32_t status;
    };
    // The dividing line is whether the headers parse: a well-formed image without a signature
    // gives NoSignature, anything else SubjectFormUnknown. The file with only a DOS header has a
    // PE header offset of 0, which leads back to "MZ" where "PE" is needed.
    const Case cases[] = {
        {"unsigned image", MakeImage(), Status::NoSignature},
        {"unsigned PE32 image", MakeImage({false, 0}), Status::NoSignature},
        {"image without a security directory", fewDirectories, Status::NoSignature},
        {"text file", "Hello, this is not a program.\r\n", Status::SubjectFormUnknown},
        {"empty file", "", Status::SubjectFormUnknown},
        {"DOS header only", std::string("MZ") + std::string(62, '\0'), Status::SubjectFormUnknown},
        {"PE header cut short", truncatedPe, Status::SubjectFormUnknown},
        {"PE header offset past the end", farHeader, Status::SubjectFormUnknown},
        {"unknown optional header", badMagic, Status::SubjectFormUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir_ / "input.bin";
        VkzTest::WriteFile(file, c.content);
        const AuthenticodeResult result = VerifyAuthenticode(file, options_);
        EXPECT_EQ(result.Status, c.status);
        EXPECT_FALSE(result.Signer);
        EXPECT_FALSE(result.SignerCertificateSha256);
    }

    EXPECT_EQ(VerifyAuthenticode(dir_ / "missing.exe", options_).Status, Status::FileNotFound);
    // A missing parent folder gives the same status as a missing file, although the path fails at
    // an earlier component.
    EXPECT_EQ(VerifyAuthenticode(dir_ / "missing" / "x.exe", options_).Status, Status::FileNotFound);
    EXPECT_EQ(VerifyAuthenticode(dir_.Path(), options_).Status, Status::AccessDenied);
    // Not a regular file: refused without reading (a FIFO would otherwise block).
    const fs::path fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(VerifyAuthenticode(fifo, options_).Status, Status::SubjectFormUnknown);
}

TEST_F(AuthenticodeTest, SignerValidityIsCheckedNowOrAtAVerifiedTimestamp) {
    const Signer expired = root_->IssueSigner("expired", "/CN=Expired Signer", ExpiredValidity());
    // Lifetime signing: the issuer declares that signatures end with the certificate, timestamp or not.
    const std::string lifetime = "extendedKeyUsage = codeSigning,1.3.6.1.4.1.311.10.3.13";
    const Signer expiredLifetime =
        root_->IssueSigner("lifetime", "/CN=Lifetime Signer", ExpiredValidity(), {}, "signer_ext", lifetime);
    const Signer currentLifetime = root_->IssueSigner("current-lifetime", "/CN=Current Lifetime Signer",
                                                      CurrentValidity(), {}, "signer_ext", lifetime);
    // Uses the extension section for time stamping; the root that anchors the signers anchors this
    // authority too.
    const Signer authority = root_->IssueSigner("tsa", "/CN=Test Time Authority", CurrentValidity(), {}, "tsa_ext");
    const std::int64_t duringValidity = 1590969600; // 2020-06-01
    const std::int64_t afterExpiry = 1640995200; // 2022-01-01

    struct Case {
        std::string name;
        // The cases point at signers instead of copying them, so the signers must be declared
        // outside the table and outlive it.
        const Signer* signer;
        const Signer* timestamp;
        std::int64_t at;
        std::int32_t status;
    };
    const Signer good = GoodSigner();
    // Without a timestamp the certificate has to be valid now. A verified timestamp moves the
    // check to the stamped time: 2020-06-01 falls within the expired signer's validity, 2022-01-01
    // after it. Lifetime signing cancels that shift, so the same 2020 stamp does not help an
    // expired lifetime signer, while one that is still valid passes.
    const Case cases[] = {
        {"expired, no timestamp", &expired, nullptr, 0, Status::Expired},
        {"expired, stamped while valid", &expired, &authority, duringValidity, Status::Trusted},
        {"expired, stamped after expiry", &expired, &authority, afterExpiry, Status::Expired},
        {"valid, stamped while valid", &good, &authority, duringValidity, Status::Trusted},
        {"expired lifetime signer, stamped while valid", &expiredLifetime, &authority, duringValidity, Status::Expired},
        {"valid lifetime signer, stamped", &currentLifetime, &authority, duringValidity, Status::Trusted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignOptions sign;
        sign.TimestampAuthority = c.timestamp;
        sign.TimestampTime = c.at;
        const fs::path file = Sign("validity", *c.signer, sign);
        EXPECT_EQ(VerifyAuthenticode(file, options_).Status, c.status);
    }
}

TEST_F(AuthenticodeTest, ChainMustReachATrustedRootAndAllowCodeSigning) {
    Authority intermediate(dir_ / "intermediate", "Test Intermediate", "ec", *root_);
    Authority stranger(dir_ / "stranger", "Stranger Root", "ec");
    // An issuer restricted to server certificates cannot vouch for a code signer below it.
    Authority serverIssuer(dir_ / "server-issuer", "Server Intermediate", "ec", *root_,
                           "extendedKeyUsage = serverAuth");
    Authority codeIssuer(dir_ / "code-issuer", "Code Intermediate", "ec", *root_, "extendedKeyUsage = codeSigning");

    struct Case {
        std::string name;
        Signer signer;
        std::optional<AuthenticodeOptions> options; // the fixture's when unset
        std::int32_t status;
    };
    // Names no trust file or folder, so the test root is not among the anchors.
    AuthenticodeOptions systemStore;
    systemStore.CheckRevocation = false;
    // A signer whose issuer is neither in the signature nor among the anchors gives Chaining,
    // because the chain stops short. If the foreign root is offered in the signature, the chain is
    // complete but ends in an untrusted root, hence UntrustedRoot. Offering a certificate thus
    // helps to build a chain but never adds trust.
    const Case cases[] = {
        {"intermediate offered",
         intermediate.IssueSigner("via", "/CN=Via Intermediate", CurrentValidity(), {intermediate.Certificate()}),
         {},
         Status::Trusted},
        {"intermediate missing",
         intermediate.IssueSigner("alone", "/CN=Alone", CurrentValidity()),
         {},
         Status::Chaining},
        {"unknown root offered",
         stranger.IssueSigner("stranger", "/CN=Stranger", CurrentValidity(), {stranger.Certificate()}),
         {},
         Status::UntrustedRoot},
        {"unknown root not offered",
         stranger.IssueSigner("lonely", "/CN=Lonely", CurrentValidity()),
         {},
         Status::Chaining},
        {"test root unknown to the system store", GoodSigner(), systemStore, Status::Chaining},
        {"server certificate",
         root_->IssueSigner("server", "/CN=Server", CurrentValidity(), {}, "server_ext"),
         {},
         Status::WrongUsage},
        {"code signer below an intermediate for servers only",
         serverIssuer.IssueSigner("below-server", "/CN=Below Server Issuer", CurrentValidity(),
                                  {serverIssuer.Certificate()}),
         {},
         Status::WrongUsage},
        {"code signer below an intermediate for code signing",
         codeIssuer.IssueSigner("below-code", "/CN=Below Code Issuer", CurrentValidity(), {codeIssuer.Certificate()}),
         {},
         Status::Trusted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = Sign("chain", c.signer);
        const AuthenticodeResult result = VerifyAuthenticode(file, c.options.value_or(options_));
        EXPECT_EQ(result.Status, c.status);
        EXPECT_EQ(result.Signer.has_value(), c.status == Status::Trusted);
    }

    // A root the store marks as rejected distrusts what it issued; a trust file that cannot be
    // loaded trusts nothing.
    const fs::path rejected = dir_ / "rejected.pem";
    // The trusted-certificate format written by -trustout stores the rejection beside the
    // certificate, so the same root now carries an explicit refusal instead of trust.
    Authority::RunIn(dir_.Path(), "openssl x509 -in " + Quote(root_->Certificate()) +
                                      " -addreject anyExtendedKeyUsage -trustout -out " + Quote(rejected));
    const fs::path file = Sign("distrust", GoodSigner());
    AuthenticodeOptions distrusting;
    distrusting.TrustedCaFile = rejected;
    EXPECT_EQ(VerifyAuthenticode(file, distrusting).Status, Status::ExplicitDistrust);
    AuthenticodeOptions missing;
    missing.TrustedCaFile = dir_ / "no-such-anchors.pem";
    // An unreadable anchor file has its own status, so a configuration error is not mistaken for a
    // bad signature.
    EXPECT_EQ(VerifyAuthenticode(file, missing).Status, Status::SystemFailure);

    // The trust folder form (hashed names) serves as well as the file.
    const fs::path folder = dir_ / "anchors";
    fs::create_directories(folder);
    // OpenSSL looks up a folder's certificates by a hash of the subject name; rehash creates the
    // links with those names, and without them root.pem would not be found.
    Authority::RunIn(folder, "cp " + Quote(root_->Certificate()) + " " + Quote(folder / "root.pem") +
                                 " && openssl rehash " + Quote(folder));
    AuthenticodeOptions byFolder;
    byFolder.TrustedCaFolder = folder;
    EXPECT_EQ(VerifyAuthenticode(Sign("folder", GoodSigner()), byFolder).Status, Status::Trusted);
}

// A certificate signed with a broken digest proves nothing about its issuer: collisions in MD5
// have forged code-signing certificates. SHA-1 still serves, as on the platform.
TEST_F(AuthenticodeTest, CertificatesSignedWithMd5AreNotTrusted) {
    Authority weak(dir_ / "weak", "RSA Root", "rsa");
    const fs::path anchors = dir_ / "anchors.pem";
    // PEM certificates can simply be joined, which makes both roots anchors. The outcomes below
    // then depend on the digest and not on an unknown root.
    VkzTest::WriteFile(anchors, VkzTest::ReadFile(root_->Certificate()) + VkzTest::ReadFile(weak.Certificate()));
    AuthenticodeOptions options = options_;
    options.TrustedCaFile = anchors;

    // The digest applies to what the authority issues from here on, so the order of these calls
    // decides which certificate is signed with what. The root itself was created before either
    // call.
    weak.SetDigest("sha1");
    const Signer sha1 = weak.IssueSigner("sha1", "/CN=SHA-1 Signed", CurrentValidity());
    weak.SetDigest("md5");
    const Signer md5 = weak.IssueSigner("md5", "/CN=MD5 Signed", CurrentValidity());
    Authority md5Intermediate(dir_ / "md5-intermediate", "MD5 Intermediate", "rsa", weak);
    // Issued by the intermediate, on which no digest was set. The MD5 signature is therefore one
    // step up the chain, which shows that issuers are checked as well as the signer.
    const Signer belowMd5 =
        md5Intermediate.IssueSigner("below", "/CN=Below MD5", CurrentValidity(), {md5Intermediate.Certificate()});
    const Signer md5Authority = weak.IssueSigner("md5tsa", "/CN=MD5 Time Authority", CurrentValidity(), {}, "tsa_ext");
    // Comes from the fixture's root, so the time authority's certificate is the only MD5-signed
    // one in its case.
    const Signer expired = root_->IssueSigner("expired", "/CN=Expired Signer", ExpiredValidity());

    struct Case {
        std::string name;
        const Signer* signer;
        const Signer* timestamp;
        std::int32_t status;
    };
    // In the last case the stamp alone could rescue the expired signer. As its authority is not
    // trusted the stamp is ignored, the check falls back to the present time, and the result is
    // Expired and not CertificateSignature.
    const Case cases[] = {
        {"signer certificate signed with SHA-1", &sha1, nullptr, Status::Trusted},
        {"signer certificate signed with MD5", &md5, nullptr, Status::CertificateSignature},
        {"intermediate signed with MD5", &belowMd5, nullptr, Status::CertificateSignature},
        {"time authority certificate signed with MD5", &expired, &md5Authority, Status::Expired},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignOptions sign;
        sign.TimestampAuthority = c.timestamp;
        sign.TimestampTime = 1590969600; // 2020-06-01, while the expired signer was valid
        const AuthenticodeResult result = VerifyAuthenticode(Sign("weak", *c.signer, sign), options);
        EXPECT_EQ(result.Status, c.status);
        EXPECT_EQ(result.Signer.has_value(), c.status == Status::Trusted);
    }
}

TEST_F(AuthenticodeTest, SimpleDisplayNameFollowsTheNameAttributeOrder) {
    struct Case {
        std::string subject;
        std::string extensions;
        std::string name;
    };
    // The common name wins over the unit, the unit over the organization, and an e-mail address
    // follows, first from the subject and then from the alternative name. With none of these, the
    // country is reported even though a locality is present. The last case expects UTF-8 bytes
    // unchanged; the escape \xBC ends properly because the next letter, l, is not a hex digit.
    const Case cases[] = {
        {"/C=DE/O=Example Org/OU=Tools/CN=Example Signer", "", "Example Signer"},
        {"/C=DE/O=Example Org/OU=Tools", "", "Tools"},
        {"/C=DE/O=Example Org", "", "Example Org"},
        {"/C=DE/emailAddress=release@example.org", "", "release@example.org"},
        {"/C=DE", "subjectAltName = email:builds@example.org", "builds@example.org"},
        {"/C=DE/L=Berlin", "", "DE"},
        {"/CN=M\xC3\xBCller Software GmbH", "", "M\xC3\xBCller Software GmbH"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        // A new id for each case, named0, named1 and so on, keeps the certificates and images of
        // the cases apart.
        const std::string id = "named" + std::to_string(index++);
        const Signer signer = root_->IssueSigner(id, c.subject, CurrentValidity(), {}, "signer_ext", c.extensions);
        const AuthenticodeResult result = VerifyAuthenticode(Sign(id, signer), options_);
        ASSERT_EQ(result.Status, Status::Trusted);
        EXPECT_EQ(result.Signer, c.name);
    }
}

TEST_F(AuthenticodeTest, RevocationListsAreConsultedOnlyWhenAsked) {
    Authority intermediate(dir_ / "intermediate", "Revoked Intermediate", "ec", *root_);
    const Signer good = GoodSigner();
    const Signer revoked = root_->IssueSigner("revoked", "/CN=Revoked Signer", CurrentValidity());
    const Signer belowRevoked =
        intermediate.IssueSigner("below", "/CN=Below Revoked", CurrentValidity(), {intermediate.Certificate()});
    // Both revocations must precede WriteCrl, since the list holds only what was revoked before it
    // was written.
    root_->Revoke(revoked.Certificate);
    root_->Revoke(intermediate.Certificate());
    const fs::path crl = dir_ / "root.crl";
    root_->WriteCrl(crl);
    const fs::path anchorsWithCrl = dir_ / "anchors.pem";
    // The list travels in the trust file next to the root, so these cases need no network.
    VkzTest::WriteFile(anchorsWithCrl, VkzTest::ReadFile(root_->Certificate()) + VkzTest::ReadFile(crl));

    struct Case {
        std::string name;
        const Signer* signer;
        bool checkRevocation;
        std::int32_t status;
    };
    // The same revoked signer appears with the check on and off, which shows that the option alone
    // decides. In the third case the signer is not listed but its issuer is, so the check has to
    // cover the chain above the signer.
    const Case cases[] = {
        {"revoked signer", &revoked, true, Status::Revoked},
        {"revoked signer, not checked", &revoked, false, Status::Trusted},
        {"revoked intermediate", &belowRevoked, true, Status::Revoked},
        {"signer not listed", &good, true, Status::Trusted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AuthenticodeOptions options;
        options.TrustedCaFile = anchorsWithCrl;
        options.CheckRevocation = c.checkRevocation;
        EXPECT_EQ(VerifyAuthenticode(Sign("revocation", *c.signer), options).Status, c.status);
    }
}

TEST_F(AuthenticodeTest, RevocationListsAreFetchedFromDistributionPoints) {
    // Keeps a proxy set in the environment from taking over requests to the loopback address,
    // which would bypass the server and its count.
    const VkzTest::ScopedEnv direct("no_proxy", "127.0.0.1");
    // Must exist before the certificates are issued, because its port, chosen at run time, becomes
    // part of their distribution point.
    OneFileServer server;
    const std::string point =
        "crlDistributionPoints = URI:http://127.0.0.1:" + std::to_string(server.Port()) + "/root.crl";
    // Port 1 on the loopback interface refuses connections: that list cannot be had.
    const std::string unreachable = "crlDistributionPoints = URI:http://127.0.0.1:1/root.crl";
    const Signer revoked = root_->IssueSigner("revoked", "/CN=Revoked", CurrentValidity(), {}, "signer_ext", point);
    const Signer fine = root_->IssueSigner("fine", "/CN=Fine", CurrentValidity(), {}, "signer_ext", point);
    const Signer offline =
        root_->IssueSigner("offline", "/CN=Offline", CurrentValidity(), {}, "signer_ext", unreachable);
    // The intermediate is revoked in the root's list only, which the trust file does not carry: its
    // certificate names where that list is, and the signer below it names none.
    Authority intermediate(dir_ / "intermediate", "Fetched Intermediate", "ec", *root_, point);
    const Signer belowRevoked =
        intermediate.IssueSigner("below", "/CN=Below Revoked", CurrentValidity(), {intermediate.Certificate()});
    root_->Revoke(intermediate.Certificate());
    root_->Revoke(revoked.Certificate);
    const fs::path crl = dir_ / "root.crl";
    root_->WriteCrl(crl);
    const fs::path der = dir_ / "root.der";
    // Distribution points serve lists in DER form, matching the content type the server sends, so
    // the PEM list is converted first.
    Authority::RunIn(dir_.Path(), "openssl crl -in " + Quote(crl) + " -outform DER -out " + Quote(der));
    server.SetBody(VkzTest::ReadFile(der));

    struct Case {
        std::string name;
        const Signer* signer;
        std::int32_t status;
    };
    // An unreachable list does not fail the signature: the signer stays trusted because nothing
    // shows it was revoked. The first case triggers the fetch and later ones rely on the stored
    // copy, so the served list has to be complete before the loop starts.
    const Case cases[] = {
        {"listed in the fetched list", &revoked, Status::Revoked},
        {"not listed", &fine, Status::Trusted},
        {"list unreachable", &offline, Status::Trusted},
        {"intermediate listed in the list fetched from its issuer's point", &belowRevoked, Status::Revoked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VerifyAuthenticode(Sign("fetched", *c.signer), options_).Status, c.status);
    }
    // One fetch served every certificate of that distribution point.
    EXPECT_EQ(server.Requests(), 1);
}

// The inverse of U32At: 0x300 is written as 00 03 00 00. It overwrites four existing bytes and
// never extends the string, so at + 3 must be in range.
void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

TEST_F(AuthenticodeTest, CertificateTableIsCheckedBeforeItIsRead) {
    const std::string good = VkzTest::ReadFile(Sign("table", GoodSigner()));
    const std::uint32_t table = static_cast<std::uint32_t>(CertificateTableOffset(good));
    const std::uint32_t tableSize = static_cast<std::uint32_t>(good.size()) - table;
    // The table has to run to the very end of the file. Both grow and the cases below derive their
    // sizes from this, so the test stops here if the signed image is laid out differently.
    ASSERT_EQ(U32At(good, SecurityEntryOffset + 4), tableSize);
    // Appends bytes to the table, inside the first entry or after it.
    const auto grow = [&](std::string& b, const std::string& extra, bool insideEntry) {
        b += extra;
        const auto added = static_cast<std::uint32_t>(extra.size());
        // The directory size grows in both modes, so the table still ends at the end of the file
        // and the outcome depends on the added bytes, not on a size mismatch.
        Put32(b, SecurityEntryOffset + 4, tableSize + added);
        if (insideEntry) {
            // Lengthens the first entry by the same amount. Left out, the new bytes lie behind the
            // entry, where another entry could begin.
            Put32(b, table, U32At(b, table) + added);
        }
    };

    struct Case {
        std::string name;
        std::function<void(std::string&)> change;
        std::int32_t status;
    };
    // Relative to the table, the entry's length is at 0, its revision at 4 and its type at 6,
    // little-endian, so writing 01 at offset 5 gives revision 0x0100. The huge values probe 32-bit
    // overflow: with a table at 0x600, an entry length of 0xFFFFFFF0 would wrap to an end of
    // 0x5F0, and a table size of 0xFFFFFFFF to 0x5FF, both seemingly inside the file. Filling the
    // content with 0x30 yields a plausible SEQUENCE header that is still not PKCS#7.
    const Case cases[] = {
        {"legacy entry revision", [&](std::string& b) { b[table + 5] = 0x01; }, Status::Trusted},
        {"unknown entry revision", [&](std::string& b) { b[table + 5] = 0x03; }, Status::NoSignature},
        {"certificate entry type", [&](std::string& b) { b[table + 6] = 0x01; }, Status::NoSignature},
        {"entry without content", [&](std::string& b) { Put32(b, table, 8); }, Status::BadEncoding},
        {"entry longer than the table", [&](std::string& b) { Put32(b, table, tableSize + 1); }, Status::BadEncoding},
        {"entry length huge", [&](std::string& b) { Put32(b, table, 0xFFFFFFF0u); }, Status::BadEncoding},
        {"content not PKCS#7", [&](std::string& b) { std::fill(b.begin() + table + 8, b.end(), '\x30'); },
         Status::BadEncoding},
        {"table smaller than an entry header",
         [&](std::string& b) {
             // Puts the table in the last 4 bytes of the file. It still ends where the file ends,
             // so what fails is that an entry header needs 8 bytes.
             Put32(b, SecurityEntryOffset, static_cast<std::uint32_t>(b.size()) - 4);
             Put32(b, SecurityEntryOffset + 4, 4);
         },
         Status::BadEncoding},
        {"table over a section",
         [&](std::string& b) {
             // Starts the table at 0x300, inside the section data, and stretches it to the end of
             // the file. Accepting it would leave section bytes outside the digest.
             Put32(b, SecurityEntryOffset, 0x300);
             Put32(b, SecurityEntryOffset + 4, static_cast<std::uint32_t>(b.size()) - 0x300);
         },
         Status::BadDigest},
        {"table over the headers",
         [&](std::string& b) {
             // The same stretch from 0x100, which lies in the headers, before the sections begin
             // at 0x200.
             Put32(b, SecurityEntryOffset, 0x100);
             Put32(b, SecurityEntryOffset + 4, static_cast<std::uint32_t>(b.size()) - 0x100);
         },
         Status::BadDigest},
        {"table past the end", [&](std::string& b) { Put32(b, SecurityEntryOffset, 0xFFFFFF00u); }, Status::BadDigest},
        {"table size wraps", [&](std::string& b) { Put32(b, SecurityEntryOffset + 4, 0xFFFFFFFFu); },
         Status::BadDigest},
        {"table size zero", [&](std::string& b) { Put32(b, SecurityEntryOffset + 4, 0); }, Status::NoSignature},
        {"table offset zero", [&](std::string& b) { Put32(b, SecurityEntryOffset, 0); }, Status::NoSignature},
        // Nothing but zero padding may follow the signature: no digest covers those bytes.
        {"zero padding grown inside the entry", [&](std::string& b) { grow(b, std::string(16, '\0'), true); },
         Status::Trusted},
        {"padding left outside the entry",
         [&](std::string& b) { Put32(b, table, static_cast<std::uint32_t>(LastSignatureByte(b) + 1 - table)); },
         Status::Trusted},
        {"data appended inside the entry", [&](std::string& b) { grow(b, std::string(4096, 'X'), true); },
         Status::BadDigest},
        {"non-zero padding byte", [&](std::string& b) { grow(b, std::string("\0\0\0\0\0\0\0\1", 8), true); },
         Status::BadDigest},
        {"second entry after the first",
         [&](std::string& b) { grow(b, std::string("\x10\0\0\0\0\x02\x02\0payload!", 16), false); }, Status::BadDigest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the good image each time, so changes do not add up across cases.
        std::string bytes = good;
        c.change(bytes);
        const fs::path file = dir_ / "changed.exe";
        VkzTest::WriteFile(file, bytes);
        EXPECT_EQ(VerifyAuthenticode(file, options_).Status, c.status);
    }
}

// Every single-byte change and every truncation of a signed image: none crashes, none of the
// image's own bytes can change unnoticed, and a change the check accepts leaves the signer as it was.
TEST_F(AuthenticodeTest, NoByteChangeOrTruncationIsTrustedUnnoticed) {
    const fs::path signedFile = Sign("sweep", GoodSigner());
    const std::string good = VkzTest::ReadFile(signedFile);
    // Kept whole, so that accepted changes can be compared with it in each field and not by status
    // alone.
    const AuthenticodeResult original = VerifyAuthenticode(signedFile, options_);
    ASSERT_EQ(original.Status, Status::Trusted);
    const std::size_t table = CertificateTableOffset(good);
    const fs::path file = dir_ / "changed.exe";

    // Section bytes all take the same path (hashed, never parsed), so a sample of them does.
    const auto next = [&](std::size_t at) { return at >= 0x200 && at + 13 < table ? at + 13 : at + 1; };
    for (std::size_t at = 0; at < good.size(); at = next(at)) {
        std::string bytes = good;
        // XOR with a non-zero constant changes any byte value, so no round tests an unmodified
        // image.
        bytes[at] = static_cast<char>(bytes[at] ^ 0xA5);
        VkzTest::WriteFile(file, bytes);
        const AuthenticodeResult result = VerifyAuthenticode(file, options_);
        // The four checksum bytes are the only ones before the table that may change freely. The
        // security directory entry is not hashed either, yet it is not exempt: a changed offset or
        // size no longer describes a table that ends with the file, and must be refused.
        const bool excluded = at >= ChecksumOffset && at < ChecksumOffset + 4;
        if (at < table && !excluded) {
            ASSERT_NE(result.Status, Status::Trusted) << "byte " << at;
        }
        if (excluded) {
            ASSERT_EQ(result.Status, Status::Trusted) << "byte " << at;
        }
        // Some bytes in the table may be changeable without harm to the signature. Such a change
        // passes only if the result equals the original one, so it cannot alter the reported name
        // or certificate hash.
        if (result.Status == Status::Trusted) {
            ASSERT_EQ(result, original) << "byte " << at;
        } else {
            ASSERT_FALSE(result.Signer) << "byte " << at;
        }
    }
    // Starts with the empty file and stops one byte short of the full length, since the complete
    // image is trusted. Lengths are sampled like the offsets above, so cuts inside the table are
    // tried at every length.
    for (std::size_t length = 0; length < good.size(); length = next(length)) {
        VkzTest::WriteFile(file, good.substr(0, length));
        ASSERT_NE(VerifyAuthenticode(file, options_).Status, Status::Trusted) << "length " << length;
    }
}

} // namespace
