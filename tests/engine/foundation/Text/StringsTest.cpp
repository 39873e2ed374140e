#include "Lumapak/Core/Text/Strings.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

using namespace Lumapak::Core::Text;

TEST(Strings, Utf16LengthCountsSurrogatePairsAsTwo) {
    struct Case {
        std::string text;
        std::size_t units;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xC3\xA4", 1},
        {"\xE2\x82\xAC", 1},
        {"\xF0\x9F\x98\x80", 2},
        {"a\xF0\x9F\x98\x80"
         "b",
         4},
        {"\xFF", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf16Length(c.text), c.units) << c.text;
        EXPECT_EQ(ToUtf16(c.text).size(), c.units) << c.text;
    }
}

TEST(Strings, DecodeUtf8StepsOverOneCodePointOrOneBadByte) {
    struct Case {
        std::string text;
        char32_t codePoint;
        std::size_t next;
    };
    const Case cases[] = {
        {"A", U'A', 1},
        {"\xC3\xA4x", 0xE4, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xFF", 0xFFFD, 1},
        {"\xE2\x82", 0xFFFD, 1}, // not UTF-8; cut off
        {"\xC0\xAF", 0xFFFD, 1},
        {"\xE0\x80\xAF", 0xFFFD, 1}, // overlong forms
        {"\xED\xA0\x80", 0xFFFD, 1},
        {"\xF4\x90\x80\x80", 0xFFFD, 1}, // surrogate; above U+10FFFF
    };
    for (const auto& c : cases) {
        std::size_t pos = 0;
        EXPECT_EQ(DecodeUtf8(c.text, pos), c.codePoint) << c.text;
        EXPECT_EQ(pos, c.next) << c.text;
    }
    // Decoding starts at the offset given.
    std::size_t pos = 1;
    EXPECT_EQ(DecodeUtf8("a\xC3\xA4", pos), 0xE4U);
    EXPECT_EQ(pos, 3U);
}

TEST(Strings, DecodeTextHonoursByteOrderMarks) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"plain \xC3\xA4", "plain \xC3\xA4"},
        {"\xEF\xBB\xBF"
         "a\xEF\xBB\xBF",
         "a\xEF\xBB\xBF"}, // only the leading mark goes
        {"bad \xFF\xC3", "bad \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xEF\xBB\xBF"
         "bad \xFF",
         "bad \xEF\xBF\xBD"},
        {std::string("\xFF\xFE"
                     "a\0\xE4\0\x3D\xD8\x00\xDE",
                     10),
         "a\xC3\xA4\xF0\x9F\x98\x80"}, // UTF-16 LE
        {std::string("\xFE\xFF\0a\xD8\x3D", 6), "a\xEF\xBF\xBD"}, // UTF-16 BE, lone surrogate
        {std::string("\xFF\xFE\0\0"
                     "a\0\0\0\x00\xF6\x01\0\0\0\x11\0",
                     16),
         "a\xF0\x9F\x98\x80\xEF\xBF\xBD"},
        {std::string("\0\0\xFE\xFF\0\0\0a", 8), "a"}, // UTF-32 BE
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeText(c.bytes), c.text) << c.bytes;
    }
}

TEST(Strings, ParseInt32DigitsTakesOnlyDigitsThatFit) {
    const std::pair<std::string_view, std::optional<std::int32_t>> cases[] = {
        {"0", 0},
        {"007", 7},
        {"2147483647", 2147483647},
        {"000000000002147483647", 2147483647},
        {"2147483648", std::nullopt},
        {"99999999999", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1a", std::nullopt},
        {" 1", std::nullopt},
        {"\xD9\xA3", std::nullopt}, // an Arabic-Indic digit
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ParseInt32Digits(text), expected) << text;
    }
}

TEST(Strings, ParseInt32TakesSignsAndSurroundingWhiteSpace) {
    const std::string_view minus = "\xE2\x88\x92"; // U+2212, the minus sign of some cultures
    struct Case {
        std::string_view text;
        std::string_view negativeSign;
        std::optional<std::int32_t> expected;
    };
    const Case cases[] = {
        {"3", "-", 3},
        {" +2\t", "-", 2},
        {"\r\n-4 \v\f", "-", -4},
        {"007", "-", 7},
        {"2147483647", "-", 2147483647},
        {"-2147483648", "-", std::numeric_limits<std::int32_t>::min()},
        {"2147483648", "-", std::nullopt},
        {"-2147483649", "-", std::nullopt},
        {"3000000000", "-", std::nullopt},
        {"", "-", std::nullopt},
        {"  ", "-", std::nullopt},
        {"+", "-", std::nullopt},
        {"- 5", "-", std::nullopt},
        {"+-1", "-", std::nullopt},
        {"1 2", "-", std::nullopt},
        {"2.5", "-", std::nullopt},
        {"abc", "-", std::nullopt},
        {"\xC2\xA0"
         "5",
         "-", std::nullopt}, // no-break space is not integer white space
        // The culture's sign counts beside the ASCII ones.
        {"\xE2\x88\x92"
         "5",
         minus, -5},
        {"-5", minus, -5},
        {"\xE2\x88\x92"
         "5",
         "-", std::nullopt},
        {"-5", "", -5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseInt32(c.text, c.negativeSign), c.expected) << c.text;
    }
}

