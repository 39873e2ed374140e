/*
 * Opens an app package with libzip, reads or extracts its entries, and checks that it is signed by
 * the publisher a source expects. CheckPackageSignature verifies the signature entry, compares the
 * signed digest with the one PackageDigest computes from the file, and then compares the signer
 * with the manifest's publisher and the expected one. PackageDigest also reads the zip records
 * itself, since the digest covers raw bytes, and requires both readings to agree. A failed check
 * comes back as a Refusal, while a package that cannot be opened or read throws.
 */
#include "src/PreIndexed/PackageArchive.h"

#include "src/PreIndexed/PackagePublisher.h"
#include "src/PreIndexed/ZipLayout.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Platform/Authenticode.h"
#include "Lumapak/Platform/FileSystem.h"
#include "Lumapak/Platform/HResultText.h"
#include "Lumapak/Platform/PathText.h"

#include <openssl/evp.h>

#include <memory>
#include <set>
#include <system_error>

namespace Vestrel::Tamsel::Core::Detail {

using Lumapak::Core::InvalidDataError;

namespace {

// The free function is a template argument, so the deleter has no state and the unique_ptr needs
// no function pointer beside its own.
template <class T, void (*Free)(T*)> struct Deleter {
    void operator()(T* value) const { Free(value); }
};
using Md = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

constexpr std::string_view ContentTypesEntry = "[Content_Types].xml";
constexpr std::string_view BlockMapEntry = "AppxBlockMap.xml";
constexpr std::string_view CodeIntegrityEntry = "AppxMetadata/CodeIntegrity.cat";
// SpcSipInfo, and the GUID of the app package SIP as encoded ({0AC5DF4B-CE07-4DE2-B76E-23C839A09FD1}).
constexpr std::string_view SipInfoOid = "1.3.6.1.4.1.311.2.1.30";
constexpr std::string_view AppPackageSip("\x4B\xDF\xC5\x0A\x07\xCE\xE2\x4D\xB7\x6E\x23\xC8\x39\xA0\x9F\xD1", 16);

// The package file's bytes, read where they lie.
class FileZipBytes final : public ZipBytes {
public:
    FileZipBytes(const std::filesystem::path& file, const std::string& package) : package_(package) {
        std::error_code error;
        file_ = Lumapak::Platform::ReadOnlyFile::Open(file, error);
        if (error) {
            throw InvalidDataError(package + " cannot be read");
        }
    }
    std::uint64_t Size() const override { return file_.Size(); }
    // Returns exactly length bytes or throws. One ReadAt may give fewer than asked, so the loop
    // goes on from where it stopped; zero bytes before the end means the file is shorter than its
    // records claim.
    std::string Read(std::uint64_t offset, std::size_t length) const override {
        std::string out(length, '\0');
        std::size_t done = 0;
        while (done < length) {
            std::error_code error;
            const std::size_t got = file_.ReadAt(offset + done, out.data() + done, length - done, error);
            if (error || got == 0) {
                throw InvalidDataError(package_ + " ends early");
            }
            done += got;
        }
        return out;
    }

private:
    Lumapak::Platform::ReadOnlyFile file_;
    std::string package_;
};

// One digest run: Add any number of times, then Finish once. After EVP_DigestFinal_ex the context
// takes no more data until it is initialised again, which this class does only in its constructor.
class Hash {
public:
    explicit Hash(const EVP_MD* md) : md_(EVP_MD_CTX_new()) {
        if (!md_ || EVP_DigestInit_ex(md_.get(), md, nullptr) != 1) {
            throw Lumapak::Core::CryptographicError("The package digest could not be started");
        }
    }
    void Add(std::string_view bytes) { EVP_DigestUpdate(md_.get(), bytes.data(), bytes.size()); }
    std::string Finish() {
        unsigned char hash[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(md_.get(), hash, &size);
        // The raw digest bytes, not hexadecimal, with the length the algorithm reports: 32 for
        // SHA-256.
        return std::string(reinterpret_cast<const char*>(hash), size);
    }

private:
    Md md_;
};

// Closes the entry on every way out, also when the reader of a chunk throws.
struct EntryFile {
    zip_file_t* File = nullptr;
    ~EntryFile() {
        if (File != nullptr) {
            zip_fclose(File);
        }
    }
};

} // namespace

PackageArchive::PackageArchive(const std::filesystem::path& file)
    : file_(file), name_(Lumapak::Platform::PathToUtf8(file.filename())) {
    int error = 0;
    // ZIP_CHECKCONS makes libzip compare the local headers with the central directory and refuse
    // an archive where they disagree.
    archive_ = zip_open(Lumapak::Platform::PathToUtf8(file).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive_ == nullptr) {
        zip_error_t detail;
        // A failed zip_open leaves no archive to ask, only a code, so the message comes from a
        // temporary zip_error_t that must be released after its text is copied.
        zip_error_init_with_code(&detail, error);
        const std::string message = zip_error_strerror(&detail);
        zip_error_fini(&detail);
        throw InvalidDataError(name_ + " is no readable package: " + message);
    }
}

// zip_discard frees the archive without writing anything back, unlike zip_close.
PackageArchive::~PackageArchive() { zip_discard(archive_); }

// Looks for the name as its raw stored bytes, without converting encodings, and with case. libzip
// answers -1 for a missing name, which becomes none.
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
        // The view points into the buffer that the next round overwrites, so the sink must use or
        // copy the bytes before it returns.
        sink(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
}
} // namespace

// Holds the whole uncompressed entry in memory; ExtractTo writes chunk by chunk instead.
std::string PackageArchive::Read(zip_uint64_t index) const {
    std::string out;
    ForEachChunk(archive_, index, name_, [&](std::string_view chunk) { out.append(chunk); });
    return out;
}

void PackageArchive::ExtractTo(zip_uint64_t index, const std::filesystem::path& file) const {
    std::error_code error;
    Lumapak::Platform::NewFile out =
        Lumapak::Platform::NewFile::Create(file, error, Lumapak::Platform::FileReaders::Everyone);
    if (error) {
        Lumapak::Core::ThrowFileFailure(file, error, "Could not create the extracted index");
    }
    // A failed write throws out of the chunk loop, so the rest of the entry is not read.
    ForEachChunk(archive_, index, name_, [&](std::string_view chunk) {
        if (const std::error_code written = out.Write(chunk)) {
            Lumapak::Core::ThrowFileFailure(file, written, "Could not write the extracted index");
        }
    });
    // On disk before it is renamed over the index, so a crash never leaves a short index in place.
    if (const std::error_code closed = out.Close()) {
        Lumapak::Core::ThrowFileFailure(file, closed, "Could not write the extracted index");
    }
}

// Rebuilds the digest text that the signature covers: "APPX", then a four-letter tag and a raw
// hash for each part. With SHA-256 that is 4 + 4 * (4 + 32) = 148 bytes, or 184 when the package
// has a code integrity catalog. An unknown algorithm, a missing required entry or a disagreement
// between the two readings throws.
std::string PackageArchive::PackageDigest(std::string_view digestName) const {
    const EVP_MD* md = EVP_get_digestbyname(std::string(digestName).c_str());
    if (md == nullptr) {
        throw InvalidDataError("The package's digest algorithm " + std::string(digestName) + " is unknown");
    }
    const FileZipBytes bytes(file_, name_);
    const ZipLayout layout = ReadZipLayout(bytes);

    // The entries whose contents libzip gives must be the ones whose records the digest covers.
    if (zip_get_num_entries(archive_, 0) != static_cast<zip_int64_t>(layout.Entries.size())) {
        throw InvalidDataError(name_ + " has entries its directory does not show");
    }
    std::set<std::string> names;
    std::optional<std::size_t> signature;
    for (std::size_t i = 0; i < layout.Entries.size(); ++i) {
        const ZipEntryLayout& entry = layout.Entries[i];
        zip_stat_t stat;
        zip_stat_init(&stat);
        // Both readings are compared at the same index, by name, sizes and checksum, so an entry
        // that differs in only one of them is enough to refuse the package.
        if (zip_stat_index(archive_, i, ZIP_FL_ENC_RAW, &stat) != 0 || stat.name == nullptr ||
            entry.Name != stat.name || stat.comp_size != entry.CompressedSize || stat.size != entry.UncompressedSize ||
            stat.crc != entry.Crc32) {
            throw InvalidDataError(name_ + " has entries its directory does not show");
        }
        // Find gives one index per name, so with a repeated name it would be open which of the two
        // entries is meant.
        if (!names.insert(entry.Name).second) {
            throw InvalidDataError(name_ + " holds " + entry.Name + " twice");
        }
        if (entry.Name == PackageSignatureEntry) {
            signature = i;
        }
    }
    if (!signature) {
        throw InvalidDataError(name_ + " is not signed");
    }
    // The first hash covers the bytes from the start of the file up to here. An entry stored
    // behind the signature would lie outside it, so all others must begin earlier.
    const std::uint64_t signatureStart = layout.Entries[*signature].LocalHeaderOffset;
    for (const ZipEntryLayout& entry : layout.Entries) {
        if (entry.Name != PackageSignatureEntry && entry.LocalHeaderOffset >= signatureStart) {
            throw InvalidDataError("The signature of " + name_ + " is not its last entry");
        }
    }

    std::string digest = "APPX";
    // Starts a fresh hash per part and appends tag and result only after the part was fed
    // completely.
    const auto record = [&](std::string_view tag, const auto& feed) {
        Hash hash(md);
        feed(hash);
        digest += tag;
        digest += hash.Finish();
    };
    // Read in pieces of 1 MiB to bound the memory: 2.5 MiB are read as 1, 1 and 0.5. The smaller
    // of chunk and rest is taken in 64 bits before the cast, so a large rest is not cut short.
    record("AXPC", [&](Hash& hash) {
        constexpr std::size_t chunk = 1u << 20;
        for (std::uint64_t at = 0; at < signatureStart; at += chunk) {
            hash.Add(bytes.Read(at, static_cast<std::size_t>(std::min<std::uint64_t>(chunk, signatureStart - at))));
        }
    });
    // A signature cannot cover itself, so the directory is hashed as it is without the signature's
    // own entry.
    record("AXCD", [&](Hash& hash) { hash.Add(CentralDirectoryWithout(layout, *signature)); });
    // Hashes the uncompressed content of one entry. An optional entry that is absent adds neither
    // tag nor hash, so the digest just gets shorter.
    const auto entryHash = [&](std::string_view tag, std::string_view entryName, bool required) {
        const auto index = Find(entryName);
        if (!index) {
            if (required) {
                throw InvalidDataError(name_ + " has no " + std::string(entryName));
            }
            return;
        }
        record(tag, [&](Hash& hash) {
            ForEachChunk(archive_, *index, name_, [&](std::string_view chunk) { hash.Add(chunk); });
        });
    };
    // The order is part of the result, because the caller compares the whole digest byte by byte.
    entryHash("AXCT", ContentTypesEntry, true);
    entryHash("AXBM", BlockMapEntry, true);
    entryHash("AXCI", CodeIntegrityEntry, false);
    return digest;
}

// Runs the checks in order and stops at the first that fails, with its reason in Refusal; success
// is the result without one. The order matters: the signer is read only from a verified signature,
// and the manifest only once the package's content matches it.
PackageSignatureCheck CheckPackageSignature(const PackageArchive& archive, std::string_view expectedPublisher,
                                            const std::optional<std::filesystem::path>& trustAnchors) {
    namespace Platform = Lumapak::Platform;
    PackageSignatureCheck check;
    const auto refuse = [&](std::string why) {
        check.Refusal = std::move(why);
        return check;
    };
    // Without an expected publisher nothing can pass, so the package is refused before it is read.
    if (expectedPublisher.empty()) {
        return refuse("no publisher is trusted for this source");
    }
    const auto entry = archive.Find(PackageSignatureEntry);
    if (!entry) {
        return refuse("the package is not signed");
    }
    const std::string signature = archive.Read(*entry);
    // The entry is a four-byte "PKCX" mark followed by the signature proper; the mark is cut off
    // before verification.
    if (signature.size() < 4 || signature.compare(0, 4, "PKCX") != 0) {
        return refuse("the signature file has no PKCX header");
    }
    std::optional<Platform::AuthenticodeOptions> chain;
    // Only with given trust anchors are options passed, and then revocation is checked too.
    // Otherwise the verifier gets a null pointer and ChainChecked ends as false, which tells the
    // caller the difference.
    if (trustAnchors) {
        chain.emplace();
        chain->TrustedCaFile = *trustAnchors;
        chain->CheckRevocation = true;
    }
    const Platform::AuthenticodeContentCheck signed_ =
        Platform::VerifyDetachedAuthenticode(std::string_view(signature).substr(4), chain ? &*chain : nullptr);
    if (signed_.Status != Platform::AuthenticodeStatus::Trusted) {
        return refuse("the signature or its certificate chain does not verify (" +
                      Lumapak::Platform::HResultHex(signed_.Status) + ")");
    }
    // A signature can verify and still belong to another kind of file, so its subject type and
    // GUID must be those of an app package.
    if (signed_.SubjectType != SipInfoOid || signed_.SipGuid != AppPackageSip) {
        return refuse("the signature is not one of an app package");
    }
    // Set before the remaining checks, so a refusal from here on still carries the signer's name.
    check.Signer = signed_.SignerSubject.value_or(std::string());
    check.ChainChecked = chain.has_value();
    try {
        // PackageDigest reports a malformed package by throwing InvalidDataError, which becomes a
        // refusal here; the signed digest's own algorithm decides which hash is computed.
        if (signed_.Digest != archive.PackageDigest(signed_.DigestAlgorithm)) {
            return refuse("the package's content does not match its signature");
        }
    } catch (const InvalidDataError& error) {
        return refuse(std::string("the package's content does not match its signature: ") + error.what());
    }
    const auto manifest = archive.Find(PackageManifestEntry);
    const std::optional<std::string> publisher =
        manifest ? ManifestPublisher(archive.Read(*manifest)) : std::optional<std::string>();
    if (!publisher) {
        return refuse("the package's manifest names no publisher");
    }
    // The signer must equal both the publisher named in the manifest and the one expected for the
    // source. Either comparison alone would let a package pass whose manifest names someone else,
    // or one correctly signed by a different publisher.
    if (!SamePublisher(check.Signer, *publisher)) {
        return refuse("the signer '" + check.Signer + "' is not the publisher '" + *publisher +
                      "' that the package's manifest names");
    }
    if (!SamePublisher(check.Signer, expectedPublisher)) {
        return refuse("the signer '" + check.Signer + "' is not the source's publisher");
    }
    return check;
}

} // namespace Vestrel::Tamsel::Core::Detail
