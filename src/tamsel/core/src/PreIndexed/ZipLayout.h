#pragma once
// Where a ZIP archive keeps its records: the central directory's entries with their local header
// offsets, and the end records. libzip reads the entries' contents but tells no offsets, and a
// package signature covers the archive's bytes by these offsets, so this reads the central
// directory and the end records (and nothing else) itself, every length checked against the file.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Vestrel::Tamsel::Core::Detail {

// Random access to an archive's bytes.
class ZipBytes {
public:
    virtual ~ZipBytes() = default;
    virtual std::uint64_t Size() const = 0;
    // Exactly `length` bytes at `offset`; raises InvalidDataError when they cannot be read.
    virtual std::string Read(std::uint64_t offset, std::size_t length) const = 0;
};

// An archive's bytes held in memory.
class ZipBytesInMemory final : public ZipBytes {
public:
    explicit ZipBytesInMemory(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    std::string Read(std::uint64_t offset, std::size_t length) const override;

private:
    std::string_view bytes_;
};

struct ZipEntryLayout {
    std::string Name; // as stored
    std::uint64_t LocalHeaderOffset = 0;
    std::uint64_t CompressedSize = 0;
    std::uint64_t UncompressedSize = 0;
    std::uint32_t Crc32 = 0;
    std::string CentralRecord; // the entry's central directory record, as stored
};

struct ZipLayout {
    std::vector<ZipEntryLayout> Entries; // central directory order
    std::uint64_t CentralDirectoryOffset = 0;
    std::uint64_t CentralDirectorySize = 0;
    std::string Zip64EndRecord; // empty without one
    std::string Zip64Locator; // empty without one
    std::string EndRecord; // with its comment
};

// The archive's layout. Raises InvalidDataError unless the end record (its comment reaching the end of
// the file), the ZIP64 locator and end record when present, and the central directory lie back to back
// at the end of the file, on one disk, the directory holds exactly the entries the end records count,
// and every local header lies in front of the directory.
ZipLayout ReadZipLayout(const ZipBytes& bytes);

// The central directory and end records the archive would have without the entry at `index`, whose
// local record must be the last one in front of the directory: the other entries' records as stored,
// the end records counting one entry less, with the directory's new size and with the directory
// starting where that entry's local record starts.
std::string CentralDirectoryWithout(const ZipLayout& layout, std::size_t index);

} // namespace Vestrel::Tamsel::Core::Detail