TEST(Strings, ParseInt64TakesTheWholeSignedRange) {
    const std::vector<std::pair<std::string_view, std::optional<std::int64_t>>> cases = {
        {" +2\t", 2},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"00000000000000000000042", 42},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ParseInt64(text), expected) << text;
    }
}

TEST(Strings, OrdinalOrderFollowsUtf16CodeUnits) {
    // U+FF5E sorts above an astral character in byte order but below it in UTF-16 order.
    EXPECT_GT(CompareOrdinal("\xEF\xBD\x9E", "\xF0\x9F\x98\x80"), 0);
    EXPECT_LT(CompareOrdinal("a", "b"), 0);
    EXPECT_LT(CompareOrdinal("ab", "abc"), 0);
    EXPECT_LT(CompareOrdinal("B", "a"), 0);
}

TEST(Strings, IgnoreCaseComparisonAndSearch) {
    EXPECT_TRUE(EqualsIgnoreCase("Straße", "STRAßE"));
    EXPECT_TRUE(EqualsIgnoreCase("äÖü", "ÄöÜ"));
    EXPECT_FALSE(EqualsIgnoreCase("a", "ab"));
    EXPECT_EQ(FindIgnoreCase("xxPassWORDyy", "password"), std::optional<std::size_t>(2));
    EXPECT_EQ(FindIgnoreCase("ÄÄbc", "äbc"), std::optional<std::size_t>(2));
    EXPECT_EQ(FindIgnoreCase("abc", "d"), std::nullopt);
    EXPECT_TRUE(StartsWithIgnoreCase("Hello", "hE"));
    EXPECT_TRUE(StartsWithIgnoreCase("Ärger und mehr", "äRGER"));
    EXPECT_FALSE(StartsWithIgnoreCase("He", "hello"));
    EXPECT_TRUE(StartsWithIgnoreCase("\xFF"
                                     "ab",
                                     "\xFE")); // broken bytes both read as U+FFFD
    EXPECT_TRUE(StartsWithIgnoreCase("anything", ""));
    EXPECT_TRUE(EndsWithIgnoreCase("setup.EXE", ".exe"));
    EXPECT_EQ(ReplaceAllIgnoreCase("Secret and SECRET", "secret", "*"), "* and *");
    EXPECT_EQ(ReplaceAll("a-b-c", "-", "+"), "a+b+c");
}

TEST(Strings, TrimUsesUnicodeWhiteSpace) {
    EXPECT_EQ(Trim(" \t\r\n x y \xC2\xA0"), "x y");
    EXPECT_EQ(Trim(""), "");
    EXPECT_EQ(TrimStart("  a "), "a ");
    EXPECT_EQ(TrimEnd("  a "), "  a");
    // White space that is not ASCII before, between and after ASCII blanks; a broken byte is kept.
    EXPECT_EQ(TrimEnd("a \u3000 \t"), "a");
    EXPECT_EQ(TrimEnd("\u3000 "), "");
    EXPECT_EQ(TrimEnd("\xFF "), "\xFF");
    EXPECT_EQ(TrimEnd("\xE7\xBD "), "\xE7\xBD");
    EXPECT_EQ(TrimEnd("x\x1F"), "x\x1F"); // a separator control, no white space
}

TEST(Strings, WhiteSpaceIsTheUnicodePropertyAlsoForAscii) {
    for (char32_t cp = 0; cp < 0x80; ++cp) {
        const bool white = cp == U' ' || (cp >= 0x09 && cp <= 0x0D); // not the separators 0x1C..0x1F
        EXPECT_EQ(IsWhiteSpace(cp), white) << static_cast<unsigned>(cp);
    }
    for (const char32_t cp : {U'\u0085', U'\u00A0', U'\u2028', U'\u3000'}) {
        EXPECT_TRUE(IsWhiteSpace(cp)) << static_cast<unsigned>(cp);
    }
    EXPECT_FALSE(IsWhiteSpace(U'\u200B')); // a zero width space is no white space
}

// A text ending in a character that is not ASCII is judged by its last code point read from the
// front, whatever broken bytes come before it.
TEST(Strings, TrimEndJudgesTheLastCodePointAsReadFromTheFront) {
    const struct {
        std::string_view text;
        std::string_view trimmed;
    } cases[] = {
        {"Vendor.Product\xE2\x80\xA6", "Vendor.Product\xE2\x80\xA6"}, // a cut cell's ellipsis stays
        {"\xE7\xBD\x91  ", "\xE7\xBD\x91"},
        {"a\xC2\xA0", "a"},
        {"a \xE3\x80\x80\xC2\xA0", "a"},
        {"a\xE3\x80\x80"
         "b\xE3\x80\x80",
         "a\xE3\x80\x80"
         "b"},
        {"a\xE3\x80", "a\xE3\x80"}, // a sequence cut short: U+FFFD twice
        {"a\x80\x80\x80\x80\x80", "a\x80\x80\x80\x80\x80"}, // continuation bytes only
        {"\xF0\x80\x80\xA0", "\xF0\x80\x80\xA0"}, // an overlong form is no blank
        {"\xE2\xE3\x80\x80", "\xE2"}, // a lead byte without its sequence before a blank
        {"\xC2\xA0", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrimEnd(c.text), c.trimmed) << c.text;
    }
}

