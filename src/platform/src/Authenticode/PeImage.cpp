/*
 * Locates the certificate table of a PE file and extracts its first entry. ReadPeLayout walks from
 * the DOS header through the PE and optional headers to the certificate directory, then checks
 * that the table ends the file and that headers and section data stay in front of it.
 * ReadFirstCertificate relies on the offset and size from a successful layout and splits the table
 * into the signature bytes and whatever follows the entry. Status::Trusted from the layout step
 * says nothing about the signature itself.
 */
#include "src/Authenticode/PeImage.h"

#include "Lumapak/Platform/Authenticode.h"
#include "Lumapak/Platform/LittleEndian.h"
#include "Lumapak/Platform/PeHeaders.h"

#include <algorithm>
#include <array>

namespace Lumapak::Platform::AuthenticodeDetail {

namespace Status = AuthenticodeStatus;

namespace {

constexpr std::uint16_t WinCertRevision1 = 0x0100;
constexpr std::uint16_t WinCertRevision2 = 0x0200;
constexpr std::uint16_t WinCertTypePkcsSignedData = 0x0002;
// Four bytes of length, two of revision and two of type, as ReadFirstCertificate decodes them.
constexpr std::uint32_t WinCertificateHeaderSize = 8;

PeLayoutResult Fail(std::int32_t status) { return PeLayoutResult{status, {}}; }

} // namespace

PeLayoutResult ReadPeLayout(const InputFile& file) {
    const std::uint64_t fileSize = file.Size();

    std::array<unsigned char, Pe::DosHeaderSize> dos{};
    if (!file.ReadAt(0, dos.data(), dos.size())) {
        return Fail(Status::SubjectFormUnknown);
    }
    const auto peOffset = Pe::PeHeaderOffset(dos);
    if (!peOffset) {
        return Fail(Status::SubjectFormUnknown);
    }

    std::array<unsigned char, Pe::PeHeaderSize> nt{};
    if (!file.ReadAt(*peOffset, nt.data(), nt.size())) {
        return Fail(Status::SubjectFormUnknown);
    }
    const auto fileHeader = Pe::ReadFileHeader(nt);
    if (!fileHeader) {
        return Fail(Status::SubjectFormUnknown);
    }
    const std::uint16_t sectionCount = fileHeader->SectionCount;
    const std::uint16_t optionalSize = fileHeader->OptionalHeaderSize;
    const std::uint64_t optionalOffset = std::uint64_t{*peOffset} + nt.size();

    // The optional header is at most 64 KiB (its size is a 16-bit field), so it is read whole.
    std::vector<unsigned char> optional(optionalSize);
    // Two bytes are the minimum for the format field read next, which decides where the data
    // directories start.
    if (optionalSize < 2 || !file.ReadAt(optionalOffset, optional.data(), optional.size())) {
        return Fail(Status::SubjectFormUnknown);
    }
    const auto format = Pe::OptionalHeaderLayoutOf(ReadU16LE(optional, 0));
    // Reaching the directories also guarantees that the fixed fields before them, such as
    // SizeOfHeaders, are present in the buffer.
    if (!format || optional.size() < format->DirectoriesField) {
        return Fail(Status::SubjectFormUnknown);
    }

    PeLayout layout;
    layout.ChecksumOffset = optionalOffset + Pe::ChecksumField;
    const std::uint64_t sizeOfHeaders = ReadU32LE(optional, Pe::SizeOfHeadersField);
    const auto security = Pe::ReadDataDirectory(optional, *format, Pe::CertificateDirectory);
    if (!security) {
        return Fail(Status::NoSignature);
    }
    layout.CertificateEntryOffset = optionalOffset + Pe::DataDirectoryField(*format, Pe::CertificateDirectory);
    // Unlike the other data directories, this one holds a plain file offset, not a virtual
    // address, so it is compared with the file size directly.
    const std::uint64_t tableOffset = security->Address;
    const std::uint32_t tableSize = security->Size;
    if (tableOffset == 0 || tableSize == 0) {
        return Fail(Status::NoSignature);
    }

    // The table closes the file: a table reaching past the end means the file was cut short, bytes
    // after it would be covered by no digest.
    if (tableOffset > fileSize || tableSize != fileSize - tableOffset) {
        return Fail(Status::BadDigest);
    }
    // The upper bound also limits how much ReadFirstCertificate can be made to allocate.
    if (tableSize < WinCertificateHeaderSize || tableSize > MaxCertificateTableSize) {
        return Fail(Status::BadEncoding);
    }

    // Headers and sections must lie in front of the table, or the loader could map unsigned bytes.
    const std::uint64_t sectionTableOffset = optionalOffset + optionalSize;
    // Computed in 64 bits, so large header values cannot wrap around and appear to lie before the
    // table.
    const std::uint64_t sectionTableEnd =
        sectionTableOffset + static_cast<std::uint64_t>(sectionCount) * Pe::SectionHeaderSize;
    if (sectionTableEnd > tableOffset || sizeOfHeaders > tableOffset) {
        return Fail(Status::BadDigest);
    }
    std::vector<unsigned char> sections(static_cast<std::size_t>(sectionCount) * Pe::SectionHeaderSize);
    if (!file.ReadAt(sectionTableOffset, sections.data(), sections.size())) {
        return Fail(Status::SubjectFormUnknown);
    }
    for (std::size_t i = 0; i < sectionCount; ++i) {
        const Pe::SectionHeader header =
            Pe::ReadSectionHeader(std::span<const unsigned char>(sections).subspan(i * Pe::SectionHeaderSize));
        const std::uint64_t rawSize = header.RawSize;
        const std::uint64_t rawOffset = header.RawPointer;
        // A section without raw data occupies no bytes in the file, so its pointer is ignored.
        // Ending exactly at the table is allowed.
        if (rawSize != 0 && rawOffset + rawSize > tableOffset) {
            return Fail(Status::BadDigest);
        }
    }

    layout.CertificateTableOffset = tableOffset;
    layout.CertificateTableSize = tableSize;
    return PeLayoutResult{Status::Trusted, layout};
}

CertificateEntryResult ReadFirstCertificate(const InputFile& file, const PeLayout& layout) {
    std::array<unsigned char, WinCertificateHeaderSize> header{};
    if (!file.ReadAt(layout.CertificateTableOffset, header.data(), header.size())) {
        return CertificateEntryResult{Status::BadEncoding, {}, {}};
    }
    const std::uint32_t length = ReadU32LE(header, 0);
    const std::uint16_t revision = ReadU16LE(header, 4);
    const std::uint16_t type = ReadU16LE(header, 6);
    // The entry length includes its own header, so it must exceed 8 for any payload to exist. Both
    // bounds also keep the two size subtractions below from wrapping.
    if (length <= WinCertificateHeaderSize || length > layout.CertificateTableSize) {
        return CertificateEntryResult{Status::BadEncoding, {}, {}};
    }
    // Only the first entry is considered: another revision or type here counts as no signature,
    // even if further entries follow.
    if ((revision != WinCertRevision2 && revision != WinCertRevision1) || type != WinCertTypePkcsSignedData) {
        return CertificateEntryResult{Status::NoSignature, {}, {}};
    }
    CertificateEntryResult result;
    result.Pkcs7.resize(length - WinCertificateHeaderSize);
    if (!file.ReadAt(layout.CertificateTableOffset + WinCertificateHeaderSize, result.Pkcs7.data(),
                     result.Pkcs7.size())) {
        return CertificateEntryResult{Status::BadEncoding, {}, {}};
    }
    // With a table of 1008 bytes and an entry of 1000, the 8 remaining bytes are returned
    // separately. When the entry fills the table this is an empty read at the end of the file,
    // which ReadAt accepts.
    result.AfterEntry.resize(layout.CertificateTableSize - length);
    if (!file.ReadAt(layout.CertificateTableOffset + length, result.AfterEntry.data(), result.AfterEntry.size())) {
        return CertificateEntryResult{Status::BadEncoding, {}, {}};
    }
    return result;
}

} // namespace Lumapak::Platform::AuthenticodeDetail
