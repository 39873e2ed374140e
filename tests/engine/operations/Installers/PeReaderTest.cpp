#include "Lumapak/PackageEngine/Installers/PeReader.h"

#include "Lumapak/Core/Errors.h"
#include "PeTestImages.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <sys/wait.h>

using Lumapak::Core::InvalidDataError;
using Lumapak::PackageEngine::Installers::PeInfo;
using Lumapak::PackageEngine::Installers::PeReader;
using namespace PeTest;

namespace {

Bytes ReadBytes(const std::filesystem::path& path) { return FromText(VkzTest::ReadFile(path)); }

Bytes Fixture(std::string_view name) { return ReadBytes(VkzTest::FixturePath(std::string("pe/") + std::string(name))); }

// The message of the InvalidDataError that reading raises, or nothing when it succeeds.
std::optional<std::string> ReadFailure(const Bytes& data) {
    try {
        PeReader::Read(data);
        return std::nullopt;
    } catch (const InvalidDataError& error) {
        return std::string(error.what());
    }
}

std::map<std::string, std::string> Strings(const PeInfo& info) { return {info.Strings.begin(), info.Strings.end()}; }

// The images of an .ico file, parsed here independently of the reader: (first 8 entry bytes, image).
std::vector<std::pair<Bytes, Bytes>> IcoImages(const Bytes& ico) {
    std::vector<std::pair<Bytes, Bytes>> images;
    for (std::size_t i = 0; i < Get16(ico, 4); ++i) {
        const std::size_t at = 6 + 16 * i;
        const std::size_t size = Get32(ico, at + 8);
        const std::size_t offset = Get32(ico, at + 12);
        images.emplace_back(Bytes(ico.begin() + at, ico.begin() + at + 8),
                            Bytes(ico.begin() + offset, ico.begin() + offset + size));
    }
    return images;
}

const Bytes kVersion = VersionResource({Table(u"040904b0", {Text(u"ProductName", u"Demo")})});

// A well-formed image with a version resource, one icon group and its two images.
std::vector<ResourceSpec> GoodResources() {
    return {
        {16, 1, kVersion},
        {14, 1, GroupIcon({{.Width = 16, .Bits = 32, .Id = 1}, {.Width = 32, .Bits = 32, .Id = 2}})},
        {3, 1, ImageBytes("small")},
        {3, 2, ImageBytes("large", true)},
    };
}

} // namespace

// --- Files produced by a real tool chain --------------------------------------------------------

TEST(PeReaderFixtures, ReadsPe32PlusImageFromAStream) {
    std::ifstream file(VkzTest::FixturePath("pe/pe32plus.exe"), std::ios::binary);
    ASSERT_TRUE(file);
    const PeInfo info = PeReader::Read(file);

    EXPECT_EQ(info.Machine, 0x8664);
    EXPECT_EQ(info.Sections, (std::vector<std::string>{".text", ".rdata", ".pdata", ".xdata", ".idata", ".rsrc"}));
    // The English table is chosen although the German one comes first.
    EXPECT_EQ(Strings(info), (std::map<std::string, std::string>{{"CompanyName", "Example Ltd"},
                                                                 {"FileDescription", "Test program"},
                                                                 {"FileVersion", "1.2.3.4"},
                                                                 {"ProductVersion", "5.6"}}));
    EXPECT_EQ(info.Strings.at("companyname"), "Example Ltd");
    EXPECT_EQ(info.FixedFileVersion, "1.2.3.4");
    EXPECT_EQ(info.FixedProductVersion, "5.6.0.65535");
    EXPECT_EQ(info.OverlayHead, FromText("appended-data-16"));
    // The named group "APPICON" comes first in the walk; its best image is the 256-pixel PNG.
    const auto appIcon = IcoImages(Fixture("app.ico"));
    ASSERT_EQ(appIcon.size(), 3U);
    ASSERT_TRUE(info.Icon);
    EXPECT_EQ(*info.Icon, appIcon[2].second);
}

TEST(PeReaderFixtures, ReadsPe32ImageWithOnlyAGermanTable) {
    const PeInfo info = PeReader::Read(Fixture("pe32.exe"));

    EXPECT_EQ(info.Machine, 0x14C);
    EXPECT_EQ(info.Sections, (std::vector<std::string>{".text", ".rdata", ".eh_fram", ".idata", ".rsrc"}));
    EXPECT_EQ(Strings(info),
              (std::map<std::string, std::string>{
                  {"CompanyName", "Beispiel GmbH"}, {"FileDescription", "Testprogramm"}, {"ProductName", "Beispiel"}}));
    EXPECT_EQ(info.FixedFileVersion, "1.2.3.4");
    EXPECT_EQ(info.FixedProductVersion, "5.6.0.65535");
    EXPECT_TRUE(info.OverlayHead.empty());
    // 48x48 at 4 bits beats 32x32 at 32 bits; a bitmap comes back as a one-image .ico.
    const auto small = IcoImages(Fixture("small.ico"));
    ASSERT_TRUE(info.Icon);
    EXPECT_EQ(*info.Icon, WrappedIcon(small[1].first, small[1].second));
}

