/*
 * Reads the index structures of a ZIP archive and can rebuild them with one entry left out.
 * ReadZipLayout works backwards from the end of the file: end record, optional ZIP64 locator and
 * record, then the central directory, whose entries it walks in order. Each offset and length is
 * checked before it is used, and a mismatch raises InvalidDataError through Refuse. The records
 * are kept as raw bytes in the layout, so that CentralDirectoryWithout can copy the remaining
 * entries unchanged and patch only counts, sizes and offsets.
 */
#include "src/PreIndexed/ZipLayout.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Platform/LittleEndian.h"

#include <algorithm>
#include <span>

namespace Vestrel::Tamsel::Core::Detail {

using Lumapak::Core::InvalidDataError;

namespace {

// ZIP stores numbers in little-endian order, so this value appears in the file as the bytes "PK",
// 5, 6.
constexpr std::uint32_t EndSignature = 0x06054b50;
constexpr std::uint32_t Zip64EndSignature = 0x06064b50;
constexpr std::uint32_t Zip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t CentralSignature = 0x02014b50;
constexpr std::size_t EndSize = 22;
constexpr std::size_t Zip64LocatorSize = 20;
// Includes the record's leading signature and size field, 12 bytes that the size stored in the
// record does not count.
constexpr std::size_t Zip64EndFixedSize = 56;
constexpr std::size_t CentralFixedSize = 46;
constexpr std::size_t LocalFixedSize = 30;
// The comment length is a 16-bit field, which limits how far from the end of the file the end
// record can start.
constexpr std::size_t MaxComment = 0xFFFF;
// Far more than any package's directory needs; a larger one is refused before it is read.
constexpr std::uint64_t MaxCentralDirectory = 64ull * 1024 * 1024;
// The record's extensible data is unused by packages; a little of it is allowed.
constexpr std::uint64_t MaxZip64EndRecord = 64 * 1024;
// Marks the extra field that carries the 64-bit values.
constexpr std::uint16_t Zip64ExtraId = 0x0001;
// All ones in a 16-bit or 32-bit field say that the true value is in a ZIP64 structure.
constexpr std::uint16_t Full16 = 0xFFFF;
constexpr std::uint32_t Full32 = 0xFFFFFFFF;

std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
// The writable view, needed by WriteLE to patch a copied record in place.
std::span<std::uint8_t> Bytes(std::string& text) { return {reinterpret_cast<std::uint8_t*>(text.data()), text.size()}; }
std::uint16_t U16(const std::string& text, std::size_t at) { return Lumapak::Platform::ReadU16LE(Bytes(text), at); }
std::uint32_t U32(const std::string& text, std::size_t at) { return Lumapak::Platform::ReadU32LE(Bytes(text), at); }
std::uint64_t U64(const std::string& text, std::size_t at) { return Lumapak::Platform::ReadU64LE(Bytes(text), at); }

[[noreturn]] void Refuse(const std::string& what) { throw InvalidDataError("The ZIP archive " + what); }

// The 64-bit values of the entry's ZIP64 extra field, in its fixed order, for the fields that hold
// all ones.
void ApplyZip64Extra(const std::string& extra, ZipEntryLayout& entry, bool wideUncompressed, bool wideCompressed,
                     bool wideOffset) {
    // Extra data is a chain of fields, each with a two-byte id, a two-byte size and that many
    // bytes. A field of size 5 takes 9 bytes in all.
    std::size_t at = 0;
    while (at + 4 <= extra.size()) {
        const std::uint16_t id = U16(extra, at);
        const std::size_t size = U16(extra, at + 2);
        if (at + 4 + size > extra.size()) {
            Refuse("has an extra field longer than its record");
        }
        if (id == Zip64ExtraId) {
            std::size_t field = at + 4;
            const std::size_t end = field + size;
            for (auto [wide, target] :
                 {std::pair{wideUncompressed, &entry.UncompressedSize},
                  std::pair{wideCompressed, &entry.CompressedSize}, std::pair{wideOffset, &entry.LocalHeaderOffset}}) {
                // A value that is not wide takes no room in the field. If only the offset is all
                // ones, the offset is the first 8 bytes.
                if (!wide) {
                    continue;
                }
                if (field + 8 > end) {
                    Refuse("has a ZIP64 field too short for its sizes");
                }
                *target = U64(extra, field);
                field += 8;
            }
            // Only the first ZIP64 field counts; whatever follows it is not looked at.
            return;
        }
        at += 4 + size;
    }
    // Reached when the chain holds no ZIP64 field, which is fine as long as no value was all ones.
    if (wideUncompressed || wideCompressed || wideOffset) {
        Refuse("has an entry without the ZIP64 field its sizes call for");
    }
}

} // namespace

std::string ZipBytesInMemory::Read(std::uint64_t offset, std::size_t length) const {
    // Compares with the bytes left after `offset`, because `offset + length` could wrap around for
    // a huge offset.
    if (offset > bytes_.size() || length > bytes_.size() - offset) {
        throw InvalidDataError("The ZIP archive ends early");
    }
    return std::string(bytes_.substr(static_cast<std::size_t>(offset), length));
}

ZipLayout ReadZipLayout(const ZipBytes& bytes) {
    const std::uint64_t size = bytes.Size();
    if (size < EndSize) {
        Refuse("is too short");
    }
    // The end record is the last one whose comment reaches exactly to the end of the file.
    const std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(size, EndSize + MaxComment));
    // Reads at most 22 + 65535 = 65557 bytes, enough for an end record with the longest possible
    // comment.
    const std::string tail = bytes.Read(size - tailSize, tailSize);
    std::size_t endAt = std::string::npos;
    // Goes backwards from the last place where a whole end record fits. With a tail of 22 bytes,
    // `at` starts at 1 and the body runs once, with 0.
    for (std::size_t at = tailSize - EndSize + 1; at-- > 0;) {
        // The signature alone could also turn up inside a comment, so the comment length at offset
        // 20 must lead exactly to the end of the file.
        if (U32(tail, at) == EndSignature && at + EndSize + U16(tail, at + 20) == tailSize) {
            endAt = at;
            break;
        }
    }
    if (endAt == std::string::npos) {
        Refuse("has no end record");
    }
    ZipLayout layout;
    layout.EndRecord = tail.substr(endAt);
    // Turns the position in the tail into one in the file. For 100000 bytes without a comment, the
    // tail starts at 34443 and `endAt` is 65535, which gives 99978.
    const std::uint64_t endOffset = size - tailSize + endAt;
    const std::string& end = layout.EndRecord;
    if (U16(end, 4) != 0 || U16(end, 6) != 0) {
        Refuse("spans more than one disk");
    }
    std::uint64_t count = U16(end, 10);
    if (U16(end, 8) != count) {
        Refuse("counts its entries twice differently");
    }
    layout.CentralDirectorySize = U32(end, 12);
    layout.CentralDirectoryOffset = U32(end, 16);
    // Where the central directory has to end: at the end record, or at the ZIP64 end record once
    // one is found below.
    std::uint64_t directoryEnd = endOffset;

