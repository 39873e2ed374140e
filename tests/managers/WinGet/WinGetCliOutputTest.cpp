// The lines of winget.exe's output beside its tables: failure lines, the pins notice, the
// version list and the JSON lines of "source export".

#include "Lumapak/PackageEngine/WinGet/WinGetCliOutput.h"

#include "WinGetTranscripts.h"

#include <gtest/gtest.h>

namespace {

using Lumapak::Core::Text::SplitOutputLines;
using Lumapak::PackageEngine::WinGet::WinGetCliOutput;
using WinGetTest::Lines;

TEST(WinGetCliOutputTest, ListingFailureLinesAreTheThreeSourceFailures) {
    // The samples vary letter case, leading blanks and the text after the phrase, and each still
    // counts: the match is on how the trimmed line begins, ignoring case.
    for (const auto* line : {"Failed when searching source: winget", "  failed when opening source(s); try again",
                             "FAILED IN ATTEMPTING TO UPDATE THE SOURCE: msstore"}) {
        EXPECT_TRUE(WinGetCliOutput::IsListingFailureLine(line)) << line;
    }
    // The last sample holds a known phrase in mid-line and is refused, so the phrase has to open
    // the line.
    for (const auto* line : {"", "Source update failed", "An error: Failed when searching source"}) {
        EXPECT_FALSE(WinGetCliOutput::IsListingFailureLine(line)) << line;
    }
    const auto output = SplitOutputLines(WinGetTest::TranscriptText("search-failure-en.txt"));
    EXPECT_EQ(WinGetCliOutput::FirstListingFailureLine(output, ""),
              "Failed in attempting to update the source: winget");
    // With no failure among the output lines, the second argument is searched. It is raw text that
    // gets split first, so the result carries no line break.
    const Lines clean{"Name Id Version", "---------------"};
    EXPECT_EQ(WinGetCliOutput::FirstListingFailureLine(clean, "warning\nFailed when opening source: corp\n"),
              "Failed when opening source: corp");
    EXPECT_EQ(WinGetCliOutput::FirstListingFailureLine(clean, "warning"), std::nullopt);
}

TEST(WinGetCliOutputTest, PinsNoticeIsTheOneLineThatSaysSomePackagesHavePins) {
    Lines notices;
    for (const auto& line : SplitOutputLines(WinGetTest::TranscriptText("upgrade-en.txt"))) {
        if (WinGetCliOutput::IsPinsNotice(line)) {
            notices.push_back(line.substr(0, 30));
        }
    }
    // Comparing the whole list also proves that no second line of the transcript matches.
    EXPECT_EQ(notices, Lines{"2 package(s) have pins that pr"});
    EXPECT_FALSE(WinGetCliOutput::IsPinsNotice("2 packages HAVE PINS"));
}

TEST(WinGetCliOutputTest, VersionListIsEveryTrimmedLineAfterTheSeparator) {
    // The closing empty string shows that a blank line after the separator stays in the list, so
    // callers have to expect empty entries.
    EXPECT_EQ(WinGetCliOutput::ParseVersionList(SplitOutputLines(WinGetTest::TranscriptText("show-versions-en.txt"))),
              (Lines{"2.44.0", "2.43.0", "2.42.0.2", ""}));
    // Without a separator line nothing counts as a version, and the result is an empty list rather
    // than an error.
    EXPECT_EQ(WinGetCliOutput::ParseVersionList(Lines{"Found Git [Git.Git]", "No versions"}), Lines{});
}

TEST(WinGetCliOutputTest, PinListLinesLoseTheirCarriageReturns) {
    // Both trailing carriage returns go, while a leading one stays.
    EXPECT_EQ(WinGetCliOutput::CleanPinListLine("Name Id\r\r"), "Name Id");
    EXPECT_EQ(WinGetCliOutput::CleanPinListLine("\rName"), "\rName");
}

TEST(WinGetCliOutputTest, ExportedSourcesAreTheLinesWithATextName) {
    EXPECT_EQ(
        WinGetCliOutput::ParseExportedSourceNames(SplitOutputLines(WinGetTest::TranscriptText("source-export.txt"))),
        (Lines{"winget", "msstore", "corp-source"}));
    // Parsing is strict: a trailing comma, a comment, a byte that is not UTF-8 or text after the
    // object rejects the line, as does a key in other case or a name that is not a string.
    for (const auto* line : {"", "not json", "{\"Name\":\"a\",}", "{\"Name\":\"a\" /* c */}", "{\"Name\":\"\xFF\"}",
                             "{\"Name\":\"a\"} trailing", "{\"NAME\":\"a\"}", "{\"Name\":[\"a\"]}"}) {
        EXPECT_EQ(WinGetCliOutput::ExportedSourceName(line), std::nullopt) << line;
    }
    // For a duplicate key the last value wins.
    EXPECT_EQ(WinGetCliOutput::ExportedSourceName("{\"Name\":\"a\",\"Name\":\"b\"}"), "b");
    // The outer object counts as a level too: 63 arrays make a depth of 64, which is accepted, and
    // 64 arrays make 65, which is refused.
    const auto nested = [](int depth) {
        return "{\"Name\":\"deep\",\"Data\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    EXPECT_EQ(WinGetCliOutput::ExportedSourceName(nested(63)), "deep");
    EXPECT_EQ(WinGetCliOutput::ExportedSourceName(nested(64)), std::nullopt);
    EXPECT_EQ(WinGetCliOutput::ExportedSourceName(" {\"Name\" : \"\\u00e9t\\u00e9\"} "), "\xC3\xA9t\xC3\xA9");
}

} // namespace
