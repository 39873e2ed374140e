// Display widths by grapheme cluster, the byte index of a display column, and the full-width
// ranges against Debian's Unicode data.

#include "Lumapak/Core/Text/DisplayWidth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace Lumapak::Core::Text;

struct WidthCase {
    const char* Text;
    std::size_t Width;
};

TEST(DisplayWidthTest, CountsTwoColumnsPerClusterThatBeginsFullWidth) {
    for (const auto& c : std::vector<WidthCase>{
             {"", 0},
             {"Git.Git", 7},
             {"微信", 4}, // CJK ideographs
             {"장치 ID", 7}, // Hangul syllables and a blank
             {"ｗｉｄｅ", 8}, // fullwidth forms
             {"Visual Studio Communi\u2026", 22}, // the ellipsis of a cut cell is narrow
             {"e\u0301", 1}, // a combining accent joins its letter
             {"\u304B\u3099", 2}, // a wide letter with a combining mark: one wide cluster
             {"\U0001F468\u200D\U0001F469", 2}, // an emoji sequence joined by ZWJ is one cluster
             {"\U0001F600x", 3}, // an emoji outside the BMP
             {"\u00E9t\u00E9", 3}, // Latin-1 letters stay narrow
             {"\xFF\xFE", 2}, // broken bytes are narrow replacement characters
             {"\u1100\u1161", 2}, // a leading and a vowel jamo make one wide syllable
             {"\r\n\uD55C", 3}, // CR LF is one cluster
             {"\uFFFD", 1}, // a real replacement character
         }) {
        EXPECT_EQ(DisplayWidth(c.Text), c.Width) << c.Text;
    }
}

// The wide and fullwidth code points of Debian's EastAsianWidth.txt (Unicode 15), or none when the
// unicode-data package is missing.
std::optional<std::set<char32_t>> DebianWideCodePoints(std::set<char32_t>& listed) {
    std::ifstream file("/usr/share/unicode/EastAsianWidth.txt");
    if (!file) {
        return std::nullopt;
    }
    std::set<char32_t> wide;
    const std::regex entry(R"(^([0-9A-F]+)(?:\.\.([0-9A-F]+))?\s*;\s*(\w+))");
    for (std::string line; std::getline(file, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, entry)) {
            continue;
        }
        const auto first = static_cast<char32_t>(std::stoul(match[1], nullptr, 16));
        const auto last = match[2].matched ? static_cast<char32_t>(std::stoul(match[2], nullptr, 16)) : first;
        for (auto code = first; code <= last; ++code) {
            listed.insert(code);
            if (match[3] == "W" || match[3] == "F") {
                wide.insert(code);
            }
        }
    }
    return wide;
}

TEST(DisplayWidthTest, FullWidthRangesAgreeWithDebiansUnicodeData) {
    std::set<char32_t> listed;
    const auto wide = DebianWideCodePoints(listed);
    if (!wide) {
        GTEST_SKIP() << "Debian's unicode-data is not installed";
    }
    for (const auto code : *wide) {
        ASSERT_TRUE(IsFullWidth(code)) << std::hex << static_cast<std::uint32_t>(code);
    }
    // Unicode 16 made these wide (Yijing and Tai Xuan Jing symbols, Yijing hexagrams); every
    // other full-width code point that Unicode 15 does not call wide is unassigned there.
    const std::vector<std::pair<char32_t, char32_t>> widenedSince15{
        {0x2630, 0x2637}, {0x268A, 0x268F}, {0x4DC0, 0x4DFF}, {0x1D300, 0x1D356}, {0x1D360, 0x1D376}};
    for (char32_t code = 0; code <= 0x10FFFF; ++code) {
        if (!IsFullWidth(code) || wide->contains(code)) {
            continue;
        }
        const bool widened = std::any_of(widenedSince15.begin(), widenedSince15.end(), [&](const auto& range) {
            return code >= range.first && code <= range.second;
        });
        ASSERT_TRUE(widened || !listed.contains(code)) << std::hex << static_cast<std::uint32_t>(code);
    }
}

struct ColumnCase {
    const char* Text;
    std::size_t Column;
    std::size_t Index;
};

TEST(DisplayWidthTest, ByteIndexOfAColumnWalksWholeClustersUntilTheColumnIsReached) {
    for (const auto& c : std::vector<ColumnCase>{
             {"abc", 2, 2},
             {"abc", 9, 3}, // past the end: the text's size
             {"网易 x", 2, 3}, // after one wide character
             {"网易 x", 3, 6}, // inside the second: the whole cluster is walked
             {"e\u0301x", 1, 3}, // a combining accent belongs to its letter
             {"\xFFx", 1, 1}, // a broken byte is one narrow cluster
         }) {
        EXPECT_EQ(ByteIndexOfDisplayColumn(c.Text, c.Column), c.Index) << c.Text << " @" << c.Column;
    }
}

// The one-walk column map must answer every column as the walk from the start does, across
// ASCII runs between wide clusters, inside a wide cluster, multi-byte clusters that start with
// ASCII (CR LF, a letter and its accent) and past the end.
TEST(DisplayWidthTest, ColumnMapAnswersEveryColumnAsTheWalkFromTheStart) {
    for (const std::string text : {"", "abc", "网易云 x", "ab网c易", "Vendor.Product.Cut…   1.0", "e\u0301x 网",
                                   "a\r\nb", "\xFFx网\xE2\x80", "网", "x\u200D\U0001F469y", "한국어 ab",
                                   // A carriage return, or a code point a rule joins, after clusters
                                   // of single code points: the walk starts over by the rules.
                                   "网\r\nb", "Cut…  \r\n", "网易 ab e\u0301 网", "…\xEF\xBF\xBD\xE2",
                                   // Runs of ASCII longer than a word of bytes, ended anywhere in
                                   // the word by a wide cluster, a broken byte or the text's end.
                                   "Vendor.Product.Name  网易云音乐  1.2.3.4", "0123456网", "01234567网89abcdefg",
                                   "0123456789\x80", "Vendor.Product…  \r\nx", "网 abcdefghijklmnopq\r"}) {
        const DisplayColumns columns(text);
        EXPECT_EQ(columns.Width(), DisplayWidth(text)) << text;
        for (std::size_t column = 0; column <= columns.Width() + 2; ++column) {
            EXPECT_EQ(columns.ByteIndexOf(column), ByteIndexOfDisplayColumn(text, column)) << text << " @" << column;
        }
    }
}

} // namespace
