#include "src/PreIndexed/PackageArchive.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace Vestrel::Tamsel::Core::Detail {

using Lumapak::Core::InvalidDataError;

namespace {

template <class T, void (*Free)(T*)> struct Deleter {
    void operator()(T* value) const { Free(value); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Cms = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using Store = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using Md = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

struct EntryFile {
    zip_file_t* File = nullptr;
    ~EntryFile() {
        if (File != nullptr) {
            zip_fclose(File);
        }
    }
};

void AppendLittleEndian32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

} // namespace

PackageArchive::PackageArchive(const std::filesystem::path& file) : name_(file.filename().string()) {
    int error = 0;
    archive_ = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive_ == nullptr) {
        zip_error_t detail;
        zip_error_init_with_code(&detail, error);
        const std::string message = zip_error_strerror(&detail);
        zip_error_fini(&detail);
        throw InvalidDataError(name_ + " is no readable package: " + message);
    }
}

PackageArchive::~PackageArchive() { zip_discard(archive_); }

std::optional<zip_uint64_t> PackageArchive::Find(std::string_view name) const {
    const zip_int64_t index = zip_name_locate(archive_, std::string(name).c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) {
        return std::nullopt;
    }
    return static_cast<zip_uint64_t>(index);
}

namespace {
// Calls `sink` with each chunk of the entry's uncompressed bytes.
template <class Sink> void ForEachChunk(zip_t* archive, zip_uint64_t index, const std::string& package, Sink&& sink) {
    EntryFile entry{zip_fopen_index(archive, index, 0)};
    if (entry.File == nullptr) {
        throw InvalidDataError(std::string("Could not open an entry of ") + package + ": " +
                               zip_error_strerror(zip_get_error(archive)));
    }
    char buffer[65536];
    for (;;) {
        const zip_int64_t got = zip_fread(entry.File, buffer, sizeof buffer);
        if (got < 0) {
            throw InvalidDataError(std::string("Could not read an entry of ") + package + ": " +
                                   zip_error_strerror(zip_file_get_error(entry.File)));
        }
        if (got == 0) {
            return;
        }
        sink(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
}
} // namespace

std::string PackageArchive::Read(zip_uint64_t index) const {
    std::string out;
    ForEachChunk(archive_, index, name_, [&](std::string_view chunk) { out.append(chunk); });
    return out;
}

void PackageArchive::ExtractTo(zip_uint64_t index, const std::filesystem::path& file) const {
    struct Descriptor {
        int Fd;
        ~Descriptor() {
            if (Fd >= 0) {
                ::close(Fd);
            }
        }
    } out{::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)};
    const auto fail = [&](const char* what) {
        Lumapak::Core::ThrowFileFailure(file, std::error_code(errno, std::generic_category()), what);
    };
    if (out.Fd < 0) {
        fail("Could not create the extracted index");
    }
    ForEachChunk(archive_, index, name_, [&](std::string_view chunk) {
        while (!chunk.empty()) {
            const ssize_t written = ::write(out.Fd, chunk.data(), chunk.size());
            if (written < 0 && errno != EINTR) {
                fail("Could not write the extracted index");
            }
            if (written > 0) {
                chunk.remove_prefix(static_cast<std::size_t>(written));
            }
        }
    });
    // On disk before it is renamed over the index, so a crash never leaves a short index in place.
    if (::fsync(out.Fd) != 0) {
        fail("Could not write the extracted index");
    }
}

std::string PackageArchive::PackageDigest() const {
    std::string digest = "APPX";
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(archive_, index, ZIP_FL_ENC_RAW);
        if (raw == nullptr) {
            throw InvalidDataError("An entry of " + name_ + " has no name");
        }
        const std::string name = raw;
        if (name == PackageSignatureEntry) {
            continue;
        }
        Md md(EVP_MD_CTX_new());
        if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) {
            throw Lumapak::Core::CryptographicError("SHA-256 could not be started");
        }
        ForEachChunk(archive_, index, name_,
                     [&](std::string_view chunk) { EVP_DigestUpdate(md.get(), chunk.data(), chunk.size()); });
        unsigned char hash[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(md.get(), hash, &size);
        digest += "AXEN";
        AppendLittleEndian32(digest, static_cast<std::uint32_t>(name.size()));
        digest += name;
        digest.append(reinterpret_cast<const char*>(hash), size);
    }
    return digest;
}

std::optional<std::string> CheckPackageSignature(const PackageArchive& archive, std::string_view expectedPublisher,
                                                 const std::optional<std::filesystem::path>& trustAnchors) {
    if (expectedPublisher.empty()) {
        return "no publisher is trusted for this source";
    }
    const auto entry = archive.Find(PackageSignatureEntry);
    if (!entry) {
        return "the package is not signed";
    }
    const std::string signature = archive.Read(*entry);
    if (signature.size() < 4 || signature.compare(0, 4, "PKCX") != 0) {
        return "the signature file has no PKCX header";
    }
    Bio in(BIO_new_mem_buf(signature.data() + 4, static_cast<int>(signature.size() - 4)));
    Cms cms(in ? d2i_CMS_bio(in.get(), nullptr) : nullptr);
    if (!cms) {
        return "the signature is no CMS structure";
    }
    Store store(X509_STORE_new());
    if (!store) {
        return "no certificate store";
    }
    const int loaded = trustAnchors ? X509_STORE_load_file(store.get(), trustAnchors->c_str())
                                    : X509_STORE_set_default_paths(store.get());
    if (loaded != 1) {
        return "the trust anchors could not be loaded";
    }
    // Code signing is checked below; OpenSSL 3.0 knows no code-signing purpose of its own.
    X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
    Bio out(BIO_new(BIO_s_mem()));
    if (CMS_verify(cms.get(), nullptr, store.get(), nullptr, out.get(), CMS_BINARY) != 1) {
        return "the signature or its certificate chain does not verify";
    }
    STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
    if (signers == nullptr || sk_X509_num(signers) != 1) {
        sk_X509_free(signers);
        return "the signature does not have exactly one signer";
    }
    X509* signer = sk_X509_value(signers, 0);
    sk_X509_free(signers);
    if ((X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) == 0 ||
        (X509_get_extended_key_usage(signer) & XKU_CODE_SIGN) == 0) {
        return "the signer may not sign code";
    }
    Bio subjectText(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(subjectText.get(), X509_get_subject_name(signer), 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    const long length = BIO_get_mem_data(subjectText.get(), &data);
    const std::string subject(data, static_cast<std::size_t>(length));
    if (!Lumapak::Core::Text::EqualsIgnoreCase(subject, expectedPublisher)) {
        return "the signer '" + subject + "' is not the source's publisher";
    }
    char* signedData = nullptr;
    const long signedLength = BIO_get_mem_data(out.get(), &signedData);
    const std::string signedDigest(signedData, static_cast<std::size_t>(signedLength));
    if (signedDigest != archive.PackageDigest()) {
        return "the package's content does not match its signature";
    }
    return std::nullopt;
}

} // namespace Vestrel::Tamsel::Core::Detail
