#pragma once
// Test helpers for Authenticode checks: a generator of small, valid executable images, and a test
// PKI (certificate authorities, signers, a time-stamping authority) made with the openssl
// command-line tool, whose signers sign images with osslsigncode. Everything lands in a folder
// the test owns.

#include "TestSupport.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace VkzTest::Authenticode {

struct ImageShape {
    bool Pe32Plus = true;
    std::size_t OverlayBytes = 0; // data after the last section, as installers carry
};

// A minimal image: DOS header, PE headers, a code and a data section, and optional overlay.
inline std::string MakeImage(const ImageShape& shape = {}) {
    constexpr std::size_t headerSize = 0x200;
    constexpr std::size_t sectionSize = 0x200;
    std::string image(headerSize + 2 * sectionSize + shape.OverlayBytes, '\0');
    auto put16 = [&](std::size_t at, std::uint16_t v) {
        image[at] = static_cast<char>(v & 0xFF);
        image[at + 1] = static_cast<char>(v >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            image[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto put64 = [&](std::size_t at, std::uint64_t v) {
        for (int i = 0; i < 8; ++i)
            image[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };

    image[0] = 'M';
    image[1] = 'Z';
    put32(0x3C, 0x40);
    image.replace(0x40, 4, std::string("PE\0\0", 4));
    const std::size_t coff = 0x44;
    const std::uint16_t optionalSize = shape.Pe32Plus ? 240 : 224;
    put16(coff + 0, shape.Pe32Plus ? 0x8664 : 0x014C);
    put16(coff + 2, 2);
    put16(coff + 16, optionalSize);
    put16(coff + 18, shape.Pe32Plus ? 0x0022 : 0x0102);

    const std::size_t opt = coff + 20;
    put16(opt + 0, shape.Pe32Plus ? 0x20B : 0x10B);
    image[opt + 2] = 14;
    put32(opt + 4, sectionSize);
    put32(opt + 8, sectionSize);
    put32(opt + 16, 0x1000);
    put32(opt + 20, 0x1000);
    if (shape.Pe32Plus) {
        put64(opt + 24, 0x140000000ull);
    } else {
        put32(opt + 24, 0x2000);
        put32(opt + 28, 0x400000);
    }
    put32(opt + 32, 0x1000);
    put32(opt + 36, 0x200);
    put16(opt + 40, 6);
    put16(opt + 48, 6);
    put32(opt + 56, 0x3000);
    put32(opt + 60, headerSize);
    put16(opt + 68, 3);
    put16(opt + 70, 0x8160);
    if (shape.Pe32Plus) {
        put64(opt + 72, 0x100000);
        put64(opt + 80, 0x1000);
        put64(opt + 88, 0x100000);
        put64(opt + 96, 0x1000);
        put32(opt + 108, 16);
    } else {
        put32(opt + 72, 0x100000);
        put32(opt + 76, 0x1000);
        put32(opt + 80, 0x100000);
        put32(opt + 84, 0x1000);
        put32(opt + 92, 16);
    }

    const std::size_t sections = opt + optionalSize;
    auto section = [&](std::size_t index, const char* name, std::uint32_t rva, std::uint32_t raw, std::uint32_t flags) {
        const std::size_t at = sections + index * 40;
        image.replace(at, std::char_traits<char>::length(name), name);
        put32(at + 8, 0x10);
        put32(at + 12, rva);
        put32(at + 16, sectionSize);
        put32(at + 20, raw);
        put32(at + 36, flags);
    };
    section(0, ".text", 0x1000, headerSize, 0x60000020);
    section(1, ".data", 0x2000, headerSize + sectionSize, 0xC0000040);
    image[headerSize] = '\xC3'; // ret
    for (std::size_t i = 1; i < sectionSize; ++i)
        image[headerSize + i] = static_cast<char>(i * 7);
    image.replace(headerSize + sectionSize, 5, "hello");
    for (std::size_t i = 0; i < shape.OverlayBytes; ++i) {
        image[headerSize + 2 * sectionSize + i] = static_cast<char>('a' + i % 26);
    }
    return image;
}

// Offset of the first byte of the data section of a MakeImage image.
inline constexpr std::size_t DataSectionOffset = 0x400;

inline bool ToolAvailable(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool SigningToolsAvailable() { return ToolAvailable("openssl") && ToolAvailable("osslsigncode"); }

inline std::string Quote(const std::filesystem::path& path) {
    std::string out = "'";
    for (char c : path.string()) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Validity of a certificate the authority issues, as openssl's "YYYYMMDDHHMMSSZ".
struct Validity {
    std::string NotBefore;
    std::string NotAfter;
};
inline Validity CurrentValidity() { return {"20200101000000Z", "20991231235959Z"}; }
inline Validity ExpiredValidity() { return {"20200101000000Z", "20210101000000Z"}; }

struct Signer {
    std::filesystem::path Certificate; // the signer's certificate alone (PEM)
    std::filesystem::path Chain; // certificate followed by the intermediates to offer
    std::filesystem::path Key;
};

struct SignOptions {
    std::string Hash = "sha256";
    // Signs with an RFC 3161 timestamp from this authority at this time (seconds since epoch).
    const Signer* TimestampAuthority = nullptr;
    std::int64_t TimestampTime = 0;
};

// A certificate authority made with `openssl ca`; it issues and revokes certificates.
class Authority {
public:
    // A self-signed root in `folder`.
    Authority(std::filesystem::path folder, const std::string& commonName, const std::string& keyType)
        : folder_(std::move(folder)), keyType_(keyType) {
        Prepare();
        // Valid from well before any test time, so timestamps in the past chain to it.
        const auto request = folder_ / "ca.csr";
        Run("openssl req -utf8 -new " + KeyArgs() + " -nodes -keyout " + Quote(Key()) + " -out " + Quote(request) +
            " -subj " + Quote("/CN=" + commonName));
        Run("openssl ca -batch -notext -selfsign -config " + Quote(Config()) + " -in " + Quote(request) + " -out " +
            Quote(Certificate()) + " -startdate 20190101000000Z -enddate 20991231235959Z" + " -extensions ca_ext");
    }

    // An intermediate issued by `parent`, with `extraExtensions` (config lines) added to its own.
    Authority(std::filesystem::path folder, const std::string& commonName, const std::string& keyType,
              Authority& parent, const std::string& extraExtensions = "")
        : folder_(std::move(folder)), keyType_(keyType) {
        Prepare();
        const auto request = folder_ / "ca.csr";
        Run("openssl req -utf8 -new " + KeyArgs() + " -nodes -keyout " + Quote(Key()) + " -out " + Quote(request) +
            " -subj " + Quote("/CN=" + commonName));
        parent.IssueFromRequest(request, Certificate(), "ca_ext", CurrentValidity(), extraExtensions);
    }

    const std::filesystem::path& Folder() const { return folder_; }
    // The digest this authority signs the certificates it issues from now on with.
    void SetDigest(std::string digest) { digest_ = std::move(digest); }
    // From now on the subjects this authority issues keep every attribute of the request, in the
    // request's order (otherwise only those its policy names, in the policy's order).
    void KeepRequestedSubjects() { preserveSubjects_ = true; }
    std::filesystem::path Certificate() const { return folder_ / "ca.pem"; }
    std::filesystem::path Key() const { return folder_ / "ca.key"; }

    // A code-signing certificate with a key of `keyType` ("ec" or "rsa"); `offer` lists the
    // issuers' certificates the signature carries.
    Signer IssueSigner(const std::string& name, const std::string& subject, const Validity& validity,
                       const std::vector<std::filesystem::path>& offer = {},
                       const std::string& extensions = "signer_ext", const std::string& extraExtensions = "",
                       const std::string& keyType = "ec") {
        Signer signer;
        signer.Key = folder_ / (name + ".key");
        signer.Certificate = folder_ / (name + ".pem");
        signer.Chain = folder_ / (name + "-chain.pem");
        const auto request = folder_ / (name + ".csr");
        Run("openssl req -utf8 -new " + KeyArgs(keyType) + " -nodes -keyout " + Quote(signer.Key) + " -out " +
            Quote(request) + " -subj " + Quote(subject));
        IssueFromRequest(request, signer.Certificate, extensions, validity, extraExtensions);
        std::string chain = VkzTest::ReadFile(signer.Certificate);
        for (const auto& extra : offer)
            chain += VkzTest::ReadFile(extra);
        VkzTest::WriteFile(signer.Chain, chain);
        return signer;
    }

    void Revoke(const std::filesystem::path& certificate) {
        Run("openssl ca -batch -config " + Quote(Config()) + " -revoke " + Quote(certificate));
    }

    // The current revocation list (PEM), written to `out`.
    void WriteCrl(const std::filesystem::path& out) {
        Run("openssl ca -batch -config " + Quote(Config()) + " -gencrl -crldays 30 -out " + Quote(out));
    }

    static void Sign(const Signer& signer, const std::filesystem::path& in, const std::filesystem::path& out,
                     const SignOptions& options = {}) {
        std::string command = "osslsigncode sign -certs " + Quote(signer.Chain) + " -key " + Quote(signer.Key) +
                              " -h " + options.Hash + " -n Test -in " + Quote(in) + " -out " + Quote(out);
        if (options.TimestampAuthority != nullptr) {
            command += " -TSA-certs " + Quote(options.TimestampAuthority->Chain) + " -TSA-key " +
                       Quote(options.TimestampAuthority->Key) + " -TSA-time " + std::to_string(options.TimestampTime);
        }
        std::filesystem::remove(out);
        RunIn(in.parent_path(), command);
    }

    // Runs a shell command in `folder`'s log file; its output, or a failure with the output.
    static std::string RunIn(const std::filesystem::path& folder, const std::string& command) {
        const auto log = folder / "command.log";
        const int rc = std::system((command + " >" + Quote(log) + " 2>&1").c_str());
        std::string output = VkzTest::ReadFile(log);
        if (rc != 0) {
            throw std::runtime_error("command failed: " + command + "\n" + output);
        }
        return output;
    }

private:
    void Prepare() {
        std::filesystem::create_directories(folder_ / "issued");
        VkzTest::WriteFile(folder_ / "index.txt", "");
        VkzTest::WriteFile(folder_ / "serial", "1000\n");
        VkzTest::WriteFile(folder_ / "crlnumber", "1000\n");
        VkzTest::WriteFile(
            Config(), "[ca]\ndefault_ca = test_ca\n"
                      "[test_ca]\n"
                      "dir = " +
                          folder_.string() +
                          "\n"
                          "database = $dir/index.txt\nserial = $dir/serial\ncrlnumber = $dir/crlnumber\n"
                          "new_certs_dir = $dir/issued\ncertificate = $dir/ca.pem\nprivate_key = $dir/ca.key\n"
                          "default_md = sha256\npolicy = any\nunique_subject = no\n"
                          "copy_extensions = none\ndefault_crl_days = 30\n"
                          "[any]\ncommonName = optional\norganizationName = optional\n"
                          "organizationalUnitName = optional\nemailAddress = optional\ncountryName = optional\n"
                          "[ca_ext]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
                          "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n"
                          "[signer_ext]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n"
                          "extendedKeyUsage = codeSigning\n"
                          "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n"
                          "[server_ext]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n"
                          "extendedKeyUsage = serverAuth\n"
                          "[tsa_ext]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n"
                          "extendedKeyUsage = critical,timeStamping\n"
                          "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n");
    }

    std::filesystem::path Config() const { return folder_ / "ca.cnf"; }

    static std::string KeyArgs(const std::string& type) {
        return type == "rsa" ? "-newkey rsa:2048" : "-newkey ec -pkeyopt ec_paramgen_curve:P-256";
    }
    std::string KeyArgs() const { return KeyArgs(keyType_); }

    void IssueFromRequest(const std::filesystem::path& request, const std::filesystem::path& out,
                          const std::string& extensions, const Validity& validity, const std::string& extraExtensions) {
        std::string command = "openssl ca -batch -notext -config " + Quote(Config()) + " -in " + Quote(request) +
                              " -out " + Quote(out) + " -md " + digest_ + " -startdate " + validity.NotBefore +
                              " -enddate " + validity.NotAfter + " -extensions " + extensions;
        if (preserveSubjects_) {
            command += " -preserveDN";
        }
        if (!extraExtensions.empty()) {
            const auto file = folder_ / "extra.cnf";
            VkzTest::WriteFile(file, "[" + extensions + "]\n" + ExtensionsText(extensions) + extraExtensions + "\n");
            command += " -extfile " + Quote(file);
        }
        Run(command);
    }

    std::string ExtensionsText(const std::string& section) const {
        const std::string config = VkzTest::ReadFile(Config());
        const auto start = config.find("[" + section + "]\n");
        const auto body = start + section.size() + 3;
        const auto end = config.find("\n[", body);
        return config.substr(body, end == std::string::npos ? std::string::npos : end + 1 - body);
    }

    void Run(const std::string& command) const { RunIn(folder_, command); }

    std::filesystem::path folder_;
    std::string keyType_;
    std::string digest_ = "sha256";
    bool preserveSubjects_ = false;
};

// A signed image in `folder`: the unsigned input, and the signed output path.
inline std::filesystem::path SignedImage(const std::filesystem::path& folder, const std::string& name,
                                         const Signer& signer, const SignOptions& options = {},
                                         const ImageShape& shape = {}) {
    const auto in = folder / (name + ".unsigned.exe");
    const auto out = folder / (name + ".exe");
    VkzTest::WriteFile(in, MakeImage(shape));
    Authority::Sign(signer, in, out, options);
    return out;
}

} // namespace VkzTest::Authenticode