TEST(Strings, CaseMappingAndHex) {
    EXPECT_EQ(ToUpperInvariant("abcäöü"), "ABCÄÖÜ");
    EXPECT_EQ(ToLowerInvariant("ABCÄ"), "abcä");
    EXPECT_EQ(ToLowerAscii("ÄBC"), "Äbc");
    EXPECT_EQ(ToHexUpper(std::string("\x01\xAB", 2)), "01AB");
    EXPECT_EQ(Split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(Join({"a", "b"}, ", "), "a, b");
}

TEST(Strings, AsciiHexValueTakesDigitsInEitherCaseAndNothingBesideThem) {
    const std::pair<char, int> cases[] = {
        {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},    {'/', -1},
        {':', -1}, {'`', -1}, {'g', -1}, {'@', -1}, {'G', -1}, {'\xC3', -1}, {'\0', -1},
    };
    for (const auto& [c, expected] : cases) {
        EXPECT_EQ(AsciiHexValue(c), expected) << static_cast<int>(c);
    }
}

// Mixed texts whose other code points stay as they are, and those with one that changes or a
// broken sequence (read as U+FFFD) after letters already lowered.
TEST(Strings, ToLowerInvariantOfMixedTexts) {
    const struct {
        std::string_view text;
        std::string_view lowered;
    } cases[] = {
        {"Vendor.Product.With.A.Long\xE2\x80\xA6", "vendor.product.with.a.long\xE2\x80\xA6"},
        {"ABC\xE7\xBD\x91\xE6\x98\x93XYZ", "abc\xE7\xBD\x91\xE6\x98\x93xyz"},
        {"AB\xE2\x80\xA6\xC3\x84Z", "ab\xE2\x80\xA6\xC3\xA4z"},
        {"AB\xE2\x80\xA6\xFFZ", "ab\xE2\x80\xA6\xEF\xBF\xBDz"},
        {"A\xEF\xBF\xBD"
         "B",
         "a\xEF\xBF\xBD"
         "b"},
        {"X\xE2\x84\xAA", "xk"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToLowerInvariant(c.text), c.lowered) << c.text;
    }
}

TEST(Strings, InvariantCasingLeavesTheTurkishIAlone) {
    EXPECT_EQ(ToLowerInvariant("\xC4\xB0"), "\xC4\xB0"); // capital dotted I
    EXPECT_EQ(ToUpperInvariant("\xC4\xB1"), "\xC4\xB1"); // small dotless i
    EXPECT_FALSE(EqualsIgnoreCase("\xC4\xB1", "I"));
    EXPECT_EQ(ToLowerInvariant("\xE2\x84\xAA"), "k"); // the Kelvin sign does map
}

TEST(Strings, EscapeControlCharactersLeavesNoLineBreakOrTerminalControlInTheText) {
    struct Case {
        std::string_view text;
        std::string_view escaped;
    };
    const std::vector<Case> cases{
        {"plain text, umlauts \xC3\xA4 and CORP\\ann", "plain text, umlauts \xC3\xA4 and CORP\\ann"},
        {"a\r\nforged line", "a\\x0D\\x0Aforged line"},
        {std::string_view("nul\0tab\t", 8), "nul\\x00tab\\x09"},
        {"\x1B[31mred\x7F", "\\x1B[31mred\\x7F"},
        // U+0085 (next line) and U+009B (the C1 control sequence introducer) as UTF-8.
        {"x\xC2\x85y\xC2\x9B", "x\\u0085y\\u009B"},
        // U+00A0 is no control character; a lone C2 at the end stays.
        {"\xC2\xA0\xC2", "\xC2\xA0\xC2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeControlCharacters(c.text), c.escaped) << c.escaped;
    }
}

TEST(Strings, SplitOutputLinesEndsALineAtEachLineFeedCarriageReturnOrPairOfThem) {
    using Lines = std::vector<std::string>;
    struct Case {
        std::string_view text;
        Lines lines;
    };
    const std::vector<Case> cases{
        {"", {}},
        {"one", {"one"}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        // Empty lines stay: between two line ends of any kind, and LF CR is two ends.
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"\r\n", {""}},
        {"\r\r\n", {"", ""}},
        // A spinner drawn over the line that a table's header then takes.
        {"   - \r   \\ \r   | \r\rName  Id\r\n----\r\n", {"   - ", "   \\ ", "   | ", "", "Name  Id", "----"}},
        {"last line without an end\r\nx", {"last line without an end", "x"}},
        // Carriage returns before a line feed further on, and line feeds alone at either end.
        {"a\rb\rc\nd\re", {"a", "b", "c", "d", "e"}},
        {"\n", {""}},
        {"x\n\n", {"x", ""}},
        {"\nx\r", {"", "x"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitOutputLines(c.text), c.lines) << EscapeControlCharacters(c.text);
    }
}
