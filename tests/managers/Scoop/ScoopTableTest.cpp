// Scoop's PowerShell tables: colour codes removed, column starts from the underline row, cells cut
// by display column (so rows with wide CJK names line up as PowerShell padded them), and the rows
// of a whole output found past its warnings and header.

#include "Lumapak/PackageEngine/Scoop/ScoopTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lumapak::PackageEngine::Scoop::ColumnStarts;
using Lumapak::PackageEngine::Scoop::ScoopTable;
using Lumapak::PackageEngine::Scoop::ScoopTableReader;
using Row = std::vector<std::string>;

struct StripCase {
    const char* Line;
    const char* Expected;
};

TEST(ScoopTableTest, StripRemovesOnlyColourAndStyleCodes) {
    for (const auto& c : std::vector<StripCase>{
             {"7zip 23.01 main", "7zip 23.01 main"},
             {"\x1b[32m7zip\x1b[0m 23.01", "7zip 23.01"},
             {"\x1b[1;33mWARN\x1b[m  bucket", "WARN  bucket"},
             {"\x1b[2Kline", "\x1b[2Kline"}, // not a colour code: kept
             {"tail\x1b[", "tail\x1b["}, // cut off: kept
             {"\x1b[31", "\x1b[31"},
             {"\x1b\x1b[0mx", "\x1bx"},
         }) {
        EXPECT_EQ(ScoopTable::StripAnsiSequences(c.Line), c.Expected) << c.Expected;
    }
}

TEST(ScoopTableTest, ColumnStartsAreTheFirstDashOfEveryRun) {
    EXPECT_EQ(ScoopTable::ReadColumnStarts("---- -------"), (ColumnStarts{0, 5}));
    EXPECT_EQ(ScoopTable::ReadColumnStarts("  ----   ---  -"), (ColumnStarts{2, 9, 14}));
    EXPECT_EQ(ScoopTable::ReadColumnStarts("-- --"), std::nullopt); // no "---"
    EXPECT_EQ(ScoopTable::ReadColumnStarts("Name Version"), std::nullopt);
}

TEST(ScoopTableTest, ColumnsAreCutByDisplayColumnSoWideNamesKeepTheirRowAligned) {
    const ColumnStarts starts{0, 12, 20};
    // PowerShell pads "网易云音乐" (ten cells) with two blanks to reach column 12.
    const std::string wide = "网易云音乐  2.10.10 extras";
    EXPECT_EQ(ScoopTable::ReadColumn(wide, starts, 0), "网易云音乐");
    EXPECT_EQ(ScoopTable::ReadColumn(wide, starts, 1), "2.10.10");
    EXPECT_EQ(ScoopTable::ReadColumn(wide, starts, 2), "extras");
    const std::string narrow = "7zip        23.01   main";
    EXPECT_EQ(ScoopTable::ReadColumn(narrow, starts, 1), "23.01");
    EXPECT_EQ(ScoopTable::ReadColumn(narrow, starts, 2), "main");
    // A row shorter than a column's start has no text there nor in any later column.
    EXPECT_EQ(ScoopTable::ReadColumn("git         2.44", starts, 1), "2.44");
    EXPECT_EQ(ScoopTable::ReadColumn("git         2.44", starts, 2), "");
    EXPECT_EQ(ScoopTable::ReadColumn("git", starts, 1), "");
    EXPECT_EQ(ScoopTable::ReadColumn("git", starts, 3), ""); // no such column
}

// "scoop list" piped through Format-Table and Out-String -Width 4096, in the form of Scoop's
// documented list output (synthesised: names, versions and the colouring of the held row are ours).
const std::vector<std::string> ListOutput{
    "\x1b[33mWARN  Scoop was updated 30 days ago, run 'scoop update'\x1b[0m",
    "Installed apps:",
    "",
    "Name        Version   Source  Updated             Info",
    "----        -------   ------  -------             ----",
    "7zip        23.01     main    2024-01-02 10:11:12",
    "\x1b[36m网易云音乐  2.10.10   extras  2024-02-03 04:05:06 Held package\x1b[0m",
    "ｗｉｄｅ    1.0       main    2024-03-04 05:06:07 Global install",
    "   ",
    "",
};

TEST(ScoopTableTest, ReaderFindsTheRowsPastWarningsAndTheHeader) {
    const auto rows = ScoopTableReader::ReadRows(ListOutput, 3);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (Row{"7zip", "23.01", "main", "2024-01-02 10:11:12", ""}));
    EXPECT_EQ(rows[1], (Row{"网易云音乐", "2.10.10", "extras", "2024-02-03 04:05:06", "Held package"}));
    EXPECT_EQ(rows[2], (Row{"ｗｉｄｅ", "1.0", "main", "2024-03-04 05:06:07", "Global install"}));
}

TEST(ScoopTableTest, ReaderGivesNoRowsWithoutEnoughColumnsOrWithoutAnUnderline) {
    EXPECT_TRUE(ScoopTableReader::ReadRows(ListOutput, 6).empty());
    const std::vector<std::string> noUnderline{"Name Version Source", "7zip 23.01 main"};
    EXPECT_TRUE(ScoopTableReader::ReadRows(noUnderline, 1).empty());
    ScoopTableReader reader(2);
    EXPECT_EQ(reader.Add("\x1b[32m---- -------\x1b[0m"), std::nullopt); // the underline is no row
    EXPECT_EQ(reader.Starts(), (ColumnStarts{0, 5}));
    EXPECT_EQ(reader.Add("git  2.44"), (Row{"git", "2.44"}));
}

struct LinesCase {
    const char* Name;
    std::string Output;
    std::vector<std::string> Expected;
};

TEST(ScoopTableTest, OutputSplitsIntoLinesAsAStreamReaderReadsThem) {
    for (const auto& c : std::vector<LinesCase>{
             {"line feeds", "a\nb\n", {"a", "b"}},
             {"CR LF", "a\r\nb\r\n", {"a", "b"}},
             {"a lone CR", "a\rb", {"a", "b"}},
             {"blank lines kept", "a\n\n\nb", {"a", "", "", "b"}},
             {"no final end", "a\nb", {"a", "b"}},
             {"empty", "", {}},
             {"only an end", "\r\n", {""}},
         }) {
        EXPECT_EQ(ScoopTable::SplitLines(c.Output), c.Expected) << c.Name;
    }
}

} // namespace