TEST(PeReaderFixtures, IconFromFileTakesExecutablesAndIcoFiles) {
    const auto app = IcoImages(Fixture("app.ico"));
    const auto small = IcoImages(Fixture("small.ico"));
    EXPECT_EQ(PeReader::IconFromFile(Fixture("pe32plus.exe")), app[2].second);
    EXPECT_EQ(PeReader::IconFromFile(Fixture("pe32.exe")), WrappedIcon(small[1].first, small[1].second));
    EXPECT_EQ(PeReader::IconFromFile(Fixture("app.ico")), app[2].second);
    EXPECT_EQ(PeReader::IconFromFile(Fixture("small.ico")), WrappedIcon(small[1].first, small[1].second));
}

TEST(PeReaderFixtures, ScriptStillReproducesTheCommittedFixtures) {
    const VkzTest::TempDir out;
    const auto script = VkzTest::FixturePath("pe/make-fixtures.sh");
    const std::string command = "bash '" + script.string() + "' '" + out.Path().string() + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << command;
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "the mingw-w64 cross compilers are not installed";
    }
    ASSERT_EQ(WEXITSTATUS(status), 0) << command;
    for (const char* name : {"app.ico", "small.ico", "pe32plus.exe", "pe32.exe"}) {
        EXPECT_EQ(ReadBytes(out / name), Fixture(name)) << name << " differs from the committed copy";
    }
}

// --- Malformed input ----------------------------------------------------------------------------

TEST(PeReaderErrors, EachMalformedImageFailsWithItsSentence) {
    const Image good = BuildImage(ImageWithResources(GoodResources()));
    ASSERT_EQ(ReadFailure(good.Data), std::nullopt);
    const std::size_t pe = good.PeAt;
    const std::size_t rsrcAt = good.RawAt[1];

    const auto patched = [&](std::function<void(Bytes&)> patch) {
        Bytes b = good.Data;
        patch(b);
        return b;
    };
    const auto cut = [&](std::size_t size) { return Bytes(good.Data.begin(), good.Data.begin() + size); };
    const auto withResources = [](std::vector<ResourceSpec> resources) {
        return BuildImage(ImageWithResources(resources)).Data;
    };
    // A resource tree: one icon type whose name directory has `names` entries, each naming an
    // empty language directory, so the walk costs 1 + names entries.
    const auto wideTree = [](std::uint32_t names) {
        Bytes rsrc(16 + 8 + 16 + 8 * names + 16, 0);
        Put16(rsrc, 14, 1);
        Put32(rsrc, 16, 3);
        Put32(rsrc, 20, 0x80000000U | 24);
        Put16(rsrc, 24 + 14, names);
        const std::size_t empty = 40 + 8 * names;
        for (std::uint32_t i = 0; i < names; ++i) {
            Put32(rsrc, 40 + 8 * i, i + 1);
            Put32(rsrc, 44 + 8 * i, 0x80000000U | static_cast<std::uint32_t>(empty));
        }
        ImageSpec spec;
        spec.Sections.push_back({".rsrc", kResourceRva, 0, rsrc, {}});
        spec.Directories[2] = {kResourceRva, static_cast<std::uint32_t>(rsrc.size())};
        return BuildImage(spec).Data;
    };
    // The chosen icon image lies in the part of the section that has no file data.
    const auto virtualTail = [] {
        auto resources = GoodResources();
        const auto rawSize = static_cast<std::uint32_t>(ResourceSection(kResourceRva, resources).size());
        resources[3].DataRva = kResourceRva + rawSize + 16;
        ImageSpec spec = ImageWithResources(resources);
        spec.Sections[1].VirtualSize = rawSize + 0x1000;
        return BuildImage(spec).Data;
    };
    // The image data of the icon lies past the end of a truncated file.
    const auto resourcePastEnd = [&] {
        const Image image = BuildImage(ImageWithResources(GoodResources()));
        Bytes b = image.Data;
        b.resize(b.size() - 4);
        return b;
    };

    // A version resource one byte above 4 MiB that lies wholly inside its section.
    const auto oversized = [] {
        Bytes big = kVersion;
        big.resize(4194305);
        return BuildImage(ImageWithResources({{16, 1, big}})).Data;
    };

    struct Case {
        const char* name;
        Bytes data;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"empty file", {}, "The file ends before the DOS header."},
        {"63 bytes", cut(63), "The file ends before the DOS header."},
        {"no MZ", patched([](Bytes& b) { b[1] = 'X'; }), "It is not a Windows executable."},
        {"PE signature with a non-zero byte", patched([&](Bytes& b) { b[pe + 3] = 1; }),
         "It is not a Windows executable."},
        {"PE signature misspelt", patched([&](Bytes& b) { b[pe + 1] = 'F'; }), "It is not a Windows executable."},
        {"PE offset at the end", patched([](Bytes& b) { Put32(b, 60, static_cast<std::uint32_t>(b.size())); }),
         "The file ends before the PE header."},
        {"PE header cut short", patched([](Bytes& b) { Put32(b, 60, static_cast<std::uint32_t>(b.size() - 23)); }),
         "The file ends before the PE header."},
        {"PE offset 0xFFFFFFFF", patched([](Bytes& b) { Put32(b, 60, 0xFFFFFFFF); }),
         "The file ends before the PE header."},
        {"97 sections", patched([&](Bytes& b) { Put16(b, pe + 6, 97); }), "Its PE header declares too many sections."},
        {"65535 sections", patched([&](Bytes& b) { Put16(b, pe + 6, 0xFFFF); }),
         "Its PE header declares too many sections."},
        {"optional header of 0 bytes", patched([&](Bytes& b) { Put16(b, pe + 20, 0); }),
         "Its PE header has no optional header."},
        {"optional header of 1 byte", patched([&](Bytes& b) { Put16(b, pe + 20, 1); }),
         "Its PE header has no optional header."},
        {"optional header past the end", cut(good.OptionalAt + 100), "The file ends before the optional header."},
        {"optional header of 65535 bytes", patched([&](Bytes& b) { Put16(b, pe + 20, 0xFFFF); }),
         "The file ends before the optional header."},
        {"ROM optional header", patched([&](Bytes& b) { Put16(b, good.OptionalAt, 0x107); }),
         "Its optional header has an unknown format."},
        {"section table cut short", cut(good.TableAt + 79), "The file ends before the section table."},
        {"4097 resource entries in the root", patched([&](Bytes& b) { Put16(b, rsrcAt + 14, 4097); }),
         "Its resources are too many to read."},
        {"named and numbered entries add up", patched([&](Bytes& b) {
             Put16(b, rsrcAt + 12, 2049);
             Put16(b, rsrcAt + 14, 2048);
         }),
         "Its resources are too many to read."},
        {"one walk holds at most 4096 entries", wideTree(4096), "Its resources are too many to read."},
        {"version resource above 4 MiB", oversized(), "One of its resources lies outside the file."},
        {"version resource outside every section", withResources({{16, 1, kVersion, false, 0x9000, {}}}),
         "One of its resources lies outside the file."},
        {"version resource crossing the section's end", withResources({{16, 1, kVersion, false, {}, 0x10000}}),
         "One of its resources lies outside the file."},
        {"icon group outside every section",
         withResources({{14, 1, GroupIcon({{.Width = 16, .Bits = 32, .Id = 1}}), false, 0x100, {}}}),
         "One of its resources lies outside the file."},
        {"icon image without file data", virtualTail(), "One of its resources lies outside the file."},
        {"resource directory past the end of the file", cut(rsrcAt + 8), "The file ends before a resource directory."},
        {"resource data past the end of the file", resourcePastEnd(), "The file ends before a resource."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadFailure(c.data), std::optional<std::string>(c.message)) << c.name;
        if (c.data.size() >= 2 && c.data[0] == 'M' && c.data[1] == 'Z') {
            EXPECT_EQ(PeReader::IconFromFile(c.data), std::nullopt) << c.name;
        }
    }
}

