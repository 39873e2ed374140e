#include "Lumapak/PackageEngine/Installers/PeReader.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/LittleEndian.h"
#include "Lumapak/Platform/PeHeaders.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <istream>
#include <ostream>

namespace Lumapak::PackageEngine::Installers {

namespace {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;
using Core::InvalidDataError;

// Limits on what the file may make us read or walk.
constexpr std::uint32_t kMaxSections = 96;
constexpr int kResourceEntryBudget = 4096;
constexpr std::uint64_t kMaxResourceSize = 4194304;
constexpr std::uint64_t kMaxOverlayHead = 1048576;

constexpr std::uint32_t kNamedId = 0xFFFFFFFF;
constexpr std::uint32_t kTypeIcon = 3;
constexpr std::uint32_t kTypeGroupIcon = 14;
constexpr std::uint32_t kTypeVersion = 16;

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Little-endian values at a position the caller has checked.
constexpr auto U16 = Platform::ReadU16LE;
constexpr auto U32 = Platform::ReadU32LE;
namespace Pe = Platform::Pe;

// True when `size` bytes at `offset` lie inside `length` bytes, without overflow.
bool Fits(std::uint64_t offset, std::uint64_t size, std::uint64_t length) {
    return size <= length && offset <= length - size;
}

std::uint64_t RoundUp4(std::uint64_t value) { return (value + 3) & ~std::uint64_t{3}; }

bool IsPng(ByteSpan data) {
    return data.size() >= kPngSignature.size() && std::equal(kPngSignature.begin(), kPngSignature.end(), data.begin());
}

// UTF-16LE text of the whole code units in `data`.
std::string Utf16Text(ByteSpan data) {
    std::u16string units(data.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(U16(data, 2 * i));
    }
    return Core::Text::ToUtf8(units);
}

std::string_view TrimNul(std::string_view text) {
    const auto first = text.find_first_not_of('\0');
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of('\0') - first + 1);
}

// The bytes at [offset, offset + size) of `data`, or none when they do not lie inside it.
ByteSpan Slice(ByteSpan data, std::int64_t offset, std::int64_t size) {
    if (offset < 0 || size < 0 ||
        !Fits(static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(size), data.size())) {
        return {};
    }
    return data.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
}

// The data behind a reader: a stream of known length or bytes in memory.
class Source {
public:
    virtual ~Source() = default;
    virtual std::uint64_t Length() const = 0;
    // Fills `out` from `offset`; false when the data could not be read.
    virtual bool Fill(std::uint64_t offset, std::span<std::uint8_t> out) = 0;

    Bytes ReadAt(std::uint64_t offset, std::uint64_t size, std::string_view what) {
        if (!Fits(offset, size, Length())) {
            throw InvalidDataError(fmt::format("The file ends before {}.", what));
        }
        Bytes bytes(static_cast<std::size_t>(size));
        if (!Fill(offset, bytes)) {
            throw InvalidDataError(fmt::format("The file ends before {}.", what));
        }
        return bytes;
    }
};

class StreamSource final : public Source {
public:
    explicit StreamSource(std::istream& stream) : stream_(stream) {
        stream_.clear();
        stream_.seekg(0, std::ios::end);
        const auto end = stream_.tellg();
        length_ = end < 0 ? 0 : static_cast<std::uint64_t>(end);
    }
    std::uint64_t Length() const override { return length_; }
    bool Fill(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (out.empty()) {
            return true;
        }
        stream_.clear();
        stream_.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
        stream_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
        return stream_.gcount() == static_cast<std::streamsize>(out.size());
    }

private:
    std::istream& stream_;
    std::uint64_t length_ = 0;
};

class MemorySource final : public Source {
public:
    explicit MemorySource(ByteSpan data) : data_(data) {}
    std::uint64_t Length() const override { return data_.size(); }
    bool Fill(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (!Fits(offset, out.size(), data_.size())) {
            return false;
        }
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
        return true;
    }

private:
    ByteSpan data_;
};

struct DirectoryEntry {
    std::uint32_t Id = 0;
    std::uint64_t TargetRva = 0;
    bool IsDirectory = false;
};

class ResourceWalk {
public:
    ResourceWalk(Source& source, const std::vector<PeReader::Section>& sections, std::uint32_t root)
        : source_(source), sections_(sections), root_(root) {}

