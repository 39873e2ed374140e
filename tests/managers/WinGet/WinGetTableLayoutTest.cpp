// Column starts, cells and the merging of continuation columns, over the small tables that show
// each rule.

#include "Lumapak/PackageEngine/WinGet/WinGetTableLayout.h"
#include "Lumapak/Core/Text/DisplayWidth.h"
#include "Lumapak/Core/Text/Strings.h"

#include "WinGetTranscripts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

namespace {

using Lumapak::PackageEngine::WinGet::WinGetTable;
using Lumapak::PackageEngine::WinGet::WinGetTableLayout;
using Lumapak::PackageEngine::WinGet::WinGetTableReader;
using WinGetTest::Lines;
using Starts = std::vector<std::size_t>;

// Pins down how winget's text output becomes tables, from one line up to a whole listing. Parse
// turns a header and its separator into a layout of column starts, GetCell cuts a row by those
// starts, and MergeContinuationColumns drops starts that only continue a name or a cell.
// WinGetTableReader takes the lines one by one: Add hands back a table when a line ends it, and
// Finish hands back the one still open at the end of the output. ReadTables gives all tables of a
// list of lines. Positions are display columns, not bytes, so a wide character counts two.
TEST(WinGetTableLayoutTest, SeparatorIsOnlyDashesAndBlanksWithMoreThanTwoDashes) {
    EXPECT_TRUE(WinGetTableLayout::IsSeparatorLine("---"));
    EXPECT_TRUE(WinGetTableLayout::IsSeparatorLine("- - -  "));
    EXPECT_FALSE(WinGetTableLayout::IsSeparatorLine("--"));
    EXPECT_FALSE(WinGetTableLayout::IsSeparatorLine(""));
    EXPECT_FALSE(WinGetTableLayout::IsSeparatorLine("-----\r"));
    EXPECT_FALSE(WinGetTableLayout::IsSeparatorLine("--- x"));
}

struct ParseCase {
    const char* Name;
    const char* Header;
    // nullopt means that Parse gives no layout at all.
    std::optional<Starts> Expected;
};

// For the Chinese header, the first word fills columns 0 to 3 and a blank follows, so "ID" starts
// at 5. The next word starts at 8 and fills four columns, which puts the last two starts at 13 and
// 18.
TEST(WinGetTableLayoutTest, ParseStartsAColumnAtEveryWordAfterABlankOrTheLineStart) {
    for (const auto& c : std::vector<ParseCase>{
             {"english", "Name   Id     Version Available Source", Starts{0, 7, 14, 22, 32}},
             {"leading blanks", "  Name Id Version", Starts{2, 7, 10}},
             {"wide words count two columns", "名称 ID 版本 可用 源", Starts{0, 5, 8, 13, 18}},
             {"blanks inside names are starts too", "이름 장치 ID 버전", Starts{0, 5, 10, 13}},
             {"two columns make no layout", "Name   Argument", std::nullopt},
             {"empty header", "", std::nullopt},
         }) {
        // The separator ends in three blanks that do not count: the width is that of the 38
        // dashes.
        const auto layout = WinGetTableLayout::Parse(c.Header, "--------------------------------------   ");
        // A mismatch ends the test here, so below this line a layout means that Expected has a
        // value to dereference.
        ASSERT_EQ(layout != nullptr, c.Expected.has_value()) << c.Name;
        if (layout) {
            EXPECT_EQ(layout->ColumnStarts(), *c.Expected) << c.Name;
            EXPECT_EQ(layout->Width(), 38u) << c.Name;
        }
    }
}

// The separator is sized by the header's bytes, which are at least as many as its display columns
// in these tests, plus 20 for rows longer than the header. EXPECT_NE is used because ASSERT_NE
// works only in functions that return void.
std::shared_ptr<const WinGetTableLayout> LayoutOf(std::string header) {
    auto layout = WinGetTableLayout::Parse(header, std::string(header.size() + 20, '-'));
    EXPECT_NE(layout, nullptr);
    return layout;
}

TEST(WinGetTableLayoutTest, CellsFollowTheColumnStartsAndAnOverflowingWordStartsTheNextCell) {
    const auto layout = LayoutOf("Name      Id        Version");
    struct CellCase {
        const char* Row;
        Lines Cells;
    };
    // The header puts Id at column 10 and Version at 20. In the second row "LongerName" runs from
    // column 2 to 11 and crosses 10, so the first cell ends before the word and the second begins
    // at 2. Cells a short row never reaches are the empty text.
    for (const auto& c : std::vector<CellCase>{
             {"Git       Git.Git   2.44.0", {"Git", "Git.Git", "2.44.0"}},
             // "LongerName" reaches the Id column with no blank: the word belongs to the Id cell.
             {"A LongerName x      1.0", {"A", "LongerName x", "1.0"}},
             {"Short", {"Short", "", ""}},
             {"", {"", "", ""}},
         }) {
        Lines cells;
        for (std::size_t column = 0; column < 3; ++column) {
            cells.push_back(layout->GetCell(c.Row, column, column + 1));
        }
        EXPECT_EQ(cells, c.Cells) << c.Row;
    }
    // A span over several columns keeps the blanks between them. A first column past the last one
    // gives the empty text, not an error.
    EXPECT_EQ(layout->GetCell("Git       Git.Git   2.44.0", 1, 3), "Git.Git   2.44.0");
    EXPECT_EQ(layout->GetCell("Git       Git.Git   2.44.0", 3, 4), "");
}

// The five wide characters fill columns 0 to 9 and a blank column 10, so the id starts at 11, just
// below "Id" in the header, although the name takes 15 bytes.
TEST(WinGetTableLayoutTest, RowsAlignByDisplayWidthSoWideNamesLineUpWithTheHeader) {
    const auto layout = LayoutOf("Name       Id        Version");
    const std::string row = "网易云音乐 NetEase.X 2.10.10";
    EXPECT_EQ(layout->GetCell(row, 0, 1), "网易云音乐");
    EXPECT_EQ(layout->GetCell(row, 1, 2), "NetEase.X");
    EXPECT_EQ(layout->GetCell(row, 2, 3), "2.10.10");
    // Column 11 lies at byte 16: five characters of three bytes each and one blank. Cutting at
    // byte 11 would split a character.
    EXPECT_EQ(Lumapak::Core::Text::ByteIndexOfDisplayColumn(row, 11), std::string("网易云音乐 ").size());
    EXPECT_FALSE(WinGetTableLayout::Straddles(row, 11));
    EXPECT_TRUE(WinGetTableLayout::StartsACell(row, 11));
    // Column 4 begins the third character of the name. No blank stands before it, so the word runs
    // across the column.
    EXPECT_TRUE(WinGetTableLayout::Straddles(row, 4));
}

// The starts are 0, 5 and 8 and the separator is 15 wide. "Git  G  1.0" has text at 8 and is 11
// wide, so it reaches column 2; the row ending in "1.0.0.0.0" is 17 wide and does not count.
// Column 3 does not exist, which gives false.
TEST(WinGetTableLayoutTest, RowReachesAColumnOnlyWithinTheSeparatorsWidth) {
    const auto layout = WinGetTableLayout::Parse("Name Id Version", "---------------");
    ASSERT_NE(layout, nullptr);
    EXPECT_TRUE(layout->IsRowReaching("Git  G  1.0", 2));
    EXPECT_FALSE(layout->IsRowReaching("Git  G", 2));
    EXPECT_FALSE(layout->IsRowReaching("Git  G  1.0.0.0.0", 2)); // wider than the separator
    EXPECT_FALSE(layout->IsRowReaching("Git  G  1.0", 3));
}

struct MergeCase {
    const char* Name;
    const char* Header;
    Lines Rows;
    Starts Expected;
};

// In the Korean header words start at 0, 7, 12, 20, 27, 32 and 37, and merging drops 12 and 32. In
// the pin list "type" starts at 23, which "Pinning" (19 to 25) and "Gating" (19 to 24) both cross,
// and "version" starts at 35, beyond the end of each row. In the last case "name" crosses the
// start at 8, yet it stays.
TEST(WinGetTableLayoutTest, MergeDropsStartsThatContinueAHeaderNameOrACellWithBlanks) {
    for (const auto& c : std::vector<MergeCase>{
             // "장치 ID" and "사용 가능" are single names, whatever the rows hold.
             {"korean header names",
              "이름   장치 ID      버전   사용 가능 원본",
              {"카카오 Kakao.Talk   3.9    4.0       winget"},
              {0, 7, 20, 27, 37}},
             // The start below "type" is crossed by every pin type, and "version" is reached by none.
             {"pin list header words",
              "Name  Id    Source Pin type Pinned version",
              {"Alpha A.A   winget Pinning", "Beta  B.B   winget Gating   1.*"},
              {0, 6, 12, 19, 28}},
             {"no rows keep every start", "Name Id Version Available Source", {}, {0, 5, 8, 16, 26}},
             // Three columns stay, so nothing merges.
             {"three columns", "Name Id Version", {"Long name X 1"}, {0, 5, 8}},
         }) {
        const auto layout = LayoutOf(c.Header);
        const auto merged = WinGetTableLayout::MergeContinuationColumns(layout, c.Rows);
        EXPECT_EQ(merged->ColumnStarts(), c.Expected) << c.Name;
        // Merging changes the starts only. The header text stays whole, so a merged column's title
        // can still be cut from it.
        EXPECT_EQ(merged->Header(), layout->Header()) << c.Name;
        EXPECT_EQ(merged->Width(), layout->Width()) << c.Name;
    }
}

TEST(WinGetTableLayoutTest, MergeGivesTheSameLayoutBackWhenNothingIsDropped) {
    const auto layout = LayoutOf("Name   Id     Version Available Source");
    const Lines rows{"Git    G.G    1.0     2.0       winget"};
    // This compares the pointers, so the same object must come back, not an equal copy.
    EXPECT_EQ(WinGetTableLayout::MergeContinuationColumns(layout, rows), layout);
}

// The answer comes from the number of columns and the last header. With more than three columns, a
// last header that is not a word for "available" or "match" counts as the source, whatever its
// language; three columns have none. Letter case does not matter, as "AVAILABLE" shows.
TEST(WinGetTableLayoutTest, SourceColumnFollowsTheLastHeadersKind) {
    EXPECT_TRUE(LayoutOf("Name Id Version Available Source")->HasSourceColumn());
    EXPECT_FALSE(LayoutOf("Name Id Version Match")->HasSourceColumn());
    EXPECT_FALSE(LayoutOf("Name Id Version Übereinstimmung")->HasSourceColumn());
    EXPECT_TRUE(LayoutOf("Name Id Version Quelle")->HasSourceColumn());
    EXPECT_FALSE(LayoutOf("Name Id Version")->HasSourceColumn());
    EXPECT_TRUE(LayoutOf("Name Id Version AVAILABLE")->LastHeaderIsAvailableOrMatch());
}

// Rows sits behind a pointer, and comparing the pointers would compare addresses. The copy lets
// the tests compare the text.
Lines RowsOf(const WinGetTable& table) { return *table.Rows; }

TEST(WinGetTableReaderTest, BlankLineOrTheEndOfOutputEndsATable) {
    const Lines table{"Name  Id   Version", "------------------", "Alpha A.A  1.0", "Beta  B.B  2.0", "Gamma G.G  3.0"};
    // A line of blanks ends the table just as an empty one does, and it must not appear as a row.
    auto withBlank = table;
    withBlank.push_back("   ");
    for (const auto& lines : {table, withBlank}) {
        const auto tables = WinGetTableLayout::ReadTables(lines);
        ASSERT_EQ(tables.size(), 1u);
        EXPECT_EQ(RowsOf(tables[0]), (Lines{"Alpha A.A  1.0", "Beta  B.B  2.0", "Gamma G.G  3.0"}));
    }
}

// The starts are 0, 6 and 11 and the width is 18. "Alpha A.A" ends at column 9, short of 11, and
// the Beta row is 22 wide. A line left out does not end the table, so Gamma is still read after
// three of them.
TEST(WinGetTableReaderTest, LinesThatAreNoRowsAreLeftOut) {
    const auto tables = WinGetTableLayout::ReadTables(Lines{
        "Name  Id   Version",
        "------------------",
        "  ██████████ 1 MB", // a progress bar across the start of the Id column
        "Alpha A.A", // nothing in the third column
        "Beta  B.B  2.0.0.0.0.0", // wider than the separator
        "Gamma G.G  3.0",
    });
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(RowsOf(tables[0]), Lines{"Gamma G.G  3.0"});
}

TEST(WinGetTableReaderTest, EachTableGetsItsOwnLayoutAndShortHeadersOpenNone) {
    const auto tables = WinGetTableLayout::ReadTables(Lines{
        "------", // a separator first: its header is the empty text
        "ignored row line here",
        "Name  Id   Version",
        "------------------",
        "Alpha A.A  1.0",
        "",
        "2 packages have pins.",
        "Name Argument", // two columns: no table, its rows ignored
        "-------------",
        "winget https://x",
        "",
        "N   Identifier  V",
        "-----------------",
        "B   Beta.Beta   2",
    });
    // Four separators give two tables, since the empty header and the two-column header open none.
    // Each layout comes from its own header: Id starts at 6 in the first table and Identifier at 4
    // in the second.
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(RowsOf(tables[0]), Lines{"Alpha A.A  1.0"});
    EXPECT_EQ(tables[0].Layout->ColumnStarts(), (Starts{0, 6, 11}));
    EXPECT_EQ(RowsOf(tables[1]), Lines{"B   Beta.Beta   2"});
    EXPECT_EQ(tables[1].Layout->ColumnStarts(), (Starts{0, 4, 16}));
}

TEST(WinGetTableReaderTest, SeparatorAfterRowsEndsTheTableAndTakesTheLineBeforeAsItsHeader) {
    WinGetTableReader reader;
    EXPECT_FALSE(reader.Add("Name  Id   Version"));
    EXPECT_FALSE(reader.Add("------------------"));
    EXPECT_FALSE(reader.Add("Alpha A.A  1.0"));
    EXPECT_FALSE(reader.Add("Nom   ID   Version"));
    // Only the separator shows that the line before it was a header, so only now can Add hand back
    // the first table.
    const auto first = reader.Add("------------------");
    ASSERT_TRUE(first);
    // The new header was taken as a row of the table it ended.
    EXPECT_EQ(RowsOf(*first), (Lines{"Alpha A.A  1.0", "Nom   ID   Version"}));
    EXPECT_FALSE(reader.Add("Beta  B.B  2.0"));
    const auto second = reader.Finish();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Layout->Header(), "Nom   ID   Version");
    EXPECT_EQ(RowsOf(*second), Lines{"Beta  B.B  2.0"});
    // Finish gives the open table away, so a second call has nothing left to return.
    EXPECT_FALSE(reader.Finish());
}