TEST(PeReaderErrors, StreamReadsAreBoundedByTheStreamLength) {
    const Image good = BuildImage(ImageWithResources(GoodResources()));
    std::string text(good.Data.begin(), good.Data.begin() + static_cast<std::ptrdiff_t>(good.TableAt) + 40);
    std::istringstream stream(text);
    try {
        PeReader::Read(stream);
        FAIL() << "a cut stream was read";
    } catch (const InvalidDataError& error) {
        EXPECT_STREQ(error.what(), "The file ends before the section table.");
    }
}

// --- Limits that are no error -------------------------------------------------------------------

TEST(PeReaderLimits, NinetySixSectionsAreRead) {
    ImageSpec spec;
    for (int i = 0; i < 96; ++i) {
        spec.Sections.push_back({"s" + std::to_string(i), 0x1000U * (i + 1), 0, Bytes(4, 1), {}});
    }
    const PeInfo info = PeReader::Read(BuildImage(spec).Data);
    ASSERT_EQ(info.Sections.size(), 96U);
    EXPECT_EQ(info.Sections.front(), "s0");
    EXPECT_EQ(info.Sections.back(), "s95");
}

TEST(PeReaderLimits, DataDirectoriesAreCappedAndMustFitTheOptionalHeader) {
    const auto resources = GoodResources();
    struct Case {
        const char* name;
        std::uint16_t magic;
        std::uint32_t count, slots;
        std::optional<std::uint16_t> optionalSize;
        bool hasResources;
    };
    const Case cases[] = {
        {"PE32+ declaring 20 directories", 0x20B, 20, 20, {}, true},
        {"PE32 declaring 20 directories", 0x10B, 20, 20, {}, true},
        {"count of 2 hides the resource directory", 0x20B, 2, 16, {}, false},
        {"resource slot cut off", 0x20B, 16, 2, {}, false},
        {"resource slot just fits", 0x20B, 16, 3, {}, true},
        {"too short for the count", 0x20B, 16, 0, 110, false},
        {"PE32 too short for the count", 0x10B, 16, 0, 94, false},
    };
    for (const auto& c : cases) {
        ImageSpec spec = ImageWithResources(resources);
        spec.Magic = c.magic;
        spec.DirectoryCount = c.count;
        spec.DirectorySlots = c.slots;
        spec.OptionalSize = c.optionalSize;
        spec.Overlay = FromText("tail");
        const Image image = BuildImage(spec);
        const PeInfo info = PeReader::Read(image.Data);
        EXPECT_EQ(!info.Strings.empty(), c.hasResources) << c.name;
        EXPECT_EQ(info.Icon.has_value(), c.hasResources) << c.name;
        EXPECT_EQ(info.OverlayHead, FromText("tail")) << c.name;
    }
}

