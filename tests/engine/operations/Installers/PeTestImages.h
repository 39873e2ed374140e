/*
 * Builds byte vectors for portable executable files, their resource trees, version blocks and icon
 * files, all in little-endian order. The pieces nest: a VersionNode tree, or an icon group
 * together with its images, becomes the Data of a ResourceSpec, ResourceSection lays those out as
 * one section, ImageWithResources wraps that in an ImageSpec, and BuildImage writes the file and
 * reports where its parts landed. Counts, sizes and addresses are derived from the content unless
 * a spec overrides them, and an override changes the declared number while the real content
 * usually stays as it is. Nothing is shared between calls except constants.
 */
#pragma once
// Builders of small Windows executable images, resource sections, version resources and icon
// directories, so that tests can lay out exactly the structure (or the damage) they need.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace PeTest {

using Bytes = std::vector<std::uint8_t>;

// Writes the low 16 bits of v, low byte first, and grows the buffer with zeros when the field lies
// past its end. Existing bytes beyond the field are kept, so headers can be patched after later
// data is appended.
inline void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
    if (b.size() < at + 2)
        b.resize(at + 2);
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}
// Unlike Put16 this does no range check: the caller must ensure that at + 2 does not exceed the
// buffer's size.
inline std::uint32_t Get16(const Bytes& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
inline std::uint32_t Get32(const Bytes& b, std::size_t at) { return Get16(b, at) | (Get16(b, at + 2) << 16); }
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
// Rounds the size up to a multiple of 4 with zero bytes: 38 becomes 40, and 40 stays 40. Alignment
// is measured from the start of this buffer.
inline void Pad4(Bytes& b) { b.resize((b.size() + 3) & ~std::size_t{3}); }
inline Bytes FromText(std::string_view text) { return Bytes(text.begin(), text.end()); }
// Emits code units low byte first, with no terminator; callers that need one append two zero bytes
// themselves.
inline Bytes Utf16(std::u16string_view text) {
    Bytes b;
    for (char16_t c : text) {
        b.push_back(static_cast<std::uint8_t>(c));
        b.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return b;
}

// --- Executable image ---------------------------------------------------------------------------

struct SectionSpec {
    std::string Name;
    std::uint32_t VirtualAddress = 0;
    std::uint32_t VirtualSize = 0; // 0: the raw data's size
    Bytes Raw = {};
    // When set, the pointer goes into the section header as given and Raw is not written to the
    // file; only its size is still declared. This allows pointers past the end of the file or into
    // another section's data.
    std::optional<std::uint32_t> RawPointer = {}; // default: laid out after the previous data
};

struct ImageSpec {
    std::uint16_t Machine = 0x8664;
    std::uint16_t Magic = 0x20B;
    std::uint32_t DirectoryCount = 16; // the count written into the header
    std::uint32_t DirectorySlots = 16; // the 8-byte slots the optional header has room for
    std::optional<std::uint16_t> OptionalSize; // the declared size, when not the natural one
    // Address and size pairs by directory index. Twenty are held, so a test can raise
    // DirectorySlots above 16 and still fill the additional slots.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Directories =
        std::vector<std::pair<std::uint32_t, std::uint32_t>>(20);
    std::vector<SectionSpec> Sections;
    Bytes Overlay;
};

// Where the builder put things.
struct Image {
    Bytes Data;
    std::size_t PeAt = 0;
    std::size_t OptionalAt = 0;
    std::size_t TableAt = 0;
    std::size_t ImageEnd = 0; // end of the last section's raw data
    // File offset of each section's data, in the order of the spec, including offsets forced by
    // RawPointer.
    std::vector<std::size_t> RawAt;
};

inline Image BuildImage(const ImageSpec& spec) {
    Image image;
    Bytes& b = image.Data;
    b.resize(64);
    b[0] = 'M';
    b[1] = 'Z';
    image.PeAt = 64;
    // The field at 60 holds the offset of the PE signature, which directly follows this 64-byte
    // DOS header. The 20-byte file header then takes 68 to 87, so the optional header starts at
    // 88.
    Put32(b, 60, 64);
    Append(b, {'P', 'E', 0, 0});
    Put16(b, 68, spec.Machine);
    Put16(b, 70, static_cast<std::uint32_t>(spec.Sections.size()));
    // The directories start at 96 in a PE32 optional header and at 112 in PE32+; their count sits
    // in the four bytes before them. With 16 slots the natural PE32+ size is 112 + 128 = 240.
    const std::size_t directoriesAt = spec.Magic == 0x10B ? 96 : 112;
    const std::size_t natural = directoriesAt + 8 * spec.DirectorySlots;
    const std::size_t optionalSize = spec.OptionalSize.value_or(static_cast<std::uint16_t>(natural));
    Put16(b, 84, static_cast<std::uint32_t>(optionalSize));
    Put16(b, 86, 0x0102);
    image.OptionalAt = 88;
    // Sized for the larger of the two lengths so that every slot can be written first; the resize
    // below then cuts to the declared size. A small OptionalSize therefore really drops trailing
    // directories, and the section table follows directly after the shortened header.
    Bytes optional(std::max(optionalSize, natural), 0);
    Put16(optional, 0, spec.Magic);
    Put32(optional, directoriesAt - 4, spec.DirectoryCount);
    for (std::size_t i = 0; i < spec.DirectorySlots && i < spec.Directories.size(); ++i) {
        Put32(optional, directoriesAt + 8 * i, spec.Directories[i].first);
        Put32(optional, directoriesAt + 8 * i + 4, spec.Directories[i].second);
    }
    optional.resize(optionalSize);
    Append(b, optional);
    image.TableAt = b.size();
    b.resize(b.size() + 40 * spec.Sections.size());
    // Raw data starts at multiples of 16. With two sections and a 240-byte optional header, the
    // table runs from 328 to 408, so the first data lands at 416.
    std::size_t next = (b.size() + 15) & ~std::size_t{15};
    for (std::size_t i = 0; i < spec.Sections.size(); ++i) {
        const auto& s = spec.Sections[i];
        const std::size_t row = image.TableAt + 40 * i;
        // Names longer than 8 characters are cut, and one of exactly 8 fills the field without a
        // terminating zero.
        for (std::size_t c = 0; c < s.Name.size() && c < 8; ++c) {
            b[row + c] = static_cast<std::uint8_t>(s.Name[c]);
        }
        const std::size_t rawAt = s.RawPointer.value_or(static_cast<std::uint32_t>(next));
        Put32(b, row + 8, s.VirtualSize != 0 ? s.VirtualSize : static_cast<std::uint32_t>(s.Raw.size()));
        Put32(b, row + 12, s.VirtualAddress);
        Put32(b, row + 16, static_cast<std::uint32_t>(s.Raw.size()));
        Put32(b, row + 20, static_cast<std::uint32_t>(rawAt));
        image.RawAt.push_back(rawAt);
        if (!s.RawPointer) {
            // Fills the gap up to the aligned offset with zeros, so that the data really begins at
            // the pointer just written to the header.
            b.resize(rawAt);
            Append(b, s.Raw);
            next = (b.size() + 15) & ~std::size_t{15};
        }
    }
    // Taken before the overlay is appended, so it is also the overlay's offset. Sections with
    // their own RawPointer add nothing to it, and without sections it is the end of the section
    // table.
    image.ImageEnd = b.size();
    Append(b, spec.Overlay);
    return image;
}

// --- Resource section ---------------------------------------------------------------------------

struct ResourceSpec {
    std::uint32_t Type = 0;
    std::uint32_t Id = 0;
    Bytes Data;
    bool NamedId = false;
    // Replaces the address only; Data is still stored in the section at its usual place.
    std::optional<std::uint32_t> DataRva = {}; // the data record's address, when not the real one
    std::optional<std::uint32_t> Size = {}; // the data record's size, when not the real one
};

// A resource section for a section at `sectionRva`: types in order of first appearance, names in
// the given order, one language each (0x409), then the data records, then the data.
inline Bytes ResourceSection(std::uint32_t sectionRva, const std::vector<ResourceSpec>& resources) {
    std::vector<std::uint32_t> types;
    for (const auto& r : resources) {
        if (std::find(types.begin(), types.end(), r.Type) == types.end())
            types.push_back(r.Type);
    }
    const std::size_t n = resources.size();
    // All offsets are fixed up front, counted from the section start: a directory header takes 16
    // bytes, an entry 8, a language directory with its single entry 24, a data record 16. One
    // resource gives type directory 24, language directory 48, record 72, name 88 and data 96.
    const std::size_t typeDirsAt = 16 + 8 * types.size();
    const std::size_t langDirsAt = typeDirsAt + 16 * types.size() + 8 * n;
    const std::size_t recordsAt = langDirsAt + 24 * n;
    const std::size_t nameAt = recordsAt + 16 * n; // one shared name string "N"
    std::size_t dataAt = nameAt + 8;
    Bytes b(dataAt, 0);
    Put16(b, nameAt, 1);
    Put16(b, nameAt + 2, 'N');
    Put16(b, 14, static_cast<std::uint32_t>(types.size()));
    std::size_t dir = typeDirsAt;
    // Runs on across types, so language directories and data records are grouped by type rather
    // than kept in input order.
    std::size_t index = 0;
    for (std::size_t t = 0; t < types.size(); ++t) {
        Put32(b, 16 + 8 * t, types[t]);
        // The high bit marks an offset that leads to another directory; the language entry below
        // leaves it clear because it leads to a data record.
        Put32(b, 16 + 8 * t + 4, 0x80000000U | static_cast<std::uint32_t>(dir));
        std::vector<std::size_t> members;
        for (std::size_t i = 0; i < n; ++i) {
            if (resources[i].Type == types[t])
                members.push_back(i);
        }
        Put16(b, dir + 14, static_cast<std::uint32_t>(members.size()));
        for (std::size_t m = 0; m < members.size(); ++m, ++index) {
            const auto& r = resources[members[m]];
            const std::size_t entry = dir + 16 + 8 * m;
            Put32(b, entry, r.NamedId ? 0x80000000U | static_cast<std::uint32_t>(nameAt) : r.Id);
            const std::size_t lang = langDirsAt + 24 * index;
            Put32(b, entry + 4, 0x80000000U | static_cast<std::uint32_t>(lang));
            Put16(b, lang + 14, 1);
            Put32(b, lang + 16, 0x409);
            const std::size_t record = recordsAt + 16 * index;
            Put32(b, lang + 20, static_cast<std::uint32_t>(record));
            // Each resource's data starts at a multiple of 8 within the section.
            dataAt = (dataAt + 7) & ~std::size_t{7};
            b.resize(dataAt);
            Append(b, r.Data);
            // Data records hold image addresses, unlike the directory entries, which hold section
            // offsets. With the section at 0x3000 and data at offset 96, the record gets 0x3060.
            Put32(b, record, r.DataRva.value_or(sectionRva + static_cast<std::uint32_t>(dataAt)));
            Put32(b, record + 4, r.Size.value_or(static_cast<std::uint32_t>(r.Data.size())));
            dataAt = b.size();
        }
        dir += 16 + 8 * members.size();
    }
    return b;
}

// Used for the section's address, for the resource directory and for the addresses inside the data
// records; a test that moves the section must keep all three in step.
constexpr std::uint32_t kResourceRva = 0x3000;

// A PE32+ image with a ".text" section and a ".rsrc" section holding `resources`.
inline ImageSpec ImageWithResources(const std::vector<ResourceSpec>& resources) {
    ImageSpec spec;
    spec.Sections.push_back({".text", 0x1000, 0, Bytes(32, 0xC3), {}});
    spec.Sections.push_back({".rsrc", kResourceRva, 0, ResourceSection(kResourceRva, resources), {}});
    // Index 2 is the resource directory. Its size is taken now, so replacing the section's Raw
    // later does not update it.
    spec.Directories[2] = {kResourceRva, static_cast<std::uint32_t>(spec.Sections[1].Raw.size())};
    return spec;
}

// --- Version resource ---------------------------------------------------------------------------

struct VersionNode {
    std::u16string Key;
    Bytes Value = {};
    std::uint16_t Type = 0; // 1: text, the value length counts UTF-16 units
    std::vector<VersionNode> Children = {};
    std::optional<std::uint16_t> ValueLength = {}; // the declared value length, when not the real one
};

// Writes a node and its children recursively: total length, value length, type, key with
// terminator, then value and children, each aligned to 4 bytes. A child is padded relative to its
// own start, which holds in the parent too because Pad4 runs before it is appended.
inline Bytes Serialize(const VersionNode& node) {
    Bytes b(6, 0);
    Append(b, Utf16(node.Key));
    Append(b, {0, 0});
    Pad4(b);
    Append(b, node.Value);
    for (const auto& child : node.Children) {
        Pad4(b);
        Append(b, Serialize(child));
    }
    // The length can only be filled in once the children are in place. It covers them and the
    // padding between them, but not the padding a parent adds after this node.
    Put16(b, 0, static_cast<std::uint32_t>(b.size()));
    // The text "1.0" with its terminator is 8 bytes and is declared as 4 units; a binary value
    // declares its bytes.
    const std::size_t units = node.Type == 1 ? node.Value.size() / 2 : node.Value.size();
    Put16(b, 2, node.ValueLength.value_or(static_cast<std::uint16_t>(units)));
    Put16(b, 4, node.Type);
    return b;
}

// A text value with its terminating NUL, as resource compilers write them.
inline VersionNode Text(std::u16string key, std::u16string_view value) {
    Bytes v = Utf16(value);
    Append(v, {0, 0});
    return {std::move(key), std::move(v), 1, {}, {}};
}

inline VersionNode Table(std::u16string key, std::vector<VersionNode> strings) {
    return {std::move(key), {}, 1, std::move(strings), {}};
}

// Each argument packs two version parts, the first in the upper 16 bits: 0x00010002 with
// 0x00030004 reads as 1.2.3.4. The fields after the product version stay zero.
inline Bytes FixedInfo(std::uint32_t fileHigh, std::uint32_t fileLow, std::uint32_t productHigh,
                       std::uint32_t productLow) {
    Bytes b(52, 0);
    Put32(b, 0, 0xFEEF04BD);
    Put32(b, 4, 0x00010000);
    Put32(b, 8, fileHigh);
    Put32(b, 12, fileLow);
    Put32(b, 16, productHigh);
    Put32(b, 20, productLow);
    return b;
}

// Nests the tables under a StringFileInfo node below the root. The root has type 0, so the default
// fixed block is declared as 52 bytes.
inline Bytes VersionResource(std::vector<VersionNode> tables,
                             Bytes fixed = FixedInfo(0x00010002, 0x00030004, 0x00050006, 0x00070008),
                             std::u16string rootKey = u"VS_VERSION_INFO") {
    VersionNode root{std::move(rootKey), std::move(fixed), 0, {}, {}};
    root.Children.push_back({u"StringFileInfo", {}, 1, std::move(tables), {}});
    return Serialize(root);
}

// --- Icons --------------------------------------------------------------------------------------

inline const Bytes kPngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Image bytes recognisable by a tag; a PNG when asked.
inline Bytes ImageBytes(std::string_view tag, bool png = false) {
    Bytes b = png ? kPngSignature : Bytes{40, 0, 0, 0};
    Append(b, FromText(tag));
    return b;
}

struct IconEntry {
    // Written as both width and height; in icon directories 0 stands for 256.
    std::uint8_t Width = 0;
    std::uint16_t Bits = 0;
    std::uint16_t Id = 0; // group entries: the icon resource id
    std::uint32_t Size = 0; // .ico entries: the declared size (0: the image's)
    Bytes Image = {}; // .ico entries: the image
};

// Entries are 14 bytes and end in a resource id instead of a file offset. Passing count changes
// just the header, so it can claim more or fewer entries than are present.
inline Bytes GroupIcon(const std::vector<IconEntry>& entries, std::optional<std::uint16_t> count = {}) {
    Bytes b(6, 0);
    Put16(b, 2, 1);
    Put16(b, 4, count.value_or(static_cast<std::uint16_t>(entries.size())));
    for (const auto& e : entries) {
        const std::size_t at = b.size();
        b.resize(at + 14);
        b[at] = e.Width;
        b[at + 1] = e.Width;
        Put16(b, at + 4, 1);
        Put16(b, at + 6, e.Bits);
        // The declared image size is a constant here; IconEntry::Size and Image are not used for
        // groups.
        Put32(b, at + 8, 100);
        Put16(b, at + 12, e.Id);
    }
    return b;
}

inline Bytes IcoFile(const std::vector<IconEntry>& entries, std::optional<std::uint16_t> count = {}) {
    Bytes b(6, 0);
    Put16(b, 2, 1);
    Put16(b, 4, count.value_or(static_cast<std::uint16_t>(entries.size())));
    // Images follow the whole table of 16-byte entries, so with two entries the first image starts
    // at 6 + 32 = 38.
    std::size_t offset = 6 + 16 * entries.size();
    b.resize(offset);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        const std::size_t at = 6 + 16 * i;
        b[at] = e.Width;
        b[at + 1] = e.Width;
        Put16(b, at + 4, 1);
        Put16(b, at + 6, e.Bits);
        // A declared size that differs from the image does not shift later images, as the next
        // offset comes from the bytes really appended.
        Put32(b, at + 8, e.Size != 0 ? e.Size : static_cast<std::uint32_t>(e.Image.size()));
        Put32(b, at + 12, static_cast<std::uint32_t>(offset));
        Append(b, e.Image);
        offset = b.size();
    }
    return b;
}

// The one-image .ico that wraps a bitmap of a directory entry (its first 8 bytes given).
inline Bytes WrappedIcon(const Bytes& entry8, const Bytes& image) {
    Bytes b = {0, 0, 1, 0, 1, 0};
    b.insert(b.end(), entry8.begin(), entry8.begin() + 8);
    b.resize(22);
    Put32(b, 14, static_cast<std::uint32_t>(image.size()));
    Put32(b, 18, 22);
    Append(b, image);
    return b;
}

} // namespace PeTest
