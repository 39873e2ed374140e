#pragma once
// The source package as a ZIP archive (libzip): its entries, their bytes, extraction of one entry
// to a file, and the check of its signature file "AppxSignature.p7x".
//
// The signature file is "PKCX" followed by a DER CMS SignedData whose signed content is the
// package digest: "APPX", then per entry of the archive other than the signature file, in archive
// order, "AXEN", the name's length (32-bit little-endian), the name and the SHA-256 of the entry's
// uncompressed bytes. It verifies when the CMS signature holds, the signer's chain reaches a trust
// anchor, the signer may sign code, its subject (RFC 2253) is the expected publisher, and the
// signed digest is the package's.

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
    // The package digest over every entry but the signature file.
    std::string PackageDigest() const;

private:
    zip_t* archive_ = nullptr;
    std::string name_;
};

// None when the package's signature verifies for `expectedPublisher` against the trust anchors
// (none: the system's bundle); else why not.
std::optional<std::string> CheckPackageSignature(const PackageArchive& archive, std::string_view expectedPublisher,
                                                 const std::optional<std::filesystem::path>& trustAnchors);

} // namespace Vestrel::Tamsel::Core::Detail