TEST(PeReaderLimits, OverlayHeadStopsAtCertificatesAndAtOneMebibyte) {
    struct Case {
        const char* name;
        std::size_t overlaySize;
        std::optional<std::int64_t> certificateFromStart; // relative to the end of the image
        std::size_t expected;
    };
    const Case cases[] = {
        {"no overlay", 0, {}, 0},
        {"plain overlay", 100, {}, 100},
        {"certificates after 40 bytes", 100, 40, 40},
        {"certificates right after the image", 100, 0, 0},
        {"certificates at the end of the file", 100, 100, 100},
        {"certificates beyond the end", 100, 101, 100},
        {"certificates inside the image", 100, -8, 100},
        {"overlay above 1 MiB", 1048576 + 10, {}, 1048576},
        {"certificates beyond 1 MiB", 1048576 + 10, 1048576 + 5, 1048576},
    };
    for (const auto& c : cases) {
        ImageSpec spec;
        spec.Sections.push_back({".text", 0x1000, 0, Bytes(64, 0xC3), {}});
        // A section without raw data does not move the end of the image, wherever it points.
        spec.Sections.push_back({".bss", 0x2000, 0x100, {}, 0x7FFFFFF0U});
        spec.Overlay.resize(c.overlaySize);
        for (std::size_t i = 0; i < c.overlaySize; ++i) {
            spec.Overlay[i] = static_cast<std::uint8_t>(i * 7);
        }
        const std::size_t imageEnd = BuildImage(spec).ImageEnd;
        if (c.certificateFromStart) {
            spec.Directories[4] = {
                static_cast<std::uint32_t>(static_cast<std::int64_t>(imageEnd) + *c.certificateFromStart), 8};
        }
        const PeInfo info = PeReader::Read(BuildImage(spec).Data);
        EXPECT_EQ(info.OverlayHead, Bytes(spec.Overlay.begin(), spec.Overlay.begin() + c.expected)) << c.name;
    }
}

TEST(PeReaderLimits, ResourceWalkAndSizesAtTheirLimits) {
    // 1 type entry and 4095 name entries use the whole budget of 4096.
    Bytes rsrc(16 + 8 + 16 + 8 * 4095 + 16, 0);
    Put16(rsrc, 14, 1);
    Put32(rsrc, 16, 3);
    Put32(rsrc, 20, 0x80000000U | 24);
    Put16(rsrc, 38, 4095);
    for (std::uint32_t i = 0; i < 4095; ++i) {
        Put32(rsrc, 40 + 8 * i, i + 1);
        Put32(rsrc, 44 + 8 * i, 0x80000000U | (40 + 8 * 4095));
    }
    ImageSpec spec;
    spec.Sections.push_back({".rsrc", kResourceRva, 0, rsrc, {}});
    spec.Directories[2] = {kResourceRva, static_cast<std::uint32_t>(rsrc.size())};
    EXPECT_EQ(ReadFailure(BuildImage(spec).Data), std::nullopt);

    // A version resource of exactly 4 MiB is read.
    Bytes big = kVersion;
    big.resize(4194304);
    const PeInfo info = PeReader::Read(BuildImage(ImageWithResources({{16, 1, big}})).Data);
    EXPECT_EQ(info.Strings.at("ProductName"), "Demo");

    // Resources that are never read need no place: an empty version resource and a group icon
    // too small for an entry, both pointing nowhere.
    const PeInfo none = PeReader::Read(
        BuildImage(ImageWithResources({{16, 1, {}, false, 0x9000, 0}, {14, 1, {}, false, 0x9000, 5}})).Data);
    EXPECT_TRUE(none.Strings.empty());
    EXPECT_EQ(none.Icon, std::nullopt);
}