    std::vector<PeReader::Resource> Run() {
        std::vector<PeReader::Resource> resources;
        if (!PeReader::FileOffset(sections_, root_, 16)) {
            return resources;
        }
        for (const auto& type : Entries(root_)) {
            if (!type.IsDirectory || (type.Id != kTypeIcon && type.Id != kTypeGroupIcon && type.Id != kTypeVersion)) {
                continue;
            }
            for (const auto& name : Entries(type.TargetRva)) {
                if (!name.IsDirectory) {
                    continue;
                }
                if (auto resource = FirstLanguage(type.Id, name)) {
                    resources.push_back(*resource);
                }
            }
        }
        return resources;
    }

private:
    std::vector<DirectoryEntry> Entries(std::uint64_t rva) {
        std::vector<DirectoryEntry> entries;
        const auto headerAt = PeReader::FileOffset(sections_, rva, 16);
        if (!headerAt) {
            return entries;
        }
        const Bytes header = source_.ReadAt(*headerAt, 16, "a resource directory");
        const int count = U16(header, 12) + U16(header, 14);
        if (count > budget_) {
            throw InvalidDataError("Its resources are too many to read.");
        }
        budget_ -= count;
        const std::uint64_t size = 8ULL * static_cast<std::uint64_t>(count);
        const auto entriesAt = PeReader::FileOffset(sections_, rva + 16, size);
        if (!entriesAt) {
            return entries;
        }
        const Bytes raw = source_.ReadAt(*entriesAt, size, "a resource directory");
        entries.reserve(static_cast<std::size_t>(count));
        for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
            const std::uint32_t id = U32(raw, 8 * i);
            const std::uint32_t target = U32(raw, 8 * i + 4);
            entries.push_back({(id & 0x80000000U) != 0 ? kNamedId : id, std::uint64_t{root_} + (target & 0x7FFFFFFFU),
                               (target & 0x80000000U) != 0});
        }
        return entries;
    }

    std::optional<PeReader::Resource> FirstLanguage(std::uint32_t type, const DirectoryEntry& name) {
        for (const auto& language : Entries(name.TargetRva)) {
            if (language.IsDirectory) {
                continue;
            }
            const auto recordAt = PeReader::FileOffset(sections_, language.TargetRva, 16);
            if (!recordAt) {
                continue;
            }
            const Bytes record = source_.ReadAt(*recordAt, 16, "a resource directory");
            return PeReader::Resource{type, name.Id, U32(record, 0), U32(record, 4)};
        }
        return std::nullopt;
    }

    Source& source_;
    const std::vector<PeReader::Section>& sections_;
    std::uint32_t root_;
    int budget_ = kResourceEntryBudget;
};

Bytes ReadResource(Source& source, const std::vector<PeReader::Section>& sections, const PeReader::Resource& resource) {
    const auto at = resource.Size > kMaxResourceSize ? std::nullopt
                                                     : PeReader::FileOffset(sections, resource.DataRva, resource.Size);
    if (!at) {
        throw InvalidDataError("One of its resources lies outside the file.");
    }
    return source.ReadAt(*at, resource.Size, "a resource");
}

const PeReader::Resource* FirstOfType(const std::vector<PeReader::Resource>& resources, std::uint32_t type) {
    const auto it = std::find_if(resources.begin(), resources.end(), [type](const auto& r) { return r.Type == type; });
    return it == resources.end() ? nullptr : &*it;
}

std::string FourPartVersion(std::uint32_t high, std::uint32_t low) {
    return fmt::format("{}.{}.{}.{}", high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF);
}

void ParseVersionInfo(ByteSpan data, PeInfo& info) {
    const auto limit = static_cast<std::int32_t>(data.size());
    const auto root = PeReader::ReadBlock(data, 0, limit);
    if (!root || root->Key != "VS_VERSION_INFO") {
        return;
    }
    const auto value = Slice(data, root->ValueOffset, root->ValueLength);
    if (value.size() >= 52 && U32(value, 0) == 0xFEEF04BDU) {
        info.FixedFileVersion = FourPartVersion(U32(value, 8), U32(value, 12));
        info.FixedProductVersion = FourPartVersion(U32(value, 16), U32(value, 20));
    }

    std::vector<PeReader::Block> tables;
    for (const auto& child : PeReader::Children(data, *root)) {
        if (child.Key == "StringFileInfo") {
            for (auto& table : PeReader::Children(data, child)) {
                tables.push_back(std::move(table));
            }
        }
    }
    if (tables.empty()) {
        return;
    }
    const auto english = std::find_if(tables.begin(), tables.end(), [](const auto& table) {
        return Core::Text::Utf16Length(table.Key) > 3 && table.Key.starts_with("0409");
    });
    const auto& chosen = english != tables.end() ? *english : tables.front();
    for (const auto& entry : PeReader::Children(data, chosen)) {
        if (entry.Key.empty() || entry.ValueLength <= 0) {
            continue;
        }
        const std::string text = Utf16Text(Slice(data, entry.ValueOffset, entry.ValueLength));
        info.Strings.insert_or_assign(entry.Key, std::string(TrimNul(text)));
    }
}

