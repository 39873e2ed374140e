#pragma once
// Reads a Windows executable image (PE32 or PE32+) without loading or running it: machine, section
// names, version information, the head of the appended data, and the best application icon.
// Every offset, count and size taken from the file is checked against the data it points into and
// capped, so a hostile or truncated file gives an InvalidDataError or no icon, never a read outside
// the data.

#include "Lumapak/PackageEngine/Installers/PeInfo.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Lumapak::PackageEngine::Installers {

class PeReader {
public:
    // One row of the section table.
    struct Section {
        std::string Name;
        std::uint32_t VirtualSize = 0;
        std::uint32_t VirtualAddress = 0;
        std::uint32_t RawSize = 0;
        std::uint32_t RawPointer = 0;

        bool operator==(const Section&) const = default;
        std::string ToString() const;
    };

    // One resource found by the directory walk; a named type or name has the id 0xFFFFFFFF.
    struct Resource {
        std::uint32_t Type = 0;
        std::uint32_t Id = 0;
        std::uint32_t DataRva = 0;
        std::uint32_t Size = 0;

        bool operator==(const Resource&) const = default;
        std::string ToString() const;
    };

    // One block of a version resource; offsets count from the start of the resource.
    struct Block {
        std::string Key;
        std::int32_t ValueOffset = 0;
        std::int32_t ValueLength = 0;
        std::int32_t ChildrenOffset = 0;
        std::int32_t End = 0;
        bool IsText = false;

        bool operator==(const Block&) const = default;
        std::string ToString() const;
    };

    // Reads the image from a seekable stream. Fails with InvalidDataError on malformed input,
    // a broken version or icon resource included.
    static PeInfo Read(std::istream& stream);
    // The same over bytes in memory.
    static PeInfo Read(std::span<const std::uint8_t> data);

    // The icon of an executable (data beginning "MZ") or of an .ico file, as one PNG or one-image
    // .ico; nothing when there is none or the data is malformed.
    static std::optional<std::vector<std::uint8_t>> IconFromFile(std::span<const std::uint8_t> data);

    // The best image of an .ico file, as above.
    static std::optional<std::vector<std::uint8_t>> BestIconInIco(std::span<const std::uint8_t> data);

    // A one-image .ico from the first 8 bytes of a directory entry and the image bytes.
    static std::vector<std::uint8_t> SingleImageIcon(std::span<const std::uint8_t> entry,
                                                     std::span<const std::uint8_t> image);

    // The file offset of `size` bytes at a relative virtual address, or nothing when the range
    // has no place in the file.
    static std::optional<std::uint64_t> FileOffset(const std::vector<Section>& sections, std::uint64_t rva,
                                                   std::uint64_t size);

    // The version block at `offset`, when it lies within `limit` (and the data).
    static std::optional<Block> ReadBlock(std::span<const std::uint8_t> data, std::int32_t offset, std::int32_t limit);
    // The valid children of a block, up to the first invalid one.
    static std::vector<Block> Children(std::span<const std::uint8_t> data, const Block& parent);
};

std::ostream& operator<<(std::ostream& out, const PeReader::Section& value);
std::ostream& operator<<(std::ostream& out, const PeReader::Resource& value);
std::ostream& operator<<(std::ostream& out, const PeReader::Block& value);

} // namespace Lumapak::PackageEngine::Installers
