// The reader over the in-memory database: limits, failure paths, handle release and the choice of
// the icon, which real packages can't easily be made to show.

#include "Lumapak/Core/Errors.h"
#include "Lumapak/PackageEngine/Installers/MsiDatabase.h"

#include "Installers/FakeMsiApi.h"

#include <gtest/gtest.h>

#include <algorithm>

using Lumapak::Core::InvalidDataError;
using Lumapak::PackageEngine::Installers::MsiDatabase;
using Lumapak::PackageEngine::Installers::MsiInfo;
using Lumapak::PackageEngine::Installers::MsiResult::FunctionFailed;
using Lumapak::PackageEngine::Installers::MsiSummaryProperty::Template;
using Lumapak::PackageEngine::Installers::MsiSummaryProperty::WordCount;
using VkzTest::FakeMsiApi;
using VkzTest::FakeNull;
using VkzTest::FakeRow;
using VkzTest::FakeStream;
using VkzTest::FakeUnreadable;

namespace {

constexpr const char* kMediaQuery = "SELECT `LastSequence`, `Cabinet` FROM `Media` ORDER BY `DiskId`";
constexpr const char* kFileQuery = "SELECT `Sequence`, `Attributes` FROM `File`";
constexpr const char* kShortcutQuery = "SELECT `Icon_` FROM `Shortcut`";
constexpr const char* kIconNamesQuery = "SELECT `Name` FROM `Icon`";
constexpr const char* kIconDataQuery = "SELECT `Data` FROM `Icon` WHERE `Name` = ?";

constexpr std::int32_t kNoncompressed = 0x2000;
constexpr std::int32_t kCompressed = 0x4000;

MsiInfo Read(const FakeMsiApi& api, bool withIcon = false) { return MsiDatabase::Read(api, "package.msi", withIcon); }

std::string FailureOf(const FakeMsiApi& api) {
    try {
        return "no failure: " + Read(api).ToString();
    } catch (const InvalidDataError& error) {
        return error.what();
    }
}

// An .ico file with one PNG image of `size` bytes in all; the reader hands back the image.
std::vector<std::uint8_t> IcoFile(std::size_t size, std::uint8_t fill) {
    std::vector<std::uint8_t> ico{0, 0, 1, 0, 1, 0, 32, 32, 0, 0, 1, 0, 32, 0};
    const auto image = static_cast<std::uint32_t>(size - 22);
    for (int shift = 0; shift < 32; shift += 8) {
        ico.push_back(static_cast<std::uint8_t>(image >> shift));
    }
    ico.insert(ico.end(), {22, 0, 0, 0, 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
    ico.resize(size, fill);
    return ico;
}
std::vector<std::uint8_t> ImageOf(const std::vector<std::uint8_t>& ico) { return {ico.begin() + 22, ico.end()}; }

TEST(MsiDatabaseFake, PropertyRowsKeepCaseSkipNamelessRowsAndDefaultMissingValues) {
    const auto api = FakeMsiApi::WithProperties({
        {std::string("Name"), std::string("first")},
        {std::string(""), std::string("no name")},
        {FakeNull{}, std::string("null name")},
        {FakeUnreadable{}, std::string("unreadable name")},
        {std::string("name"), std::string("lower")},
        {std::string("NullValue"), FakeNull{}},
        {std::string("UnreadableValue"), FakeUnreadable{}},
        {std::string("Short")},
        {std::string("Name"), std::string("second")},
    });
    const std::map<std::string, std::string> expected{
        {"Name", "second"}, {"name", "lower"}, {"NullValue", ""}, {"UnreadableValue", ""}, {"Short", ""}};
    EXPECT_EQ(Read(api).Properties, expected);
}

TEST(MsiDatabaseFake, PropertiesStopAtTenThousand) {
    std::vector<FakeRow> rows;
    for (int i = 0; i < 10003; ++i) {
        rows.push_back({"P" + std::to_string(i), std::to_string(i)});
    }
    const auto api = FakeMsiApi::WithProperties(rows);
    const auto properties = Read(api).Properties;
    EXPECT_EQ(properties.size(), 10000u);
    EXPECT_EQ(properties.at("P9999"), "9999");
    EXPECT_EQ(properties.count("P10000"), 0u);
}

TEST(MsiDatabaseFake, OpeningAndPropertyTableFailuresAreInvalidDataAndReleaseEverything) {
    struct Case {
        const char* name;
        std::function<void(FakeMsiApi&)> change;
        std::string message;
    };
    const Case cases[] = {
        {"open fails", [](FakeMsiApi& api) { api.OpenResult = 1627; },
         "It could not be opened as a Windows Installer package (error 1627)."},
        {"no Property table", [](FakeMsiApi& api) { api.Queries.clear(); }, "It has no Property table."},
        {"view refused", [](FakeMsiApi& api) { api.Queries.begin()->second.OpenResult = 1616; },
         "It has no Property table."},
        {"execute fails", [](FakeMsiApi& api) { api.Queries.begin()->second.ExecuteResult = FunctionFailed; },
         "Its Property table could not be read."},
    };
    for (const auto& c : cases) {
        auto api = FakeMsiApi::WithProperties({{std::string("A"), std::string("1")}});
        c.change(api);
        EXPECT_EQ(FailureOf(api), c.message) << c.name;
        EXPECT_EQ(api.Observed->OpenHandles, 0) << c.name;
    }
}

TEST(MsiDatabaseFake, LaterFailuresOnlyLeaveMembersAbsentAndReleaseEverything) {
    auto api = FakeMsiApi::WithProperties({{std::string("ARPPRODUCTICON"), std::string("icon.ico")}});
    api.Summary.Strings[Template] = "x64;1033";
    api.Queries[kIconDataQuery].RowsByParameter["icon.ico"] = {{FakeStream{IcoFile(64, 7), false}}};
    api.Queries[kMediaQuery].Rows = {{1, std::string("#a.cab")}};
    api.Queries[kFileQuery].Rows = {{1, 0}};
    const auto full = Read(api, true);
    EXPECT_EQ(full.Template, "x64;1033");
    EXPECT_EQ(full.Icon, ImageOf(IcoFile(64, 7)));
    EXPECT_EQ(full.ExternalMedia, std::nullopt);
    EXPECT_EQ(api.Observed->OpenHandles, 0);
    EXPECT_GT(api.Observed->HandlesEverOpened, 6);

    api.Summary.OpenResult = FunctionFailed;
    api.Queries[kIconDataQuery].ExecuteResult = FunctionFailed;
    const auto degraded = Read(api, true);
    EXPECT_EQ(degraded.Properties, full.Properties);
    EXPECT_EQ(degraded.Template, std::nullopt);
    EXPECT_EQ(degraded.Icon, std::nullopt);
    // Without the summary nothing says the files are compressed, so they count as loose.
    EXPECT_EQ(degraded.ExternalMedia, "uncompressed files");
    EXPECT_EQ(api.Observed->OpenHandles, 0);
}

TEST(MsiDatabaseFake, ExternalMediaFailsClosed) {
    struct MediumRow {
        std::int32_t lastSequence;
        std::string cabinet;
    };
    struct FileRow {
        std::int32_t sequence;
        std::int32_t attributes;
    };
    struct Case {
        const char* name;
        std::optional<std::vector<MediumRow>> media; // nothing: no Media table
        std::optional<std::vector<FileRow>> files; // nothing: no File table
        std::optional<std::int32_t> wordCount;
        std::optional<std::string> external;
    };
    std::vector<MediumRow> sixteenEmbedded;
    for (int i = 1; i <= 16; ++i) {
        sixteenEmbedded.push_back({5, "#disk" + std::to_string(i) + ".cab"});
    }
    auto seventeen = sixteenEmbedded;
    seventeen.push_back({5, "disk17.cab"});
    const std::vector<MediumRow> atTheCap(MsiDatabase::MaxMediaRows, MediumRow{5, "#same.cab"});
    std::vector<MediumRow> belowTheCap(atTheCap.begin(), atTheCap.end() - 1);

    const std::vector<Case> cases{
        {"embedded, then outside", {{{1, "#in.cab"}, {2, "out.cab"}}}, {{{1, 0}}}, 2, "out.cab"},
        {"outside without files", {{{0, "out.cab"}}}, std::nullopt, 2, "out.cab"},
        {"only embedded", {{{1, "#a.cab"}, {3, "#b.cab"}}}, {{{1, 0}, {3, 0}}}, 2, std::nullopt},
        {"no media, files", {{}}, {{{1, 0}}}, 2, "uncompressed files"},
        {"no Media table, files", std::nullopt, {{{1, 0}}}, 2, "uncompressed files"},
        {"no media, no files", std::nullopt, std::nullopt, 2, std::nullopt},
        {"embedded media, empty File table", {{{1, "#a.cab"}}}, {{}}, 0, std::nullopt},
        {"seventeenth medium outside", seventeen, {{{1, 0}}}, 2, "disk17.cab"},
        {"media up to the cap", atTheCap, {{{1, 0}}}, 2, "media that could not be checked"},
        {"media below the cap", belowTheCap, {{{1, 0}}}, 2, std::nullopt},
        {"loose medium holds a file", {{{1, "#a.cab"}, {2, ""}}}, {{{1, 0}, {2, 0}}}, 2, "uncompressed files"},
        {"loose medium holds no file", {{{2, "#a.cab"}, {4, ""}}}, {{{1, 0}, {2, 0}}}, 2, std::nullopt},
        {"loose medium shares the range", {{{2, "#a.cab"}, {2, ""}}}, {{{1, 0}}}, 2, "uncompressed files"},
        {"loose medium listed first", {{{4, ""}, {2, "#a.cab"}}}, {{{3, 0}}}, 2, "uncompressed files"},
        // The installer takes a file from the first disk whose last sequence reaches it.
        {"loose disk reaches past an embedded one", {{{10, ""}, {5, "#a.cab"}}}, {{{3, 0}}}, 2, "uncompressed files"},
        {"embedded disk reaches past a loose one", {{{10, "#a.cab"}, {5, ""}}}, {{{3, 0}}}, 2, "uncompressed files"},
        {"file beyond every medium", {{{2, "#a.cab"}}}, {{{3, 0}}}, 2, "uncompressed files"},
        {"uncompressed by default", {{{1, "#a.cab"}}}, {{{1, 0}}}, 0, "uncompressed files"},
        {"no Word Count", {{{1, "#a.cab"}}}, {{{1, 0}}}, std::nullopt, "uncompressed files"},
        {"other Word Count bits", {{{1, "#a.cab"}}}, {{{1, 0}}}, 0x1 | 0x4 | 0x8, "uncompressed files"},
        {"file marked compressed", {{{1, "#a.cab"}}}, {{{1, kCompressed}}}, 0, std::nullopt},
        {"file marked uncompressed", {{{1, "#a.cab"}}}, {{{1, 0}, {1, kNoncompressed}}}, 2, "uncompressed files"},
        {"file marked both", {{{1, "#a.cab"}}}, {{{1, kCompressed | kNoncompressed}}}, 2, "uncompressed files"},
    };
    for (const auto& c : cases) {
        auto api = FakeMsiApi::WithProperties({});
        api.Summary.Integers.clear();
        if (c.wordCount) {
            api.Summary.Integers[WordCount] = *c.wordCount;
        }
        if (c.media) {
            auto& rows = api.Queries[kMediaQuery].Rows;
            for (const auto& m : *c.media) {
                rows.push_back({m.lastSequence, m.cabinet});
            }
        }
        if (c.files) {
            auto& rows = api.Queries[kFileQuery].Rows;
            for (const auto& f : *c.files) {
                rows.push_back({f.sequence, f.attributes});
            }
        }
        EXPECT_EQ(Read(api).ExternalMedia, c.external) << c.name;
    }
}

TEST(MsiDatabaseFake, UnreadableMediaOrFileRowsCountAsExternal) {
    struct Case {
        const char* name;
        std::function<void(FakeMsiApi&)> change;
        std::optional<std::string> external;
    };
    const Case cases[] = {
        {"readable", [](FakeMsiApi&) {}, std::nullopt},
        {"Media fetch fails", [](FakeMsiApi& api) { api.Queries[kMediaQuery].FailingFetch = 1; },
         "media that could not be checked"},
        {"File fetch fails", [](FakeMsiApi& api) { api.Queries[kFileQuery].FailingFetch = 1; },
         "media that could not be checked"},
        {"File columns missing",
         [](FakeMsiApi& api) {
             api.Queries.erase(kFileQuery);
             api.Queries["SELECT `File` FROM `File`"].Rows = {{std::string("a.txt")}};
         },
         "media that could not be checked"},
        {"File columns missing, rows unreadable",
         [](FakeMsiApi& api) {
             api.Queries.erase(kFileQuery);
             auto& files = api.Queries["SELECT `File` FROM `File`"];
             files.Rows = {{std::string("a.txt")}};
             files.FailingFetch = 0;
         },
         "media that could not be checked"},
        {"File columns missing, nameless row",
         [](FakeMsiApi& api) {
             api.Queries.erase(kFileQuery);
             api.Queries["SELECT `File` FROM `File`"].Rows = {{std::string()}};
         },
         "media that could not be checked"},
        {"file without sequence",
         [](FakeMsiApi& api) {
             api.Queries[kFileQuery].Rows[1] = {FakeNull{}, 0};
         },
         "uncompressed files"},
        {"loose medium without range",
         [](FakeMsiApi& api) {
             api.Queries[kMediaQuery].Rows.push_back({FakeNull{}, std::string()});
         },
         "uncompressed files"},
        {"embedded medium without range",
         [](FakeMsiApi& api) {
             api.Queries[kMediaQuery].Rows.push_back({FakeNull{}, std::string("#b.cab")});
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto api = FakeMsiApi::WithProperties({});
        api.Queries[kMediaQuery].Rows = {{2, std::string("#a.cab")}};
        api.Queries[kFileQuery].Rows = {{1, 0}, {2, 0}};
        c.change(api);
        EXPECT_EQ(Read(api).ExternalMedia, c.external) << c.name;
    }
}

// A package whose Icon table holds the given names and data.
FakeMsiApi WithIcons(const std::vector<std::pair<std::string, FakeStream>>& icons) {
    auto api = FakeMsiApi::WithProperties({});
    auto& data = api.Queries[kIconDataQuery].RowsByParameter;
    for (const auto& [name, stream] : icons) {
        api.Queries[kIconNamesQuery].Rows.push_back({name});
        data[name] = {{stream}};
    }
    return api;
}

std::vector<std::string> QueriedIconNames(const FakeMsiApi& api) {
    std::vector<std::string> names;
    for (const auto& parameters : api.Observed->BoundParameters) {
        if (!parameters.empty()) {
            names.push_back(parameters.front());
        }
    }
    return names;
}

TEST(MsiDatabaseFake, WithoutTheIconOptionNoIconSourceIsTouched) {
    auto api = WithIcons({{"app.ico", {IcoFile(64, 1), false}}});
    api.Queries["SELECT `Property`, `Value` FROM `Property`"].Rows = {
        {std::string("ARPPRODUCTICON"), std::string("app.ico")}};
    api.Queries[kShortcutQuery].Rows = {{std::string("app.ico")}};
    EXPECT_EQ(Read(api, false).Icon, std::nullopt);
    for (const auto& query : api.Observed->OpenedQueries) {
        EXPECT_EQ(query.find("Icon"), std::string::npos) << query;
        EXPECT_EQ(query.find("Shortcut"), std::string::npos) << query;
    }
    EXPECT_EQ(QueriedIconNames(api), std::vector<std::string>{});
}

TEST(MsiDatabaseFake, IconCandidatesComeFromProductIconShortcutsThenIconTable) {
    auto api = WithIcons({{"table.ico", {IcoFile(64, 3), false}},
                          {"shortcut.ico", {IcoFile(64, 2), false}},
                          {"product.ico", {{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'c', 'o', 'n'}, false}}});
    api.Queries["SELECT `Property`, `Value` FROM `Property`"].Rows = {
        {std::string("ARPPRODUCTICON"), std::string("product.ico")}};
    api.Queries[kShortcutQuery].Rows = {{FakeNull{}}, {std::string("missing.ico")}, {std::string("shortcut.ico")}};
    // The product icon's data is no icon and "missing.ico" has no row: the shortcut's icon wins.
    EXPECT_EQ(Read(api, true).Icon, ImageOf(IcoFile(64, 2)));
    EXPECT_EQ(QueriedIconNames(api), (std::vector<std::string>{"product.ico", "missing.ico", "shortcut.ico"}));
}

TEST(MsiDatabaseFake, IconNamesThatAreNoIdentifiersAreNeverQueried) {
    const std::string tooLong(73, 'a');
    const std::string longest(72, 'b');
    auto api = WithIcons({{"it's.ico", {IcoFile(64, 1), false}},
                          {"with space.ico", {IcoFile(64, 1), false}},
                          {tooLong, {IcoFile(64, 1), false}},
                          {"x' OR '1'='1", {IcoFile(64, 1), false}},
                          {"\xC3\xA4.ico", {IcoFile(64, 1), false}},
                          {longest, {{}, false}},
                          {"Good_1.ico", {IcoFile(64, 9), false}}});
    EXPECT_EQ(Read(api, true).Icon, ImageOf(IcoFile(64, 9)));
    EXPECT_EQ(QueriedIconNames(api), (std::vector<std::string>{longest, "Good_1.ico"}));
}

TEST(MsiDatabaseFake, IconDataUpToFourMebibytesIsAccepted) {
    const auto exact = IcoFile(MsiDatabase::MaxIconBytes, 5);
    const auto over = IcoFile(MsiDatabase::MaxIconBytes + 1, 6);
    const auto small = IcoFile(64, 8);
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, FakeStream>> icons;
        std::optional<std::vector<std::uint8_t>> icon;
    };
    const Case cases[] = {
        {"exactly the limit", {{"a.ico", {exact, false}}, {"b.ico", {small, false}}}, ImageOf(exact)},
        {"one byte more", {{"a.ico", {over, false}}, {"b.ico", {small, false}}}, ImageOf(small)},
        {"failing read", {{"a.ico", {small, true}}, {"b.ico", {IcoFile(80, 4), false}}}, ImageOf(IcoFile(80, 4))},
        {"empty data", {{"a.ico", {{}, false}}}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto api = WithIcons(c.icons);
        EXPECT_EQ(Read(api, true).Icon, c.icon) << c.name;
    }
}

TEST(MsiDatabaseFake, AtMostSixteenDistinctIconNamesAreTried) {
    const FakeStream bad{{1, 2, 3}, false};
    const FakeStream good{IcoFile(64, 1), false};
    {
        // The product icon and sixteen shortcut icons make seventeen names; repeats count once.
        std::vector<std::pair<std::string, FakeStream>> icons{{"p", bad}, {"table", good}};
        for (int i = 0; i < 16; ++i) {
            icons.push_back({"s" + std::to_string(i), bad});
        }
        auto api = WithIcons(icons);
        api.Queries["SELECT `Property`, `Value` FROM `Property`"].Rows = {
            {std::string("ARPPRODUCTICON"), std::string("p")}};
        auto& shortcuts = api.Queries[kShortcutQuery].Rows;
        shortcuts.push_back({std::string("p")});
        for (int i = 0; i < 15; ++i) {
            shortcuts.push_back({"s" + std::to_string(i)});
        }
        EXPECT_EQ(Read(api, true).Icon, std::nullopt);
        auto names = QueriedIconNames(api);
        EXPECT_EQ(names.size(), 16u);
        EXPECT_EQ(std::count(names.begin(), names.end(), "table"), 0);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    }
    {
        // Only the first sixteen values of the Icon table are names at all.
        std::vector<std::pair<std::string, FakeStream>> icons;
        for (int i = 0; i < 16; ++i) {
            icons.push_back({"bad" + std::to_string(i), bad});
        }
        icons.push_back({"seventeenth", good});
        const auto api = WithIcons(icons);
        EXPECT_EQ(Read(api, true).Icon, std::nullopt);
        EXPECT_EQ(QueriedIconNames(api).size(), 16u);
    }
}

TEST(MsiDatabaseFake, TextFormListsTheMembers) {
    MsiInfo info;
    info.Properties = {{"A", "1"}, {"B", "2"}};
    info.Template = "x64;1033";
    info.Icon = std::vector<std::uint8_t>(3, 0);
    EXPECT_EQ(info.ToString(), "MsiInfo { Properties = { A = 1, B = 2 }, Template = x64;1033, Icon = byte[3], "
                               "ExternalMedia =  }");
}

} // namespace