// Each row's walk views the table's own copy of it, also when the lines the reader was given are
// gone and the stored rows moved while the table grew (short rows move their bytes with them).
TEST(WinGetTableReaderTest, EachRowsColumnsViewTheStoredRow) {
    WinGetTableReader reader;
    reader.Add("Name Id Version");
    reader.Add("---------------");
    // Forty rows make the row storage grow several times. The short and the longer text alternate
    // so that rows kept inside the string object and rows kept on the heap can both be moved.
    for (int i = 0; i < 40; ++i) {
        std::string line = i % 2 == 0 ? "a    b  c" : "网易 B.…  2.0";
        reader.Add(line);
        // Overwriting the line exposes any view that still points into the caller's text: it would
        // read "#" signs.
        line.assign(line.size(), '#');
    }
    const auto table = reader.Finish();
    ASSERT_TRUE(table);
    ASSERT_EQ(table->Rows->size(), 40u);
    ASSERT_EQ(table->Columns->size(), 40u);
    for (std::size_t i = 0; i < table->Rows->size(); ++i) {
        const auto& row = (*table->Rows)[i];
        const auto& columns = (*table->Columns)[i];
        // Equal addresses are asked for, since equal text alone could also come from a second
        // copy.
        EXPECT_EQ(columns.Text().data(), row.data()) << i;
        EXPECT_EQ(columns.Text(), row) << i;
        EXPECT_EQ(table->Layout->GetCell(columns, 1, 2), table->Layout->GetCell(row, 1, 2)) << i;
    }
}

TEST(WinGetTableReaderTest, TablesAreEqualOnlyForTheSameLayoutAndRows) {
    const auto tables = WinGetTableLayout::ReadTables(Lines{"Name Id Version", "---------------", "A    B  C"});
    ASSERT_EQ(tables.size(), 1u);
    const auto copy = tables[0];
    EXPECT_EQ(copy, tables[0]);
    // Same layout, same columns and equal text, but a new row list: the tables differ, so rows are
    // compared by identity and not by content.
    const WinGetTable other{tables[0].Layout, std::make_shared<const Lines>(*tables[0].Rows), tables[0].Columns};
    EXPECT_NE(other, tables[0]);
    // rfind with position 0 can match only at the beginning, so this checks how the text starts.
    EXPECT_EQ(tables[0].ToString().rfind("WinGetTable { Layout = WinGetTableLayout { Header = Name Id Version", 0), 0u);
}

} // namespace
