/*
 * Checks how PreIndexedSource searches an SQLite package index in both of its schemas: the WHERE
 * text it builds, the row limit, the escaping of user input, the reading of stored columns and the
 * short explanation attached to a hit. Most tests build a SearchFixture, open one of its two files
 * read-only and compare the rows with values known from the fixture. Search mode accepts parts of
 * ids and names, while Lookup compares whole values and keeps two rows. Several expected counts
 * rest on the hand-made rows, so adding a row there shifts them.
 */
#include "Vestrel/Tamsel/Core/PreIndexedSource.h"

#include "CatalogTestSupport.h"
#include "IndexFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace Vestrel::Tamsel::Core;
using VkzTest::TempDir;
using VkzTest::IndexFixture::Catalog;

namespace {

using Schema = PreIndexedSource::IndexSchema;
constexpr auto Search = SearchSemantics::Search;
constexpr auto Lookup = SearchSemantics::Lookup;

using VkzTest::Catalogs::ExecSql;

PackageQuery QueryText(std::string text, bool exact = false) {
    PackageQuery query;
    query.Query = std::move(text);
    query.Exact = exact;
    return query;
}

// The fixture catalogue with a few hand-made packages for the cases that need exact values.
struct SearchFixture {
    // Must come before the two paths: members are initialised in declaration order and both paths
    // are built from dir.
    TempDir dir;
    // The second number is the package count: 60 generated plus the 7 inserted below give the 67
    // rows that the limit tests expect from schema 2.
    Catalog catalog = Catalog::Generate({7, 60});
    std::filesystem::path v2 = dir / "v2.db";
    std::filesystem::path v1 = dir / "v1.db";