TEST(PeReaderLimits, UnmappedDirectoriesAndRecordsAreSkipped) {
    // No section holds the resource directory's address: no resources, no error.
    ImageSpec spec = ImageWithResources(GoodResources());
    spec.Directories[2].first = 0x9000;
    EXPECT_EQ(PeReader::Read(BuildImage(spec).Data).Icon, std::nullopt);

    // The root entries point outside the section: those directories have no entries.
    Image image = BuildImage(ImageWithResources(GoodResources()));
    for (std::size_t i = 0; i < 3; ++i) {
        Put32(image.Data, image.RawAt[1] + 20 + 8 * i, 0x80000000U | 0x7FFF0000U);
    }
    const PeInfo info = PeReader::Read(image.Data);
    EXPECT_TRUE(info.Strings.empty());
    EXPECT_EQ(info.Icon, std::nullopt);

    // The version resource's only language entry names a data record outside the section: that
    // resource is left out, the others are read. (The builder puts the language directories of
    // 3 types and 4 resources at 16 + 3 * 24 + 4 * 8 = 120, 24 bytes each.)
    Image record = BuildImage(ImageWithResources(GoodResources()));
    Put32(record.Data, record.RawAt[1] + 120 + 20, 0x7FFF0000U);
    const PeInfo partial = PeReader::Read(record.Data);
    EXPECT_TRUE(partial.Strings.empty());
    EXPECT_EQ(partial.Icon, ImageBytes("large", true));
    // Of several language entries the first data entry with a mapped record is taken: here a
    // directory entry and an entry whose record has no place come before it.
    Bytes rsrc(112, 0);
    Put16(rsrc, 14, 1);
    Put32(rsrc, 16, 16);
    Put32(rsrc, 20, 0x80000000U | 24);
    Put16(rsrc, 24 + 14, 1);
    Put32(rsrc, 40, 1);
    Put32(rsrc, 44, 0x80000000U | 48);
    Put16(rsrc, 48 + 14, 3);
    Put32(rsrc, 64, 0x409);
    Put32(rsrc, 68, 0x80000000U | 48);
    Put32(rsrc, 72, 0x407);
    Put32(rsrc, 76, 0x7FFF0000U);
    Put32(rsrc, 80, 0x40C);
    Put32(rsrc, 84, 96);
    Put32(rsrc, 96, kResourceRva + 112);
    Put32(rsrc, 100, static_cast<std::uint32_t>(kVersion.size()));
    Append(rsrc, kVersion);
    ImageSpec languages;
    languages.Sections.push_back({".rsrc", kResourceRva, 0, rsrc});
    languages.Directories[2] = {kResourceRva, static_cast<std::uint32_t>(rsrc.size())};
    EXPECT_EQ(PeReader::Read(BuildImage(languages).Data).Strings.at("ProductName"), "Demo");
}

// --- Address mapping ----------------------------------------------------------------------------

TEST(PeReaderMapping, FirstSectionContainingTheAddressDecides) {
    const std::vector<PeReader::Section> sections = {
        {".a", 0x1000, 0x100, 0x200, 0x400}, // virtual size larger than the raw data
        {".b", 0x10, 0x2000, 0x200, 0x800}, // raw data larger than the virtual size
        {".c", 0x400, 0x2000, 0x400, 0xC00}, // overlaps .b, never reached for its range
    };
    struct Case {
        std::uint64_t rva, size;
        std::optional<std::uint64_t> offset;
    };
    const Case cases[] = {
        {0xFF, 1, std::nullopt}, // before every section
        {0x100, 0x200, 0x400}, // the whole raw data of .a
        {0x100, 0x201, std::nullopt}, // one byte beyond .a's raw data
        {0x900, 1, std::nullopt}, // inside .a's span but without file data
        {0x2000, 4, 0x800},
        {0x21F0, 0x10, 0x9F0}, // beyond .b's virtual size but within its raw size
        {0x21F0, 0x20, std::nullopt}, // .b decides although .c would hold it
        {0x2300, 4, 0xF00}, // beyond .b's span: .c
        {0x100000000ULL, 1, std::nullopt},
        {0x100, 0xFFFFFFFFFFFFFFFFULL, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PeReader::FileOffset(sections, c.rva, c.size), c.offset) << std::hex << c.rva << " +" << c.size;
    }
}

// --- Version information ------------------------------------------------------------------------

namespace {

PeInfo ReadVersion(const Bytes& version) {
    return PeReader::Read(BuildImage(ImageWithResources({{16, 1, version}})).Data);
}

std::map<std::string, std::string> VersionStrings(const Bytes& version) { return Strings(ReadVersion(version)); }

} // namespace

TEST(PeReaderVersion, ChoosesTheUsEnglishTableElseTheFirst) {
    const auto german = Table(u"040704b0", {Text(u"Name", u"de")});
    const auto english = Table(u"040904b0", {Text(u"Name", u"en")});
    const auto english1252 = Table(u"040904e4", {Text(u"Name", u"en-1252")});
    const auto swiss = Table(u"080704b0", {Text(u"Name", u"ch")});
    using Map = std::map<std::string, std::string>;
    EXPECT_EQ(VersionStrings(VersionResource({german, english})), (Map{{"Name", "en"}}));
    EXPECT_EQ(VersionStrings(VersionResource({english, german})), (Map{{"Name", "en"}}));
    EXPECT_EQ(VersionStrings(VersionResource({german})), (Map{{"Name", "de"}}));
    EXPECT_EQ(VersionStrings(VersionResource({swiss, german})), (Map{{"Name", "ch"}}));
    EXPECT_EQ(VersionStrings(VersionResource({german, english1252, english})), (Map{{"Name", "en-1252"}}));
    EXPECT_EQ(VersionStrings(VersionResource({})), Map{});

    // Tables of every StringFileInfo block count, in order.
    VersionNode root{u"VS_VERSION_INFO", FixedInfo(0, 0, 0, 0), 0, {}, {}};
    root.Children.push_back({u"VarFileInfo", {}, 1, {Table(u"040904b0", {Text(u"Name", u"var")})}, {}});
    root.Children.push_back({u"StringFileInfo", {}, 1, {german}, {}});
    root.Children.push_back({u"StringFileInfo", {}, 1, {english}, {}});
    EXPECT_EQ(VersionStrings(Serialize(root)), (Map{{"Name", "en"}}));
}