    if (endOffset >= Zip64LocatorSize) {
        // The locator has a fixed size and sits directly in front of the end record. Without its
        // signature there, the archive is read as one without ZIP64.
        const std::string locator = bytes.Read(endOffset - Zip64LocatorSize, Zip64LocatorSize);
        if (U32(locator, 0) == Zip64LocatorSignature) {
            if (U32(locator, 4) != 0 || U32(locator, 16) != 1) {
                Refuse("spans more than one disk");
            }
            const std::uint64_t recordOffset = U64(locator, 8);
            const std::uint64_t locatorOffset = endOffset - Zip64LocatorSize;
            // The first comparison keeps the two subtractions from wrapping. The upper bound
            // limits how much is read for the record.
            if (recordOffset > locatorOffset || locatorOffset - recordOffset < Zip64EndFixedSize ||
                locatorOffset - recordOffset > MaxZip64EndRecord) {
                Refuse("has a ZIP64 end record out of place");
            }
            const std::string record = bytes.Read(recordOffset, static_cast<std::size_t>(locatorOffset - recordOffset));
            // The stored size leaves out the first 12 bytes, so a record of 56 bytes states 44.
            // Together with the read above, this makes the record end exactly where the locator
            // begins.
            if (U32(record, 0) != Zip64EndSignature || U64(record, 4) != record.size() - 12) {
                Refuse("has a ZIP64 end record out of place");
            }
            if (U32(record, 16) != 0 || U32(record, 20) != 0) {
                Refuse("spans more than one disk");
            }
            if (U64(record, 24) != U64(record, 32)) {
                Refuse("counts its entries twice differently");
            }
            // The ZIP64 record holds the true values; the end record's are all ones or the same.
            const auto agrees = [](std::uint64_t wide, std::uint64_t narrow, std::uint64_t full) {
                return narrow == full || narrow == wide;
            };
            if (!agrees(U64(record, 24), count, Full16) ||
                !agrees(U64(record, 40), layout.CentralDirectorySize, Full32) ||
                !agrees(U64(record, 48), layout.CentralDirectoryOffset, Full32)) {
                Refuse("has end records that disagree");
            }
            count = U64(record, 24);
            layout.CentralDirectorySize = U64(record, 40);
            layout.CentralDirectoryOffset = U64(record, 48);
            layout.Zip64EndRecord = record;
            layout.Zip64Locator = locator;
            directoryEnd = recordOffset;
        }
    }
    // An all-ones field without a ZIP64 record has no true value to turn to.
    if (layout.Zip64EndRecord.empty() &&
        (count == Full16 || layout.CentralDirectorySize == Full32 || layout.CentralDirectoryOffset == Full32)) {
        Refuse("has no ZIP64 end record for its sizes");
    }
    // The directory must end exactly at `directoryEnd`, with no gap and no overlap. Checking the
    // offset first keeps the subtraction from wrapping.
    if (layout.CentralDirectorySize > MaxCentralDirectory || layout.CentralDirectoryOffset > directoryEnd ||
        directoryEnd - layout.CentralDirectoryOffset != layout.CentralDirectorySize) {
        Refuse("has its central directory out of place");
    }
    // Each entry takes at least 46 bytes, so this bounds the reserve below before a stated count
    // can ask for too much memory.
    if (count > layout.CentralDirectorySize / CentralFixedSize) {
        Refuse("counts more entries than its central directory holds");
    }