// Scores an icon directory entry: width first, then colour depth.
std::uint32_t IconScore(ByteSpan entry) {
    const std::uint32_t width = entry[0] == 0 ? 256U : entry[0];
    return width * 1000U + U16(entry, 6);
}

std::optional<Bytes> ReadIcon(Source& source, const std::vector<PeReader::Section>& sections,
                              const std::vector<PeReader::Resource>& resources) {
    const auto* group = FirstOfType(resources, kTypeGroupIcon);
    if (group == nullptr || group->Size <= 5) {
        return std::nullopt;
    }
    const Bytes directory = ReadResource(source, sections, *group);
    const ByteSpan bytes(directory);
    const std::size_t fitting = (bytes.size() - 6) / 14;
    const std::size_t count = std::min<std::size_t>(U16(bytes, 4), fitting);
    std::optional<ByteSpan> best;
    std::uint32_t bestScore = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto entry = bytes.subspan(6 + 14 * i, 14);
        const std::uint32_t score = IconScore(entry);
        if (!best || score > bestScore) {
            best = entry;
            bestScore = score;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    const std::uint32_t id = U16(*best, 12);
    const auto image = std::find_if(resources.begin(), resources.end(),
                                    [id](const auto& r) { return r.Type == kTypeIcon && r.Id == id; });
    if (image == resources.end()) {
        return std::nullopt;
    }
    Bytes data = ReadResource(source, sections, *image);
    if (IsPng(data)) {
        return data;
    }
    return PeReader::SingleImageIcon(best->first(8), data);
}

PeInfo ReadImage(Source& source) {
    const Bytes dos = source.ReadAt(0, Pe::DosHeaderSize, "the DOS header");
    const auto peAt = Pe::PeHeaderOffset(dos);
    if (!peAt) {
        throw InvalidDataError("It is not a Windows executable.");
    }
    const Bytes pe = source.ReadAt(*peAt, Pe::PeHeaderSize, "the PE header");
    const auto fileHeader = Pe::ReadFileHeader(pe);
    if (!fileHeader) {
        throw InvalidDataError("It is not a Windows executable.");
    }
    PeInfo info;
    info.Machine = fileHeader->Machine;
    const std::uint32_t sectionCount = fileHeader->SectionCount;
    const std::uint32_t optionalSize = fileHeader->OptionalHeaderSize;
    if (sectionCount > kMaxSections) {
        throw InvalidDataError("Its PE header declares too many sections.");
    }

    const std::uint64_t optionalAt = std::uint64_t{*peAt} + Pe::PeHeaderSize;
    const Bytes optional = source.ReadAt(optionalAt, optionalSize, "the optional header");
    if (optional.size() < 2) {
        throw InvalidDataError("Its PE header has no optional header.");
    }
    const auto format = Pe::OptionalHeaderLayoutOf(U16(optional, 0));
    if (!format) {
        throw InvalidDataError("Its optional header has an unknown format.");
    }
    const auto directory = [&](std::size_t index) {
        return Pe::ReadDataDirectory(optional, *format, index).value_or(Pe::DataDirectory{});
    };

    const std::uint64_t tableAt = optionalAt + optionalSize;
    const std::uint64_t tableSize = std::uint64_t{Pe::SectionHeaderSize} * sectionCount;
    const Bytes table = source.ReadAt(tableAt, tableSize, "the section table");
    std::vector<PeReader::Section> sections;
    sections.reserve(sectionCount);
    std::uint64_t imageEnd = tableAt + tableSize;
    for (std::size_t i = 0; i < sectionCount; ++i) {
        const Pe::SectionHeader row = Pe::ReadSectionHeader(ByteSpan(table).subspan(Pe::SectionHeaderSize * i));
        std::string name(row.Name.size(), '\0');
        std::transform(row.Name.begin(), row.Name.end(), name.begin(),
                       [](std::uint8_t b) { return b < 0x80 ? static_cast<char>(b) : '?'; });
        PeReader::Section section{std::string(TrimNul(name)), row.VirtualSize, row.VirtualAddress, row.RawSize,
                                  row.RawPointer};
        if (section.RawSize != 0) {
            imageEnd = std::max(imageEnd, std::uint64_t{section.RawPointer} + section.RawSize);
        }
        info.Sections.push_back(section.Name);
        sections.push_back(std::move(section));
    }

    // The appended data: from the end of the image up to the certificate table when that lies
    // after the image, else up to the end of the file.
    const std::uint64_t length = source.Length();
    const std::uint64_t overlayStart = std::min(imageEnd, length);
    const std::uint64_t certificates = directory(Pe::CertificateDirectory).Address;
    const std::uint64_t overlayEnd = certificates >= overlayStart && certificates <= length ? certificates : length;
    const std::uint64_t overlaySize =
        overlayEnd < overlayStart ? 0 : std::min(overlayEnd - overlayStart, kMaxOverlayHead);
    info.OverlayHead = source.ReadAt(overlayStart, overlaySize, "the installer data");

    const std::uint32_t resourceDirectory = directory(Pe::ResourceDirectory).Address;
    if (resourceDirectory == 0) {
        return info;
    }
    const auto resources = ResourceWalk(source, sections, resourceDirectory).Run();
    if (const auto* version = FirstOfType(resources, kTypeVersion); version != nullptr && version->Size != 0) {
        ParseVersionInfo(ReadResource(source, sections, *version), info);
    }
    info.Icon = ReadIcon(source, sections, resources);
    return info;
}

} // namespace