    SearchFixture() {
        catalog.WriteSchema2(v2);
        catalog.WriteSchema1(v1);
        // These rows go into the schema 2 file only. FooXBar and Foo_Bar differ just where an
        // unescaped _ would match both, and their hashes hold the same digest as a blob and as
        // text. Tagged has NULL columns and three tags, of which vs and zzvsq contain vs. Percent
        // carries a literal % and a command, and the three Same rows share one name. The map
        // tables refer to packages, tags and commands by rowid, so both sides must change
        // together.
        ExecSql(v2, "INSERT INTO packages(rowid, id, name, moniker, latest_version, hash) VALUES "
                    "(9001, 'Zq.FooXBar', 'Plain Zq', NULL, '1.0', x'ABCDEF'),"
                    "(9002, 'Zq.Foo_Bar', 'Other Zq', 'zqmon', '2.0', 'ABCdef'),"
                    "(9003, 'Zq.Tagged', 'Tagged Zq', NULL, NULL, NULL),"
                    "(9004, 'Zq.Percent', '100% Zq', NULL, '1.0', NULL),"
                    "(9005, 'Zq.SameA', 'Zq Same', NULL, '1.0', NULL),"
                    "(9006, 'Zq.SameB', 'Zq Same', NULL, '1.0', NULL),"
                    "(9007, 'Zq.SameC', 'Zq Same', NULL, '1.0', NULL);"
                    "INSERT INTO tags2(rowid, tag) VALUES (9001, 'visual-studio'), (9002, 'vs'), (9003, 'zzvsq');"
                    "INSERT INTO tags2_map(tag, package) VALUES (9001, 9003), (9002, 9003), (9003, 9003);"
                    "INSERT INTO commands2(rowid, command) VALUES (9001, 'zqcmd');"
                    "INSERT INTO commands2_map(command, package) VALUES (9001, 9004);");
    }
};

// The text is compared as a whole, so a change in spacing, placeholder numbers or clause order in
// BuildWhere fails here even if the SQL means the same.
TEST(PreIndexedSearch, WhereTextAndParametersPerQueryShape) {
    struct Case {
        const char* label;
        Schema schema;
        PackageQuery query;
        SearchSemantics mode;
        std::string text;
        std::vector<std::string> parameters;
    };
    // Both fields are set to show precedence: Id alone reaches the SQL text and the parameters.
    PackageQuery idAndTag;
    idAndTag.Id = "Vendor.App";
    idAndTag.Tag = "tool";
    PackageQuery name;
    // The value ends in a single backslash. %, _ and the backslash each get a backslash in front,
    // and then the search adds its own % at both ends.
    name.Name = "50%_off\\";
    PackageQuery moniker;
    moniker.Moniker = "vsc";
    moniker.Exact = true;
    PackageQuery tag;
    tag.Tag = "dev";
    PackageQuery command;
    command.Command = "git";
    // These prefixes stop right after @p because the number depends on the conditions before it: a
    // lone tag is @p1, but in a free-text search the tag is @p4 and the command @p5. Each case
    // appends the number, the ESCAPE clause and the closing bracket.
    const std::string tagV2 =
        "packages.rowid IN (SELECT tags2_map.package FROM tags2_map JOIN tags2 ON tags2_map.tag = "
        "tags2.rowid WHERE tags2.tag LIKE @p";
    const std::string commandV2 =
        "packages.rowid IN (SELECT commands2_map.package FROM commands2_map JOIN commands2 ON "
        "commands2_map.command = commands2.rowid WHERE commands2.command LIKE @p";
    const std::string tagV1 =
        "manifest.rowid IN (SELECT tags_map.manifest FROM tags_map JOIN tags ON tags_map.tag = tags.rowid WHERE "
        "tags.tag LIKE @p";
    const std::string commandV1 = "manifest.rowid IN (SELECT commands_map.manifest FROM commands_map JOIN commands ON "
                                  "commands_map.command = commands.rowid WHERE commands.command LIKE @p";
    const std::string esc = " ESCAPE '\\'";
    // The wildcards sit in the bound values, not in the SQL text: a free-text search binds %vs%,
    // while lookups and exact queries bind vs and also drop the tag and command conditions. A
    // query by tag or command alone binds the whole value even in a search. A query with no
    // criterion yields 1 = 1, a valid condition that selects every row.
    const std::vector<Case> cases = {
        {"id wins over tag", Schema::V2, idAndTag, Search, "id LIKE @p1" + esc, {"%Vendor.App%"}},
        {"id in lookup is exact", Schema::V2, idAndTag, Lookup, "id LIKE @p1" + esc, {"Vendor.App"}},
        {"name escapes wildcards", Schema::V2, name, Search, "name LIKE @p1" + esc, {"%50\\%\\_off\\\\%"}},
        {"moniker exact", Schema::V1, moniker, Search, "monikers.moniker LIKE @p1" + esc, {"vsc"}},
        {"tag always exact", Schema::V2, tag, Search, tagV2 + "1" + esc + ")", {"dev"}},
        {"command schema 1", Schema::V1, command, Search, commandV1 + "1" + esc + ")", {"git"}},
        {"query v2 search",
         Schema::V2,
         QueryText("vs"),
         Search,
         "(id LIKE @p1" + esc + " OR name LIKE @p2" + esc + " OR moniker LIKE @p3" + esc + " OR " + tagV2 + "4" + esc +
             ") OR " + commandV2 + "5" + esc + "))",
         {"%vs%", "%vs%", "%vs%", "%vs%", "%vs%"}},
        {"query v1 search",
         Schema::V1,
         QueryText("vs"),
         Search,
         "(ids.id LIKE @p1" + esc + " OR names.name LIKE @p2" + esc + " OR monikers.moniker LIKE @p3" + esc + " OR " +
             tagV1 + "4" + esc + ") OR " + commandV1 + "5" + esc + "))",
         {"%vs%", "%vs%", "%vs%", "%vs%", "%vs%"}},
        {"query lookup",
         Schema::V2,
         QueryText("vs"),
         Lookup,
         "(id LIKE @p1" + esc + " OR name LIKE @p2" + esc + " OR moniker LIKE @p3" + esc + ")",
         {"vs", "vs", "vs"}},
        {"query exact",
         Schema::V2,
         QueryText("vs", true),
         Search,
         "(id LIKE @p1" + esc + " OR name LIKE @p2" + esc + " OR moniker LIKE @p3" + esc + ")",
         {"vs", "vs", "vs"}},
        {"empty query", Schema::V2, PackageQuery{}, Search, "1 = 1", {}},
    };
    for (const auto& c : cases) {
        const auto where = PreIndexedSource::BuildWhere(c.schema, c.query, c.mode);
        EXPECT_EQ(where.Text, c.text) << c.label;
        EXPECT_EQ(where.Parameters, c.parameters) << c.label;
    }
}

TEST(PreIndexedSearch, RowLimitsAndTruncation) {
    PackageQuery count10;
    count10.Count = 10;
    PackageQuery count80;
    count80.Count = 80;
    // 50 is a floor as well as the default: a count of 10 is raised to 50, while 80 is kept. A
    // lookup stays at 2 even with a count of 80.
    EXPECT_EQ(PreIndexedSource::MaxResults(PackageQuery{}, Search), 50);
    EXPECT_EQ(PreIndexedSource::MaxResults(count10, Search), 50);
    EXPECT_EQ(PreIndexedSource::MaxResults(count80, Search), 80);
    EXPECT_EQ(PreIndexedSource::MaxResults(count80, Lookup), 2);

    SearchFixture f;
    const auto db = IndexDatabase::OpenReadOnly(f.v2);
    // 67 packages: the statement returns 51 rows, 50 come back flagged.
    const auto all = PreIndexedSource::SearchV2(db, PackageQuery{}, Search);
    EXPECT_EQ(all.Rows.size(), 50u);
    EXPECT_TRUE(all.Truncated);
    const auto wide = PreIndexedSource::SearchV2(db, count80, Search);
    EXPECT_EQ(wide.Rows.size(), 67u);
    EXPECT_FALSE(wide.Truncated);

    // Exactly limit rows: not truncated.
    TempDir dir;
    // The boundary case. The statement asks for a 51st row and gets none, so the flag stays off;
    // 50 returned rows alone would look the same as the cut-off result above.
    const auto fifty = dir / "fifty.db";
    Catalog::Generate({3, 50}).WriteSchema2(fifty);
    const auto exact = PreIndexedSource::SearchV2(IndexDatabase::OpenReadOnly(fifty), PackageQuery{}, Search);
    EXPECT_EQ(exact.Rows.size(), 50u);
    EXPECT_FALSE(exact.Truncated);

    // A lookup keeps two of the three packages of one name and says so.
    PackageQuery same;
    // Stored as 'Zq Same'. LIKE ignores ASCII case, so the whole-value lookup still finds rows
    // 9005 to 9007.
    same.Name = "zq same";
    const auto lookup = PreIndexedSource::SearchV2(db, same, Lookup);
    EXPECT_EQ(lookup.Rows.size(), 2u);
    EXPECT_TRUE(lookup.Truncated);
    EXPECT_EQ(PreIndexedSource::SearchV2(db, same, Search).Rows.size(), 3u);
}

TEST(PreIndexedSearch, EscapedValuesMatchOnlyThemselves) {
    SearchFixture f;
    const auto db = IndexDatabase::OpenReadOnly(f.v2);
    const auto ids = [&](const PackageQuery& query, SearchSemantics mode) {
        std::vector<std::string> out;
        for (const auto& row : PreIndexedSource::SearchV2(db, query, mode).Rows) {
            out.push_back(row.Id);
        }
        return out;
    };
    PackageQuery byId;
    byId.Id = "Zq.Foo_Bar";
    EXPECT_EQ(ids(byId, Lookup), std::vector<std::string>{"Zq.Foo_Bar"});
    // Unescaped, the _ would stand for any one character and Zq.FooXBar would be returned as well.
    EXPECT_EQ(ids(byId, Search), std::vector<std::string>{"Zq.Foo_Bar"});
    byId.Id = "zq.foo_bar"; // ASCII case is still ignored
    EXPECT_EQ(ids(byId, Lookup), std::vector<std::string>{"Zq.Foo_Bar"});
    EXPECT_EQ(ids(QueryText("100%"), Search), std::vector<std::string>{"Zq.Percent"});
    // As a wildcard, % would let this match both Zq.FooXBar and Zq.Foo_Bar.
    EXPECT_TRUE(ids(QueryText("Foo%Bar"), Search).empty());
}

TEST(PreIndexedSearch, HashColumnAsBlobTextAndNull) {
    SearchFixture f;
    const auto db = IndexDatabase::OpenReadOnly(f.v2);
    PackageQuery query;
    query.Query = "Zq.";
    std::map<std::string, PreIndexedSource::V2MatchRow> rows;
    for (const auto& row : PreIndexedSource::SearchV2(db, query, Search).Rows) {
        rows[row.Id] = row;
    }
    EXPECT_EQ(rows["Zq.FooXBar"].PackageHash, "abcdef");
    EXPECT_EQ(rows["Zq.Foo_Bar"].PackageHash, "abcdef");
    EXPECT_EQ(rows["Zq.Tagged"].PackageHash, "");
    EXPECT_EQ(rows["Zq.Tagged"].Version, "") << "NULL latest_version";
    // Moniker keeps NULL apart from a value, whereas a NULL hash or version becomes an empty
    // string.
    EXPECT_EQ(rows["Zq.FooXBar"].Moniker, std::nullopt);
    EXPECT_EQ(rows["Zq.Foo_Bar"].Moniker, std::optional<std::string>("zqmon"));

    // The generated catalogue's own blob and text hashes read back as its lower-case digest.
    for (const auto& package : f.catalog.Packages()) {
        PackageQuery one;
        one.Id = package.Id;
        const auto found = PreIndexedSource::SearchV2(db, one, Lookup);
        ASSERT_EQ(found.Rows.size(), 1u) << package.Id;
        EXPECT_EQ(found.Rows[0].PackageHash, package.HashIsNull ? "" : package.HashHex) << package.Id;
        EXPECT_EQ(found.Rows[0].PackageRowId, package.RowId);
    }
}

TEST(PreIndexedSearch, MatchCriteriaExplainNonNameHits) {
    SearchFixture f;
    const auto db = IndexDatabase::OpenReadOnly(f.v2);
    // The return type is spelled out because the two return statements differ in type. ADD_FAILURE
    // does not leave the lambda, so a value must still follow it.
    const auto criteria = [&](const PackageQuery& query, const std::string& id) -> Text {
        for (const auto& row : PreIndexedSource::SearchV2(db, query, Search).Rows) {
            if (row.Id == id) {
                return row.MatchCriteria;
            }
        }
        ADD_FAILURE() << id << " not found";
        return std::nullopt;
    };
    // The shortest matching tag wins: vs over visual-studio and zzvsq.
    EXPECT_EQ(criteria(QueryText("vs"), "Zq.Tagged"), Text("Tag: vs"));
    EXPECT_EQ(criteria(QueryText("zqcmd"), "Zq.Percent"), Text("Command: zqcmd"));
    EXPECT_EQ(criteria(QueryText("zqmo"), "Zq.Foo_Bar"), Text("Moniker: zqmon"));
    EXPECT_EQ(criteria(QueryText("Foo_"), "Zq.Foo_Bar"), std::nullopt) << "the id explains itself";

    // Id alone selects the row, as BuildWhere ignores the tag beside it. The explanation still
    // repeats the tag from the query, although Zq.Tagged has no tag of that name.
    PackageQuery idAndTag;
    idAndTag.Id = "Zq.Tagged";
    idAndTag.Tag = "whatever";
    EXPECT_EQ(criteria(idAndTag, "Zq.Tagged"), Text("Tag: whatever"));
    PackageQuery byMoniker;
    byMoniker.Moniker = "zqmon";
    EXPECT_EQ(criteria(byMoniker, "Zq.Foo_Bar"), Text("Moniker: zqmon"));

    // Exact criteria compare whole values; a tag "vs" matches exactly, "v" nothing.
    EXPECT_EQ(PreIndexedSource::DetermineMatchCriteria(db, Schema::V2, QueryText("VS", true), Search, 9003, "Zq.Tagged",
                                                       "Tagged Zq", std::nullopt),
              Text("Tag: vs"));
    // Each of the three tags contains a v but none equals it. The call above passes VS and gets
    // vs: case is ignored and the stored spelling is reported.
    EXPECT_EQ(PreIndexedSource::DetermineMatchCriteria(db, Schema::V2, QueryText("v", true), Search, 9003, "Zq.Tagged",
                                                       "Tagged Zq", std::nullopt),
              std::nullopt);
    EXPECT_EQ(PreIndexedSource::DetermineMatchCriteria(db, Schema::V2, QueryText("vs"), Lookup, 9003, "Zq.Tagged",
                                                       "Tagged Zq", std::nullopt),
              std::nullopt)
        << "lookups need no explanation";
}

TEST(PreIndexedSearch, TheShortestTagIsCountedInUtf16Units) {
    SearchFixture f;
    struct Case {
        const char* label;
        std::vector<std::string> tags;
        std::string expected;
    };
    // In the first case vs12x has 5 bytes and 5 units, the other tag 6 bytes but 4 units. In the
    // second, vsabc has 5 of each against 6 bytes and 4 units. In the third, both have 4 bytes but
    // 4 and 3 units. Comparing UTF-8 bytes would pick the other tag twice and then tie.
    const Case cases[] = {
        {"two-byte letters count once", {"vs12x", "vs\u00e4\u00e4"}, "vs\u00e4\u00e4"},
        {"a letter beyond the BMP counts twice", {"vsabc", "vs\U0001F600"}, "vs\U0001F600"},
        {"equal in bytes, shorter in units", {"vsab", "vs\u00e4"}, "vs\u00e4"},
    };
    // Both counters start above the fixture's hand-made rowids and are raised before each use, so
    // the rows of the three cases do not collide.
    std::int64_t owner = 9100;
    std::int64_t tag = 9100;
    for (const auto& c : cases) {
        ++owner;
        std::string sql = "INSERT INTO packages(rowid, id, name, moniker, latest_version, hash) VALUES (" +
                          std::to_string(owner) + ", 'Zq.Units" + std::to_string(owner) +
                          "', 'Units', NULL, '1', NULL);";
        for (const auto& text : c.tags) {
            ++tag;
            sql += "INSERT INTO tags2(rowid, tag) VALUES (" + std::to_string(tag) + ", '" + text + "');" +
                   "INSERT INTO tags2_map(tag, package) VALUES (" + std::to_string(tag) + ", " + std::to_string(owner) +
                   ");";
        }
        ExecSql(f.v2, sql);
        const auto db = IndexDatabase::OpenReadOnly(f.v2);
        EXPECT_EQ(PreIndexedSource::DetermineMatchCriteria(db, Schema::V2, QueryText("vs"), Search, owner, "Zq.Units",
                                                           "Units", std::nullopt),
                  Text("Tag: " + c.expected))
            << c.label;
    }
}

TEST(PreIndexedSearch, TheLargestCountReadsEveryRowOfBothSchemas) {
    SearchFixture f;
    PackageQuery all;
    // The statement reads one row more than the limit, and this limit plus one does not fit in 32
    // bits. A sum made in that width would overflow.
    all.Count = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ(PreIndexedSource::MaxResults(all, Search), std::numeric_limits<std::int32_t>::max());
    const auto v2 = PreIndexedSource::SearchV2(IndexDatabase::OpenReadOnly(f.v2), all, Search);
    EXPECT_EQ(v2.Rows.size(), 67u);
    EXPECT_FALSE(v2.Truncated);
    const auto v1 = PreIndexedSource::SearchV1(IndexDatabase::OpenReadOnly(f.v1), all, Search);
    // Several manifest rows fold into one row per package, and the hand-made packages are not in
    // this file.
    EXPECT_EQ(v1.Rows.size(), f.catalog.Packages().size());
    EXPECT_FALSE(v1.Truncated);
}

TEST(PreIndexedSearch, SchemaOneKeepsTheLatestVersionPerPackage) {
    TempDir dir;
    const auto file = dir / "v1.db";
    Catalog::Generate({5, 10}).WriteSchema1(file);
    // Four manifests of one package. Versions 9.0, 10.0 and 2.5 use the existing channel 900; the
    // fourth repeats 10.0 but names channel 12345, which has no row in channels. A NULL moniker,
    // by contrast, does not keep a manifest out.
    ExecSql(file, "INSERT INTO ids(rowid, id) VALUES (900, 'Zq.Versions');"
                  "INSERT INTO names(rowid, name) VALUES (900, 'Zq Versions');"
                  "INSERT INTO versions(rowid, version) VALUES (900, '9.0'), (901, '10.0'), (902, '2.5');"
                  "INSERT INTO channels(rowid, channel) VALUES (900, 'beta');"
                  "INSERT INTO manifest(rowid, id, name, moniker, version, channel, pathpart, hash) VALUES "
                  "(9000, 900, 900, NULL, 900, 900, NULL, NULL),"
                  "(9001, 900, 900, NULL, 901, 900, NULL, NULL),"
                  "(9002, 900, 900, NULL, 902, 900, NULL, NULL),"
                  "(9003, 900, 900, NULL, 901, 12345, NULL, NULL);");
    const auto db = IndexDatabase::OpenReadOnly(file);
    PackageQuery query;
    query.Id = "Zq.Versions";
    const auto result = PreIndexedSource::SearchV1(db, query, Search);
    ASSERT_EQ(result.Rows.size(), 1u);
    // Versions are compared by number. Text order would pick 9.0, since 9 sorts after 1.
    EXPECT_EQ(result.Rows[0].Version, "10.0");
    EXPECT_EQ(result.Rows[0].ManifestRowId, 9001) << "the manifest without a channel row is not returned";
    EXPECT_EQ(result.Rows[0].Channel, "beta");
    EXPECT_EQ(result.Rows[0].PackageRowId, 900);
    EXPECT_FALSE(result.Truncated);

    // Lookup reads three manifest rows: limit + 1 rows came back, so the result is truncated even
    // though they fold into one package.
    const auto lookup = PreIndexedSource::SearchV1(db, query, Lookup);
    ASSERT_EQ(lookup.Rows.size(), 1u);
    EXPECT_TRUE(lookup.Truncated);
}

TEST(PreIndexedSearch, SchemaOneOverTheGeneratedCatalogue) {
    SearchFixture f;
    const auto db = IndexDatabase::OpenReadOnly(f.v1);
    for (const auto& package : f.catalog.Packages()) {
        PackageQuery one;
        one.Id = package.Id;
        one.Exact = true;
        const auto found = PreIndexedSource::SearchV1(db, one, Search);
        ASSERT_EQ(found.Rows.size(), 1u) << package.Id;
        EXPECT_EQ(found.Rows[0].Version, package.Versions.back()) << package.Id;
        EXPECT_EQ(found.Rows[0].Name, package.Name);
        if (!package.Tags.empty()) {
            PackageQuery byTag;
            byTag.Tag = package.Tags.front();
            // The limit counts manifest rows before they are folded into packages, so with the
            // default of 50 a widely shared tag could lose this package.
            byTag.Count = 100000;
            bool seen = false;
            for (const auto& row : PreIndexedSource::SearchV1(db, byTag, SearchSemantics::Search).Rows) {
                seen = seen || row.Id == package.Id;
                EXPECT_EQ(row.MatchCriteria, Text("Tag: " + package.Tags.front()));
            }
            EXPECT_TRUE(seen) << package.Id;
        }
    }
}

TEST(PreIndexedSearch, MissingTablesRaise) {
    TempDir dir;
    const auto file = dir / "empty.db";
    // A valid database without the index tables: opening it succeeds and the failure appears at
    // the search. A file that does not exist already fails on opening, with the same error type.
    ExecSql(file, "CREATE TABLE other(x)");
    const auto db = IndexDatabase::OpenReadOnly(file);
    EXPECT_THROW(PreIndexedSource::SearchV2(db, PackageQuery{}, Search), Lumapak::Core::InvalidDataError);
    EXPECT_THROW(IndexDatabase::OpenReadOnly(dir / "missing.db"), Lumapak::Core::InvalidDataError);
}

} // namespace