    const std::string directory =
        bytes.Read(layout.CentralDirectoryOffset, static_cast<std::size_t>(layout.CentralDirectorySize));
    std::size_t at = 0;
    layout.Entries.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        // `at` never passes the directory's size, because each record's full length is checked
        // before `at` moves on; the subtraction therefore cannot wrap.
        if (directory.size() - at < CentralFixedSize || U32(directory, at) != CentralSignature) {
            Refuse("has a broken central directory");
        }
        if (U16(directory, at + 34) != 0) {
            Refuse("spans more than one disk");
        }
        const std::size_t nameLength = U16(directory, at + 28);
        const std::size_t extraLength = U16(directory, at + 30);
        const std::size_t commentLength = U16(directory, at + 32);
        // Name, extra field and comment follow the fixed part in this order, each with its own
        // 16-bit length.
        const std::size_t recordLength = CentralFixedSize + nameLength + extraLength + commentLength;
        if (directory.size() - at < recordLength) {
            Refuse("has a broken central directory");
        }
        ZipEntryLayout entry;
        entry.Crc32 = U32(directory, at + 16);
        entry.CompressedSize = U32(directory, at + 20);
        entry.UncompressedSize = U32(directory, at + 24);
        entry.LocalHeaderOffset = U32(directory, at + 42);
        entry.Name = directory.substr(at + CentralFixedSize, nameLength);
        // The three flags are worked out before the call, from the 32-bit values that the call may
        // then replace.
        ApplyZip64Extra(directory.substr(at + CentralFixedSize + nameLength, extraLength), entry,
                        entry.UncompressedSize == Full32, entry.CompressedSize == Full32,
                        entry.LocalHeaderOffset == Full32);
        // The fixed local header and a name of this length must fit in front of the directory.
        if (entry.LocalHeaderOffset > layout.CentralDirectoryOffset ||
            layout.CentralDirectoryOffset - entry.LocalHeaderOffset < LocalFixedSize + nameLength) {
            Refuse("has a local header out of place");
        }
        entry.CentralRecord = directory.substr(at, recordLength);
        layout.Entries.push_back(std::move(entry));
        at += recordLength;
    }
    // The counted entries must use up the directory to its last byte.
    if (at != directory.size()) {
        Refuse("has more in its central directory than its entries");
    }
    return layout;
}

// `at` raises std::out_of_range for a bad index before anything is built, so the entry count below
// is at least 1 when it is reduced.
std::string CentralDirectoryWithout(const ZipLayout& layout, std::size_t index) {
    const std::uint64_t start = layout.Entries.at(index).LocalHeaderOffset;
    std::string out;
    for (std::size_t i = 0; i < layout.Entries.size(); ++i) {
        if (i != index) {
            out += layout.Entries[i].CentralRecord;
        }
    }
    const std::uint64_t count = layout.Entries.size() - 1;
    const std::uint64_t directorySize = out.size();
    if (!layout.Zip64EndRecord.empty()) {
        std::string record = layout.Zip64EndRecord;
        // Offsets 24 and 32 both hold the entry count, 40 the directory's size and 48 its offset.
        Lumapak::Platform::WriteLE(Bytes(record), 24, count, 8);
        Lumapak::Platform::WriteLE(Bytes(record), 32, count, 8);
        Lumapak::Platform::WriteLE(Bytes(record), 40, directorySize, 8);
        Lumapak::Platform::WriteLE(Bytes(record), 48, start, 8);
        std::string locator = layout.Zip64Locator;
        // The ZIP64 record follows the directory directly. With the directory at 5000 and 200
        // bytes long, the locator points to 5200.
        Lumapak::Platform::WriteLE(Bytes(locator), 8, start + directorySize, 8);
        out += record;
        out += locator;
    }
    // Fields that hold all ones leave their value to the ZIP64 record and stay so.
    std::string end = layout.EndRecord;
    const auto put = [&](std::size_t at, std::uint64_t value, std::size_t width) {
        const std::uint64_t full = width == 2 ? Full16 : Full32;
        // Looks at the stored field, not at the new value: a count field of 0xFFFF is left alone,
        // while one of 3 becomes 2.
        if ((width == 2 ? U16(end, at) : U32(end, at)) != full) {
            Lumapak::Platform::WriteLE(Bytes(end), at, value, width);
        }
    };
    put(8, count, 2);
    put(10, count, 2);
    put(12, directorySize, 4);
    put(16, start, 4);
    out += end;
    return out;
}

} // namespace Vestrel::Tamsel::Core::Detail
