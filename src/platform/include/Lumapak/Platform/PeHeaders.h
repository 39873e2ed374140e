#pragma once
// The fixed headers of a Windows executable image (PE32 or PE32+): where each lies and what its
// fields say, for the signature check and the installer reader alike. Nothing here reads a file:
// the caller reads each header's bytes where these say it lies, and the readers check the form of
// the bytes they are given, answering none when it is not there. Whether the offsets fit the file
// is the caller's check.

#include "Lumapak/Platform/LittleEndian.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace Lumapak::Platform::Pe {

using Bytes = std::span<const std::uint8_t>;

// The DOS header at the start of the file.
inline constexpr std::size_t DosHeaderSize = 64;
// The file offset of the PE header that the DOS header names; none unless it is DosHeaderSize
// bytes or more and starts with "MZ".
inline std::optional<std::uint32_t> PeHeaderOffset(Bytes dosHeader) {
    if (dosHeader.size() < DosHeaderSize || dosHeader[0] != 'M' || dosHeader[1] != 'Z') {
        return std::nullopt;
    }
    return ReadU32LE(dosHeader, 0x3C);
}

// The PE header: the signature "PE\0\0" and the COFF file header; the optional header follows.
inline constexpr std::size_t PeHeaderSize = 24;
struct FileHeader {
    std::uint16_t Machine = 0;
    std::uint16_t SectionCount = 0;
    std::uint16_t OptionalHeaderSize = 0;
};
// None unless the bytes are PeHeaderSize or more and start with the signature.
inline std::optional<FileHeader> ReadFileHeader(Bytes peHeader) {
    if (peHeader.size() < PeHeaderSize || peHeader[0] != 'P' || peHeader[1] != 'E' || peHeader[2] != 0 ||
        peHeader[3] != 0) {
        return std::nullopt;
    }
    return FileHeader{ReadU16LE(peHeader, 4), ReadU16LE(peHeader, 6), ReadU16LE(peHeader, 20)};
}

// Offsets of the optional header's fields that depend on its format, from its start.
struct OptionalHeaderLayout {
    bool Pe32Plus = false;
    std::size_t DirectoryCountField = 0; // 4 bytes: the number of data directories
    std::size_t DirectoriesField = 0; // the data directories, 8 bytes each
};
// Fields at the same place in both formats.
inline constexpr std::size_t SizeOfHeadersField = 60;
inline constexpr std::size_t ChecksumField = 64;
// The layout for the format that the optional header's first two bytes (its magic) name; none
// for a magic other than PE32 (0x10B) and PE32+ (0x20B).
inline std::optional<OptionalHeaderLayout> OptionalHeaderLayoutOf(std::uint16_t magic) {
    switch (magic) {
    case 0x10B: return OptionalHeaderLayout{false, 92, 96};
    case 0x20B: return OptionalHeaderLayout{true, 108, 112};
    default: return std::nullopt;
    }
}

// Data directories by index.
inline constexpr std::size_t ResourceDirectory = 2;
inline constexpr std::size_t CertificateDirectory = 4;
struct DataDirectory {
    std::uint32_t Address = 0; // a relative virtual address; a file offset for the certificate table
    std::uint32_t Size = 0;
};
// Where the directory's entry lies in the optional header.
inline std::size_t DataDirectoryField(const OptionalHeaderLayout& layout, std::size_t index) {
    return layout.DirectoriesField + 8 * index;
}
// The directory's entry; none when the header's directory count leaves it out or the entry or the
// count lies beyond the header's bytes.
inline std::optional<DataDirectory> ReadDataDirectory(Bytes optionalHeader, const OptionalHeaderLayout& layout,
                                                      std::size_t index) {
    if (optionalHeader.size() < layout.DirectoryCountField + 4 ||
        index >= ReadU32LE(optionalHeader, layout.DirectoryCountField)) {
        return std::nullopt;
    }
    const std::size_t at = DataDirectoryField(layout, index);
    if (optionalHeader.size() < at + 8) {
        return std::nullopt;
    }
    return DataDirectory{ReadU32LE(optionalHeader, at), ReadU32LE(optionalHeader, at + 4)};
}

// One row of the section table, which follows the optional header.
inline constexpr std::size_t SectionHeaderSize = 40;
struct SectionHeader {
    std::array<std::uint8_t, 8> Name{};
    std::uint32_t VirtualSize = 0;
    std::uint32_t VirtualAddress = 0;
    std::uint32_t RawSize = 0;
    std::uint32_t RawPointer = 0;
};
// The row at the start of `row`, which holds SectionHeaderSize bytes or more.
inline SectionHeader ReadSectionHeader(Bytes row) {
    SectionHeader header;
    for (std::size_t i = 0; i < header.Name.size(); ++i) {
        header.Name[i] = row[i];
    }
    header.VirtualSize = ReadU32LE(row, 8);
    header.VirtualAddress = ReadU32LE(row, 12);
    header.RawSize = ReadU32LE(row, 16);
    header.RawPointer = ReadU32LE(row, 20);
    return header;
}

} // namespace Lumapak::Platform::Pe
