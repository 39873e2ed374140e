#pragma once
// Read-only access to a file and the layout of a portable-executable image as far as Authenticode
// needs it. Every offset and size taken from the file is checked against the file's size before use.

#include "Lumapak/Platform/NativeHandle.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Lumapak::Platform::AuthenticodeDetail {

// A regular file opened for reading; closed when the object goes away.
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens the file; on failure returns the trust status that describes why.
    std::int32_t Open(const std::filesystem::path& path);
    std::uint64_t Size() const { return size_; }
    // Reads exactly `length` bytes at `offset`; false when they are not all there.
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t length) const;

private:
    NativeHandle fd_ = ClosedNativeHandle;
    std::uint64_t size_ = 0;
};

struct PeLayout {
    std::uint64_t ChecksumOffset = 0; // 4 bytes, excluded from the image digest
    std::uint64_t CertificateEntryOffset = 0; // 8 bytes of the security directory, excluded
    std::uint64_t CertificateTableOffset = 0; // start of the certificate table
    std::uint32_t CertificateTableSize = 0; // 0 when the image carries no signature
};

// The layout of a signed image, or the trust status that ends the check: the file is not an
// image, it carries no signature, or its certificate table does not fit the rules (the table must
// close the file, and no header or section may reach into it, so that every byte the image uses
// is covered by the digest).
struct PeLayoutResult {
    std::int32_t Status = 0;
    PeLayout Layout;
};
PeLayoutResult ReadPeLayout(const InputFile& file);

// The largest certificate table that is read into memory.
inline constexpr std::uint32_t MaxCertificateTableSize = 16u * 1024u * 1024u;

// The PKCS#7 bytes of the first certificate-table entry and the rest of the table after that
// entry, or the status that ends the check.
struct CertificateEntryResult {
    std::int32_t Status = 0;
    std::vector<unsigned char> Pkcs7;
    std::vector<unsigned char> AfterEntry;
};
CertificateEntryResult ReadFirstCertificate(const InputFile& file, const PeLayout& layout);

} // namespace Lumapak::Platform::AuthenticodeDetail