TEST(PeReaderVersion, StringValuesAndKeys) {
    VersionNode binary{u"Binary", Utf16(u"raw"), 0, {}, {}}; // value length counts bytes
    VersionNode longer = Text(u"Long", u"cut");
    longer.ValueLength = 500; // more than the block holds: cut to the block
    VersionNode empty = Text(u"Empty", u"");
    empty.ValueLength = 0;
    const Bytes version = VersionResource({Table(u"040904b0", {
                                                                  Text(u"Padded", std::u16string(u"\0\0a\0b\0\0", 7)),
                                                                  Text(u"", u"no key"),
                                                                  empty,
                                                                  binary,
                                                                  Text(u"Twice", u"first"),
                                                                  Text(u"TWICE", u"second"),
                                                                  Text(u"Umlaut", u"Gr\u00FC\u00DFe \U0001F600"),
                                                                  longer,
                                                              })});
    const PeInfo info = ReadVersion(version);
    EXPECT_EQ(info.Strings.size(), 5U);
    EXPECT_EQ(info.Strings.at("Padded"), std::string("a\0b", 3));
    EXPECT_EQ(info.Strings.at("Binary"), "raw");
    EXPECT_EQ(info.Strings.at("twice"), "second");
    EXPECT_EQ(info.Strings.at("Umlaut"), "Gr\xC3\xBC\xC3\x9F"
                                         "e \xF0\x9F\x98\x80");
    EXPECT_EQ(info.Strings.at("Long"), "cut");
    EXPECT_FALSE(info.Strings.contains("Empty"));
}

TEST(PeReaderVersion, FixedVersionsNeedTheRootKeyAndTheSignature) {
    const auto table = Table(u"040904b0", {Text(u"Name", u"x")});
    struct Case {
        const char* name;
        Bytes version;
        std::optional<std::string> file, product;
        bool strings;
    };
    Bytes badSignature = FixedInfo(1, 2, 3, 4);
    Put32(badSignature, 0, 0xFEEF04BC);
    Bytes shortFixed = FixedInfo(0x00010002, 0x00030004, 0, 0);
    shortFixed.resize(51);
    const Case cases[] = {
        {"usual", VersionResource({table}), "1.2.3.4", "5.6.7.8", true},
        {"largest parts", VersionResource({table}, FixedInfo(0xFFFF0000, 0x0000FFFF, 0xFFFFFFFF, 0)), "65535.0.0.65535",
         "65535.65535.0.0", true},
        {"wrong signature", VersionResource({table}, badSignature), {}, {}, true},
        {"51 bytes of fixed data", VersionResource({table}, shortFixed), {}, {}, true},
        {"no fixed data", VersionResource({table}, {}), {}, {}, true},
        {"root key in lower case", VersionResource({table}, FixedInfo(1, 2, 3, 4), u"vs_version_info"), {}, {}, false},
        {"root key longer", VersionResource({table}, FixedInfo(1, 2, 3, 4), u"VS_VERSION_INFO2"), {}, {}, false},
    };
    for (const auto& c : cases) {
        const PeInfo info = ReadVersion(c.version);
        EXPECT_EQ(info.FixedFileVersion, c.file) << c.name;
        EXPECT_EQ(info.FixedProductVersion, c.product) << c.name;
        EXPECT_EQ(!info.Strings.empty(), c.strings) << c.name;
    }

    // Only the first version resource in walk order is read.
    const PeInfo two = PeReader::Read(
        BuildImage(ImageWithResources({{16, 1, VersionResource({Table(u"040904b0", {Text(u"Name", u"one")})})},
                                       {16, 2, VersionResource({Table(u"040904b0", {Text(u"Name", u"two")})})}}))
            .Data);
    EXPECT_EQ(two.Strings.at("Name"), "one");
}

