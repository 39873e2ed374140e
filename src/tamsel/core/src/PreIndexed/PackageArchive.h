#pragma once
// The source package as a ZIP archive (libzip): its entries, their bytes, extraction of one entry
// to a file, and the check of its signature file "AppxSignature.p7x".
//
// The signature file is "PKCX" followed by a DER PKCS#7 SignedData (Authenticode) whose
// SpcIndirectDataContent names the app package SIP and holds the package digest: "APPX", then the
// records "AXPC" (the hash of the archive's bytes in front of the signature file's local record,
// which must be the last one: every other entry's local record and data), "AXCD" (the hash of the
// central directory without the signature file's record, with the end records as they would read
// without it), "AXCT" ([Content_Types].xml), "AXBM" (AppxBlockMap.xml) and, when the package has one,
// "AXCI" (AppxMetadata/CodeIntegrity.cat), each a four-letter tag followed by the hash, in the digest
// algorithm the signature names. libzip gives the contents; ZipLayout.h the offsets, checked against
// libzip's entries.

#include <zip.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Vestrel::Tamsel::Core::Detail {

inline constexpr std::string_view PackageSignatureEntry = "AppxSignature.p7x";

class PackageArchive {
public:
    // Raises InvalidDataError when the file is no readable ZIP archive.
    explicit PackageArchive(const std::filesystem::path& file);
    ~PackageArchive();
    PackageArchive(const PackageArchive&) = delete;
    PackageArchive& operator=(const PackageArchive&) = delete;

    // The index of the entry of exactly that name.
    std::optional<zip_uint64_t> Find(std::string_view name) const;
    // The uncompressed bytes of an entry; raises InvalidDataError when it cannot be read.
    std::string Read(zip_uint64_t index) const;
    // Writes the entry's bytes, flushed to disk, into `file`, which must not exist yet (a link at
    // its place is not followed): the caller's fresh temporary, which it then renames over the
    // index, so the index itself is only ever replaced whole. Raises the file failure otherwise.
    void ExtractTo(zip_uint64_t index, const std::filesystem::path& file) const;
    // The package digest (above) in the digest algorithm of that OpenSSL name ("SHA256"). Raises
    // InvalidDataError when the archive's layout does not allow one: an end record, directory or
    // entry out of place, entries libzip reads otherwise, a name twice, no signature file or one
    // whose local record is not the last, no content types or block map.
    std::string PackageDigest(std::string_view digestName) const;

private:
    zip_t* archive_ = nullptr;
    std::filesystem::path file_;
    std::string name_;
};

struct PackageSignatureCheck {
    // None when the package may be used; else why not.
    std::optional<std::string> Refusal;
    // The signer's subject (Windows' X.500 form), once the signature was found to hold.
    std::string Signer;
    // False when no trust anchor was configured, so the signer's chain was not checked.
    bool ChainChecked = false;
};

// The package's signature check for a source whose publisher is `expectedPublisher`: the signature
// holds over the package digest, the signer may sign code, and its subject is both the publisher
// that the package's own manifest names and `expectedPublisher` (SamePublisher). With trust anchors,
// the signer's chain must also reach one of them (with revocation checked); without, it is not
// checked.
PackageSignatureCheck CheckPackageSignature(const PackageArchive& archive, std::string_view expectedPublisher,
                                            const std::optional<std::filesystem::path>& trustAnchors);

} // namespace Vestrel::Tamsel::Core::Detail
