// winget.exe's real output formats read through the table reader: localised headers, double-width
// rows, cut ids, "< x" and "Unknown" versions, empty cells, missing columns, message lines.

#include "Lumapak/PackageEngine/WinGet/WinGetTableLayout.h"

#include "WinGetTranscripts.h"

#include <gtest/gtest.h>

namespace {

using Lumapak::Core::Text::SplitOutputLines;
using Lumapak::PackageEngine::WinGet::WinGetTableLayout;
using WinGetTest::Lines;

// Runs recorded transcripts through the output splitter and ReadTables and compares each table
// found with a grid written out by hand. A parameter names a file and its tables in the order of
// the output. The test compares the number of tables first, then the header texts, the source
// column flag and the rows of each. The headers are cut at the starts of the finished layout, so a
// title with a blank, such as "Pin type", must come out as one column.
struct ExpectedTable {
    Lines Headers;
    // Follows the last header, not the presence of a source title: the pin list has its source in
    // the fourth of six columns and still expects true.
    bool HasSourceColumn;
    Lines Rows;
};

struct TranscriptCase {
    const char* File;
    // An empty list is an expectation too: the transcript must give no table.
    std::vector<ExpectedTable> Tables;
};

// The suite has no name generator, so its test names end in a number, and the file name printed
// here tells which transcript failed. GoogleTest finds the overload through the namespace of
// TranscriptCase.
void PrintTo(const TranscriptCase& c, std::ostream* out) { *out << c.File; }

// Adds nothing to the base; it only ties the suite to its parameter type.
class TranscriptTablesTest : public testing::TestWithParam<TranscriptCase> {};

TEST_P(TranscriptTablesTest, ReadAsTheirColumnsWithEveryMessageLineLeftOut) {
    const auto& c = GetParam();
    // The text still holds the spinner frames and lone carriage returns winget wrote, so it goes
    // through the production splitter and not a simple cut at line feeds.
    const auto tables = WinGetTableLayout::ReadTables(SplitOutputLines(WinGetTest::TranscriptText(c.File)));
    // The loop below indexes the expected tables by the number found, so a different count must
    // end the test here.
    ASSERT_EQ(tables.size(), c.Tables.size());
    for (std::size_t t = 0; t < tables.size(); ++t) {
        const auto& layout = *tables[t].Layout;
        Lines headers;
        for (std::size_t column = 0; column < layout.ColumnCount(); ++column) {
            // Each title runs up to the next column's start. The last column has no next start,
            // and reading one would go past the end of the list, so nullopt stands for the end of
            // the header.
            const auto next = column + 1 < layout.ColumnCount()
                                  ? std::optional<std::size_t>(layout.ColumnStarts()[column + 1])
                                  : std::nullopt;
            headers.push_back(layout.HeaderTextBetween(layout.ColumnStarts()[column], next));
        }
        // A transcript may hold several tables, as upgrade-en.txt does with two, so each check
        // names the table it belongs to.
        EXPECT_EQ(headers, c.Tables[t].Headers) << "table " << t;
        EXPECT_EQ(layout.HasSourceColumn(), c.Tables[t].HasSourceColumn) << "table " << t;
        EXPECT_EQ(WinGetTest::Cells(tables[t]), c.Tables[t].Rows) << "table " << t;
    }
}

// The three UTF-8 bytes of the ellipsis (U+2026) that ends a text winget has cut short. Being a
// std::string, it can be joined to the literals around it with "+".
const std::string Cut = "\xE2\x80\xA6";

// Cells are expected as winget printed them. "< 10.0.22000.832" keeps its sign and blank in one
// version cell, the German "Unbekannt" is not turned into "Unknown", and a cut id keeps its
// ellipsis. The flag is false for upgrade-no-source.txt, which ends in "Available", and for
// source-list-en.txt, which has only three columns, while "Quelle" as the fourth header gives
// true. To add a transcript, list its tables from top to bottom and write each cell, the empty
// ones included.
INSTANTIATE_TEST_SUITE_P(
    Transcripts, TranscriptTablesTest,
    testing::Values(
        TranscriptCase{
            "upgrade-en.txt",
            {{{"Name", "Id", "Version", "Available", "Source"},
              true,
              {"Signal|OpenWhisperSystems.Signal|5.27.1|5.29.0|winget",
               "Microsoft Edge WebView2 Runtime|Microsoft.EdgeWebView2Runtime|97.0.1072.62|97.0.1072.69|winget",
               "MEGAsync|Mega.MEGASync|Unknown|4.6.1.0|winget",
               "Windows Software Development Kit - Windows 10.0.1904" + Cut +
                   "|Microsoft.WindowsSDK|< 10.0.22000.832|10.0.22621.2|winget",
               "Microsoft Windows Desktop Runtime - 6.0.27 (x64)|Microsoft.WindowsAppRuntime.1.4|< "
               "1.4.3|1.4.3|winget"}},
             {{"Name", "Id", "Version", "Available", "Source"},
              true,
              {"Discord|Discord.Discord|1.0.9017|1.0.9034|winget"}}}},
        TranscriptCase{
            "list-en.txt",
            {{{"Name", "Id", "Version", "Available", "Source"},
              true,
              {"reSearch|84f93aee594a430d|2.2106.10.0||",
               "AppInstallerCaller|8b5526fe-0870-42b7-bde0-da8c4c7ea1aa_kw" + Cut + "|1.0.7.0||",
               "CodeFlow|CodeFlow_is1|Unknown||",
               "Dolby Access OEM|DolbyLaboratories.DolbyAccessOEM_rz1teb" + Cut + "|3.9.26.0||",
               "Git|Git.Git|2.31.0.0.1|2.33.0.2|winget", "Microsoft Edge|Microsoft.Edge|93.0.961.52||winget"}}}},
        TranscriptCase{"upgrade-no-source.txt",
                       {{{"Name", "Id", "Version", "Available"},
                         false,
                         {"Mozilla Firefox (x64 en-US)|Mozilla.Firefox|110.0.1|111.0",
                          "Windows Software Development Kit - Windows 10.0.1904" + Cut +
                              "|Microsoft.WindowsSDK|< 10.0.22000.832|10.0.22621.2",
                          "Microsoft .NET Core SDK - 2.1.200 (x64)|Microsoft.DotNet.SDK.3_1|< 3.1.419|3.1.426",
                          "UltraEdit|IDMComputerSolutions,Inc.UltraEdit|24.20.0.40|29.2.52"}}}},
        TranscriptCase{"search-de.txt",
                       {{{"Name", "ID", "Version", "Quelle"},
                         true,
                         {"WinDirStat|WinDirStat.WinDirStat|2.8.0|winget",
                          "WinDirStat (Beta)|WinDirStat.WinDirStat.Beta|2.8.1.2026-08-16|winget"}}}},
        TranscriptCase{"upgrade-de.txt",
                       {{{"Name", "ID", "Version", "Verfügbar", "Quelle"},
                         true,
                         {"Mozilla Firefox (x64 de)|Mozilla.Firefox|120.0|121.0.1|winget",
                          "Notepad++ (64-bit x64)|Notepad++.Notepad++|8.5.8|8.6|winget",
                          "Bürokratie Helfer|Example.Buerokratie|Unbekannt|2.0|winget"}}}},
        TranscriptCase{"upgrade-fr.txt",
                       {{{"Nom", "ID", "Version", "Disponible", "Source"},
                         true,
                         {"Microsoft ASP.NET Core - Shared Framework "
                          "(x64)|Microsoft.ASPNetCore.5-x64|3.1.19.21417|5.0.9.21365|winget",
                          "Éditeur de données|Exemple.Editeur|1.0|1.1|winget"}}}},
        TranscriptCase{"search-failure-en.txt",
                       {{{"Name", "Id", "Version", "Source"},
                         true,
                         {"PowerShell|Microsoft.PowerShell|7.3.5.0|winget",
                          "PowerShell Preview|Microsoft.PowerShell.Preview|7.4.0.4|winget"}}}},
        TranscriptCase{
            "upgrade-zh.txt",
            {{{"名称", "ID", "版本", "可用", "源"},
              true,
              {"微信|Tencent.WeChat|3.9.8.15|3.9.8.25|winget", "网易云音乐|NetEase.CloudMusic|2.10.10|2.10.11|winget",
               "搜狗输入法 正式版|Sogou.SogouInput|13.8|14.0|winget",
               "7-Zip 23.01 (x64)|7zip.7zip|23.01|24.05|winget"}}}},
        TranscriptCase{"upgrade-ko.txt",
                       {{{"이름", "장치 ID", "버전", "사용 가능", "원본"},
                         true,
                         {"카카오톡|Kakao.KakaoTalk|3.9.0.3395|4.0.0.3456|winget",
                          "네이버 웨일|Naver.Whale|3.23.214.10|3.24.223.18|winget",
                          "반디집|Bandisoft.Bandizip|7.32|7.33|winget", "Git|Git.Git|2.43.0|2.44.0|winget"}}}},
        TranscriptCase{
            "pin-list-en.txt",
            {{{"Name", "Id", "Version", "Source", "Pin type", "Pinned version"},
              true,
              {"PowerToys|Microsoft.PowerToys|0.75.1|winget|Pinning|",
               "Visual Studio Community 2022|Microsoft.VisualStudio.2022.Communi" + Cut + "|17.8.3|winget|Blocking|",
               "Node.js|OpenJS.NodeJS|20.10.0|winget|Gating|20.10.*",
               "Steam|Valve.Steam|2.10.91.91|winget|Pinning|"}}}},
        TranscriptCase{"source-list-en.txt",
                       {{{"Name", "Argument", "Explicit"},
                         false,
                         {"msstore|https://storeedgefd.dsx.mp.microsoft.com/v9.0|false",
                          "winget|https://cdn.winget.microsoft.com/cache|false"}}}},
        // Two header columns make no table, so the rows are not read as one either.
        TranscriptCase{"source-list-two-columns.txt", {}}));

} // namespace