TEST(PeReaderVersion, BlocksAreReadWithinTheirLimit) {
    const auto block = [](std::uint16_t length, std::uint16_t valueLength, std::uint16_t type, std::u16string_view key,
                          std::size_t total) {
        Bytes b(6, 0);
        Append(b, Utf16(key));
        b.resize(std::max(b.size(), total));
        Put16(b, 0, length);
        Put16(b, 2, valueLength);
        Put16(b, 4, type);
        return b;
    };
    using Block = PeReader::Block;
    struct Case {
        const char* name;
        Bytes data;
        std::int32_t offset, limit;
        std::optional<Block> expected;
    };
    const std::u16string abc(u"abc\0", 4);
    const Case cases[] = {
        // key "abc" + NUL ends at 14; value at 16 (rounded), 4 bytes; children at 20.
        {"binary value", block(32, 4, 0, abc, 32), 0, 32, Block{"abc", 16, 4, 20, 32, false}},
        {"text value doubles", block(32, 3, 1, abc, 32), 0, 32, Block{"abc", 16, 6, 24, 32, true}},
        {"value cut to the block", block(24, 100, 1, abc, 32), 0, 32, Block{"abc", 16, 8, 24, 24, true}},
        {"children not beyond the end", block(18, 1, 0, abc, 32), 0, 32, Block{"abc", 16, 1, 18, 18, false}},
        {"key without terminator", block(12, 0, 0, u"abc", 12), 0, 12, Block{"abc", 12, 0, 12, 12, false}},
        {"key cut at an odd end", block(13, 0, 0, u"abcd", 14), 0, 14, Block{"abc", 16, 0, 13, 13, false}},
        {"smallest block", block(6, 0, 0, u"", 6), 0, 6, Block{"", 8, 0, 6, 6, false}},
        {"length 5", block(5, 0, 0, u"", 8), 0, 8, std::nullopt},
        {"length beyond the limit", block(32, 0, 0, abc, 32), 0, 31, std::nullopt},
        {"header beyond the limit", block(32, 0, 0, abc, 32), 28, 32, std::nullopt},
        {"negative offset", block(32, 0, 0, abc, 32), -4, 32, std::nullopt},
        {"limit beyond the data", block(64, 0, 0, abc, 32), 0, 64, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PeReader::ReadBlock(c.data, c.offset, c.limit), c.expected) << c.name;
    }

    // Children follow each other at 4-byte steps and end at the first invalid one.
    Bytes parent = block(0, 0, 0, std::u16string(u"p\0", 2), 12); // children at 12
    Append(parent, block(10, 0, 0, std::u16string(u"a\0", 2), 10)); // 12..22, next at 24
    parent.resize(24);
    Append(parent, block(12, 0, 0, std::u16string(u"bb\0", 3), 12)); // 24..36
    Append(parent, block(4, 0, 0, u"", 8)); // invalid: ends the list
    Append(parent, block(10, 0, 0, std::u16string(u"c\0", 2), 10));
    Put16(parent, 0, static_cast<std::uint32_t>(parent.size()));
    const auto root = PeReader::ReadBlock(parent, 0, static_cast<std::int32_t>(parent.size()));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->ChildrenOffset, 12);
    const auto children = PeReader::Children(parent, *root);
    ASSERT_EQ(children.size(), 2U);
    EXPECT_EQ(children[0], (Block{"a", 24, 0, 22, 22, false}));
    EXPECT_EQ(children[1], (Block{"bb", 36, 0, 36, 36, false}));
    EXPECT_EQ(children[1].ToString(),
              "Block { Key = bb, ValueOffset = 36, ValueLength = 0, ChildrenOffset = 36, End = 36, "
              "IsText = False }");
}

// --- Icons --------------------------------------------------------------------------------------

namespace {

std::optional<Bytes> IconOf(std::vector<ResourceSpec> resources) {
    return PeReader::Read(BuildImage(ImageWithResources(resources)).Data).Icon;
}

Bytes Entry8(std::uint8_t width, std::uint16_t bits) {
    Bytes b = {width, width, 0, 0};
    Put16(b, 4, 1);
    Put16(b, 6, bits);
    return b;
}

} // namespace

TEST(PeReaderIcons, BestGroupEntryByWidthThenDepth) {
    const Bytes img1 = ImageBytes("one"), img2 = ImageBytes("two"), img3 = ImageBytes("three");
    const auto images = [&](Bytes group) {
        return std::vector<ResourceSpec>{{14, 7, group}, {3, 1, img1}, {3, 2, img2}, {3, 3, img3}};
    };
    struct Case {
        const char* name;
        Bytes group;
        std::optional<Bytes> expected;
    };
    const Case cases[] = {
        {"256 (width byte 0) wins",
         GroupIcon({{.Width = 32, .Bits = 32, .Id = 1},
                    {.Width = 0, .Bits = 32, .Id = 2},
                    {.Width = 48, .Bits = 32, .Id = 3}}),
         WrappedIcon(Entry8(0, 32), img2)},
        {"equal scores keep the first",
         GroupIcon({{.Width = 48, .Bits = 32, .Id = 3}, {.Width = 48, .Bits = 32, .Id = 1}}),
         WrappedIcon(Entry8(48, 32), img3)},
        {"depth decides between equal widths",
         GroupIcon({{.Width = 32, .Bits = 8, .Id = 1}, {.Width = 32, .Bits = 32, .Id = 2}}),
         WrappedIcon(Entry8(32, 32), img2)},
        {"width beats depth", GroupIcon({{.Width = 48, .Bits = 1, .Id = 1}, {.Width = 32, .Bits = 999, .Id = 2}}),
         WrappedIcon(Entry8(48, 1), img1)},
        {"entries past the end of the group are not looked at",
         [] {
             Bytes g = GroupIcon({{.Width = 16, .Bits = 32, .Id = 1}, {.Width = 0, .Bits = 32, .Id = 2}}, 3);
             g.resize(g.size() - 1); // the second entry no longer fits
             return g;
         }(),
         WrappedIcon(Entry8(16, 32), img1)},
        {"count beyond the entries", GroupIcon({{.Width = 16, .Bits = 32, .Id = 3}}, 0xFFFF),
         WrappedIcon(Entry8(16, 32), img3)},
        {"no entry", GroupIcon({}), std::nullopt},
        {"no image with the winner's id", GroupIcon({{.Width = 16, .Bits = 32, .Id = 9}}), std::nullopt},
        {"group of 5 bytes", Bytes{0, 0, 1, 0, 1}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IconOf(images(c.group)), c.expected) << c.name;
    }
}