PeInfo PeReader::Read(std::istream& stream) {
    StreamSource source(stream);
    return ReadImage(source);
}

PeInfo PeReader::Read(std::span<const std::uint8_t> data) {
    MemorySource source(data);
    return ReadImage(source);
}

std::optional<std::vector<std::uint8_t>> PeReader::IconFromFile(std::span<const std::uint8_t> data) {
    if (data.size() >= 2 && data[0] == 'M' && data[1] == 'Z') {
        try {
            return Read(data).Icon;
        } catch (const InvalidDataError&) {
            return std::nullopt;
        }
    }
    return BestIconInIco(data);
}

std::optional<std::vector<std::uint8_t>> PeReader::BestIconInIco(std::span<const std::uint8_t> data) {
    if (data.size() <= 5 || U16(data, 0) != 0 || U16(data, 2) != 1) {
        return std::nullopt;
    }
    const std::size_t count = std::min<std::size_t>(U16(data, 4), (data.size() - 6) / 16);
    std::optional<ByteSpan> best;
    ByteSpan bestImage;
    std::uint32_t bestScore = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto entry = data.subspan(6 + 16 * i, 16);
        const std::uint32_t size = U32(entry, 8);
        const std::uint32_t offset = U32(entry, 12);
        if (size == 0 || !Fits(offset, size, data.size())) {
            continue;
        }
        const std::uint32_t score = IconScore(entry);
        if (!best || score > bestScore) {
            best = entry;
            bestImage = data.subspan(offset, size);
            bestScore = score;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    if (IsPng(bestImage)) {
        return Bytes(bestImage.begin(), bestImage.end());
    }
    return SingleImageIcon(best->first(8), bestImage);
}

std::vector<std::uint8_t> PeReader::SingleImageIcon(std::span<const std::uint8_t> entry,
                                                    std::span<const std::uint8_t> image) {
    std::array<std::uint8_t, 22> header{};
    header[2] = 1; // type: icon
    header[4] = 1; // one image
    std::copy_n(entry.begin(), std::min<std::size_t>(entry.size(), 8), header.begin() + 6);
    const auto put32 = [&header](std::size_t at, std::uint32_t value) {
        for (std::size_t i = 0; i < 4; ++i) {
            header[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    };
    put32(14, static_cast<std::uint32_t>(image.size()));
    put32(18, static_cast<std::uint32_t>(header.size()));
    Bytes icon(header.size() + image.size());
    std::copy(header.begin(), header.end(), icon.begin());
    std::copy(image.begin(), image.end(), icon.begin() + static_cast<std::ptrdiff_t>(header.size()));
    return icon;
}

std::optional<std::uint64_t> PeReader::FileOffset(const std::vector<Section>& sections, std::uint64_t rva,
                                                  std::uint64_t size) {
    for (const auto& section : sections) {
        const std::uint64_t span = std::max(section.VirtualSize, section.RawSize);
        if (rva < section.VirtualAddress || rva - section.VirtualAddress >= span) {
            continue;
        }
        const std::uint64_t delta = rva - section.VirtualAddress;
        if (!Fits(delta, size, section.RawSize)) {
            return std::nullopt;
        }
        return std::uint64_t{section.RawPointer} + delta;
    }
    return std::nullopt;
}

std::optional<PeReader::Block> PeReader::ReadBlock(std::span<const std::uint8_t> data, std::int32_t offset,
                                                   std::int32_t limit) {
    const std::int64_t end = std::min<std::int64_t>(limit, static_cast<std::int64_t>(data.size()));
    if (offset < 0 || std::int64_t{offset} + 6 > end) {
        return std::nullopt;
    }
    const auto at = static_cast<std::size_t>(offset);
    const std::int64_t length = U16(data, at);
    const std::int64_t valueLength = U16(data, at + 2);
    const bool isText = U16(data, at + 4) == 1;
    if (length <= 5 || offset + length > end) {
        return std::nullopt;
    }
    const std::int64_t blockEnd = offset + length;

    // The key runs up to its terminating zero; without one, up to the end of the block.
    std::int64_t keyEnd = offset + 6;
    std::int64_t afterKey = blockEnd;
    while (keyEnd + 2 <= blockEnd) {
        if (U16(data, static_cast<std::size_t>(keyEnd)) == 0) {
            afterKey = keyEnd + 2;
            break;
        }
        keyEnd += 2;
    }
    Block block;
    block.Key = Utf16Text(Slice(data, offset + 6, keyEnd - offset - 6));
    const auto valueOffset = static_cast<std::int64_t>(RoundUp4(static_cast<std::uint64_t>(afterKey)));
    const std::int64_t value = std::clamp<std::int64_t>(isText ? 2 * valueLength : valueLength, 0,
                                                        std::max<std::int64_t>(blockEnd - valueOffset, 0));
    block.ValueOffset = static_cast<std::int32_t>(valueOffset);
    block.ValueLength = static_cast<std::int32_t>(value);
    block.ChildrenOffset = static_cast<std::int32_t>(std::min<std::int64_t>(
        static_cast<std::int64_t>(RoundUp4(static_cast<std::uint64_t>(valueOffset + value))), blockEnd));
    block.End = static_cast<std::int32_t>(blockEnd);
    block.IsText = isText;
    return block;
}

std::vector<PeReader::Block> PeReader::Children(std::span<const std::uint8_t> data, const Block& parent) {
    std::vector<Block> children;
    std::int64_t at = parent.ChildrenOffset;
    while (at < parent.End) {
        auto child = ReadBlock(data, static_cast<std::int32_t>(at), parent.End);
        if (!child) {
            break;
        }
        at = static_cast<std::int64_t>(RoundUp4(static_cast<std::uint64_t>(child->End)));
        children.push_back(std::move(*child));
    }
    return children;
}

std::string PeReader::Section::ToString() const {
    return fmt::format("Section {{ Name = {}, VirtualSize = {}, VirtualAddress = {}, RawSize = {}, "
                       "RawPointer = {} }}",
                       Name, VirtualSize, VirtualAddress, RawSize, RawPointer);
}

std::string PeReader::Resource::ToString() const {
    return fmt::format("Resource {{ Type = {}, Id = {}, DataRva = {}, Size = {} }}", Type, Id, DataRva, Size);
}

std::string PeReader::Block::ToString() const {
    return fmt::format("Block {{ Key = {}, ValueOffset = {}, ValueLength = {}, ChildrenOffset = {}, "
                       "End = {}, IsText = {} }}",
                       Key, ValueOffset, ValueLength, ChildrenOffset, End, IsText ? "True" : "False");
}

std::ostream& operator<<(std::ostream& out, const PeReader::Section& value) { return out << value.ToString(); }

std::ostream& operator<<(std::ostream& out, const PeReader::Resource& value) { return out << value.ToString(); }

std::ostream& operator<<(std::ostream& out, const PeReader::Block& value) { return out << value.ToString(); }

} // namespace Lumapak::PackageEngine::Installers