TEST(PeReaderIcons, PngComesBackUnchangedAndTheFirstGroupDecides) {
    const Bytes png = ImageBytes("png image", true);
    const Bytes bitmap = ImageBytes("bitmap");
    // Two groups: the first in walk order chooses image 2 (a PNG); image resources are matched
    // by id with the first in walk order.
    EXPECT_EQ(IconOf({{14, 5, GroupIcon({{.Width = 0, .Bits = 32, .Id = 2}})},
                      {14, 6, GroupIcon({{.Width = 16, .Bits = 32, .Id = 1}})},
                      {3, 1, bitmap},
                      {3, 2, png},
                      {3, 2, bitmap}}),
              png);
    // A named group counts like any other.
    EXPECT_EQ(IconOf({{14, 0, GroupIcon({{.Width = 16, .Bits = 4, .Id = 1}}), true}, {3, 1, bitmap}}),
              WrappedIcon(Entry8(16, 4), bitmap));
    // Seven bytes of a PNG signature are no PNG.
    const Bytes almost(png.begin(), png.begin() + 7);
    EXPECT_EQ(IconOf({{14, 1, GroupIcon({{.Width = 16, .Bits = 4, .Id = 1}})}, {3, 1, almost}}),
              WrappedIcon(Entry8(16, 4), almost));
}

TEST(PeReaderIcons, BestImageOfAnIcoFile) {
    const Bytes png = ImageBytes("png", true);
    const Bytes bmp = ImageBytes("bmp");
    struct Case {
        const char* name;
        Bytes data;
        std::optional<Bytes> expected;
    };
    Bytes pastEnd = IcoFile({{.Width = 16, .Bits = 32, .Image = bmp}, {.Width = 0, .Bits = 32, .Image = png}});
    Put32(pastEnd, 6 + 16 + 12, static_cast<std::uint32_t>(pastEnd.size() - png.size() + 1));
    Bytes offsetOverflow = IcoFile({{.Width = 16, .Bits = 32, .Image = bmp}, {.Width = 0, .Bits = 32, .Image = png}});
    Put32(offsetOverflow, 6 + 16 + 12, 0xFFFFFFFF);
    Bytes cursor = IcoFile({{.Width = 16, .Bits = 32, .Image = bmp}});
    Put16(cursor, 2, 2);
    Bytes reserved = IcoFile({{.Width = 16, .Bits = 32, .Image = bmp}});
    Put16(reserved, 0, 1);
    const Case cases[] = {
        {"PNG unchanged", IcoFile({{.Width = 16, .Bits = 32, .Image = bmp}, {.Width = 0, .Bits = 32, .Image = png}}),
         png},
        {"bitmap wrapped", IcoFile({{.Width = 48, .Bits = 8, .Image = bmp}, {.Width = 32, .Bits = 32, .Image = png}}),
         WrappedIcon(Entry8(48, 8), bmp)},
        {"zero-size entry skipped",
         IcoFile({{.Width = 0, .Bits = 32, .Size = 0, .Image = {}}, {.Width = 16, .Bits = 32, .Image = bmp}}),
         WrappedIcon(Entry8(16, 32), bmp)},
        {"image past the end skipped", pastEnd, WrappedIcon(Entry8(16, 32), bmp)},
        {"image offset overflowing skipped", offsetOverflow, WrappedIcon(Entry8(16, 32), bmp)},
        {"count beyond the data", IcoFile({{.Width = 16, .Bits = 32, .Image = bmp}}, 60000),
         WrappedIcon(Entry8(16, 32), bmp)},
        {"no usable entry", IcoFile({{.Width = 16, .Bits = 32, .Size = 0, .Image = {}}}), std::nullopt},
        {"cursor file", cursor, std::nullopt},
        {"reserved field set", reserved, std::nullopt},
        {"5 bytes", Bytes{0, 0, 1, 0, 1}, std::nullopt},
        {"empty", Bytes{}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PeReader::BestIconInIco(c.data), c.expected) << c.name;
        EXPECT_EQ(PeReader::IconFromFile(c.data), c.expected) << c.name;
    }
    // Data beginning "MZ" is an executable, never an .ico file.
    EXPECT_EQ(PeReader::IconFromFile(FromText("MZ this is no executable")), std::nullopt);
}

TEST(PeReaderIcons, SingleImageIconHeader) {
    const Bytes entry = {48, 48, 16, 0, 1, 0, 4, 0, 0xAA, 0xBB}; // only 8 bytes are used
    const Bytes image(300, 0x5A);
    const Bytes icon = PeReader::SingleImageIcon(entry, image);
    const Bytes header = {0, 0, 1, 0, 1, 0, 48, 48, 16, 0, 1, 0, 4, 0, 0x2C, 0x01, 0, 0, 22, 0, 0, 0};
    ASSERT_EQ(icon.size(), 22U + image.size());
    EXPECT_EQ(Bytes(icon.begin(), icon.begin() + 22), header);
    EXPECT_EQ(Bytes(icon.begin() + 22, icon.end()), image);
}
