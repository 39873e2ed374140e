#include "Lumapak/Core/Processes/CommandLineSafety.h"

#include "Lumapak/Core/Text/Strings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace Lumapak::Core::CoreTools;
using Lumapak::Core::Text::Utf16Length;

namespace {

std::string Repeat(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

// A letter outside the Basic Multilingual Plane (DESERET CAPITAL LETTER LONG I): two UTF-16 units.
const std::string kDeseretLetter = "\U00010400";

struct QuoteCase {
    std::string argument;
    std::string quoted;
};

// Each argument of the published table of how Windows command lines split, and the quoting that
// splits back into exactly that argument.
TEST(EscapeCommandLineArgumentTest, QuotesForTheWindowsSplittingRules) {
    const std::vector<QuoteCase> cases = {
        {"", R"("")"},
        {"abc", R"("abc")"},
        {"a b", R"("a b")"},
        {R"(a\"b)", R"("a\\\"b")"}, // a, backslash, quote, b
        {R"(a\)", R"("a\\")"}, // a trailing backslash is doubled before the closing quote
        {R"(a\\b)", R"("a\\b")"}, // backslashes not before a quote stay as they are
        {"de fg", R"("de fg")"},
        {R"(a\\b c)", R"("a\\b c")"},
        {R"(ab" c d)", R"("ab\" c d")"},
        {R"(\\server\share\)", R"("\\server\share\\")"},
        {R"(x\\")", R"("x\\\\\"")"}, // two backslashes and a quote: 2n+1 backslashes
        {R"(")", R"("\"")"},
        {"C:\\Program Files\\Tool\\", R"("C:\Program Files\Tool\\")"},
        {"tab\there", "\"tab\there\""},
        {"\xC3\xBC\\\"", "\"\xC3\xBC\\\\\\\"\""}, // non-ASCII text passes unchanged
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeCommandLineArgument(c.argument), c.quoted) << c.argument;
    }
}

TEST(EscapePowerShellSingleQuotedTest, DoublesEverySingleQuoteAndDropsDoubleQuotesAndControls) {
    const std::vector<QuoteCase> cases = {
        {"", "''"},
        {"it's", "'it''s'"},
        {"say \"hi\"", "'say hi'"},
        {"a\r\nb\tc\x7f"
         "d",
         "'abcd'"},
        {"\xC2\x85x", "'x'"}, // U+0085, a C1 control
        // PowerShell also ends a single-quoted literal at the typographic single quotes.
        {"it\u2019s", "'it\u2019\u2019s'"},
        {"\u2018x\u201A\u201B", "'\u2018\u2018x\u201A\u201A\u201B\u201B'"},
        {"$env:PATH `n", "'$env:PATH `n'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapePowerShellSingleQuoted(c.argument), c.quoted) << c.argument;
    }
}

struct QueryCase {
    std::string query;
    std::string safe;
};

TEST(EnsureSafeQueryStringTest, DropsDangerousCharactersAndRefusesOptionLikeQueries) {
    const std::vector<QueryCase> cases = {
        {"foo; rm -rf", "foo rm -rf"},
        {"notepad++", "notepad++"},
        {"!\"#$%&'();<>?[\\]^{|}~`", ""},
        {"a\tb\x01"
         "c\xC2\x9F"
         "d",
         "abcd"},
        {"Visual Studio Code", "Visual Studio Code"},
        {"*+,-./:=@_", "*+,-./:=@_"},
        {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"},
        {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},
        // A query that would be read as an option reaches no tool.
        {"-rf", ""},
        {"/quiet", ""},
        {"  --force", ""},
        {"\"-x", ""},
        {"$-x", ""},
        {"a-b", "a-b"},
        {"a /b", "a /b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EnsureSafeQueryString(c.query), c.safe) << c.query;
    }
}

TEST(MakeValidFileNameTest, DropsIllegalCharactersAndGuardsDeviceNames) {
    const std::vector<QueryCase> cases = {
        {"", ""},
        {"a:b*c", "abc"},
        {"\"<>|:*?\\/", ""},
        {"x\x01y\x1F", "xy"},
        {"x\x7Fy", "x\x7Fy"}, // only U+0000 to U+001F are illegal controls
        {"name. ", "name"},
        {"name . . ", "name"},
        {"...", "_"},
        {". .\xE3\x80\x80", "_"}, // dots and white space of any kind
        {"con.txt", "_con.txt"},
        {"CON", "_CON"},
        {"Con.tar.gz", "_Con.tar.gz"},
        {"nul", "_nul"},
        {"aux.", "_aux"},
        {"PRN ", "_PRN"},
        {"com0", "_com0"},
        {"COM9.log", "_COM9.log"},
        {"lpt5", "_lpt5"},
        {"COM\xC2\xB9", "_COM\xC2\xB9"},
        {"lpt\xC2\xB2.txt", "_lpt\xC2\xB2.txt"},
        {"LPT\xC2\xB3", "_LPT\xC2\xB3"},
        {"COM10", "COM10"},
        {"console", "console"},
        {"CON1", "CON1"},
        {"LPT\xE2\x81\xB4", "LPT\xE2\x81\xB4"}, // superscript four is no device
        {"my.con", "my.con"},
        {"c:o:n", "_con"}, // the device name left once the colons are gone
        {"Package Name v1.2", "Package Name v1.2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MakeValidFileName(c.query), c.safe) << c.query;
    }
}

struct IdentifierCase {
    std::string value;
    bool safeWithoutWhiteSpace;
    bool safeWithWhiteSpace;
    bool optionSafeValue;
};

TEST(OptionSafetyTest, IdentifiersAndValuesThatCouldBeReadAsOptions) {
    const std::vector<IdentifierCase> cases = {
        {"", false, false, true},
        {"-x", false, false, false},
        {"/x", false, false, false},
        {"--version", false, false, false},
        {"x-y/z", true, true, true},
        {"Microsoft.VisualStudioCode", true, true, true},
        {"with blank", false, true, true},
        {"tab\there", false, false, false},
        {"nbsp\xC2\xA0here", false, true, true}, // U+00A0 is white space, not a control
        {"ideographic\xE3\x80\x80space", false, true, true},
        {"nel\xC2\x85", false, false, false}, // U+0085: a control (and white space)
        {"del\x7F", false, false, false},
        {"c1\xC2\x9F", false, false, false},
        {"\xC2\xA0-x", false, true, true}, // the dash is not first
        {"\xE6\x97\xA5\xE6\x9C\xAC", true, true, true},
        {kDeseretLetter + "x", true, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsOptionSafeIdentifier(c.value, false), c.safeWithoutWhiteSpace) << c.value;
        EXPECT_EQ(IsOptionSafeIdentifier(c.value, true), c.safeWithWhiteSpace) << c.value;
        EXPECT_EQ(IsOptionSafeValue(c.value), c.optionSafeValue) << c.value;
    }
}

struct ValidityCase {
    std::string value;
    bool valid;
};

TEST(IsValidPackageVersionTest, AcceptsVersionCharactersOnly) {
    const std::vector<ValidityCase> cases = {
        {"1.2.3-beta+4", true},
        {"2:1.0~rc1", true},
        {"v1_2", true},
        {"a", true},
        {Repeat("1", 128), true},
        {Repeat("1", 129), false},
        {"", false},
        {"1.0 beta", false},
        {"1,0", false},
        {".1", false},
        {"-1", false},
        {"~1", false},
        {"1.0;rm", false},
        {"1.0\xC2\xB2", false}, // a superscript digit is no ASCII digit
        {"\xD9\xA1", false}, // nor is an Arabic-Indic one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidPackageVersion(c.value), c.valid) << c.value;
    }
}

TEST(IsValidPackageIdentifierTest, LettersAndDigitsOfAnyScriptCountedInUtf16Units) {
    ASSERT_EQ(Utf16Length(kDeseretLetter), 2u);
    const std::vector<ValidityCase> cases = {
        {"@scope/name", true},
        {"Microsoft.VisualStudio.2022", true},
        {"a=b^c", true},
        {"pkg*+-./:=@^_~", true},
        {"7zip.7zip", true},
        {"@7z", true},
        {"\xC3\x9C"
         "ber.Tool",
         true}, // Ü
        {"\xCE\xB1\xCE\xB2\xCE\xB3", true}, // Greek letters
        {"\xE6\x97\xA5\xE6\x9C\xAC.\xE8\xAA\x9E", true}, // CJK (other letter)
        {"\xCA\xB0x", true}, // U+02B0, a modifier letter, first
        {"\xC7\x85x", true}, // U+01C5, a title-case letter
        {"\xD9\xA1\xD9\xA2", true}, // Arabic-Indic digits
        {kDeseretLetter, true}, // a letter beyond the BMP
        {"@" + kDeseretLetter, true},
        {Repeat(kDeseretLetter, 128), true}, // 256 UTF-16 units
        {"a" + Repeat(kDeseretLetter, 128), false}, // 257 units, though only 129 letters
        {Repeat("a", 256), true},
        {Repeat("a", 257), false},
        {"@", false},
        {"@@x", false},
        {"@-x", false},
        {"-x", false},
        {".x", false},
        {"", false},
        {"a,b", false},
        {"a b", false},
        {"a\tb", false},
        {"a;b", false},
        {"a&b", false},
        {"a\"b", false},
        {"\xF0\x9F\x98\x80", false}, // an emoji is no letter
        {"x\xF0\x9F\x98\x80", false},
        {"\xC2\xB2x", false}, // a superscript digit is no decimal digit
        {"e\xCC\x81", false}, // a combining mark is neither
        {"\xED\xA0\x80x", false}, // an encoded surrogate half is invalid text
        {"x\xFF", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidPackageIdentifier(c.value), c.valid) << c.value;
    }
}

TEST(IsCommandLineInertValueTest, RefusesEachShellMetacharacter) {
    const std::string metacharacters = ";&|$`()[]{}<>'\"%!^#\r\n\t\v\f ";
    ASSERT_EQ(metacharacters.size(), 25u);
    for (const char c : metacharacters) {
        EXPECT_FALSE(IsCommandLineInertValue("x" + std::string(1, c) + "y")) << static_cast<int>(c);
    }
    for (const std::string inert :
         {"", "--quiet", "/S", "INSTALLDIR=C:\\Tools", "a,b", "x*y?z", "~/x@1.0", "caf\xC3\xA9", "\xE2\x80\x99"}) {
        EXPECT_TRUE(IsCommandLineInertValue(inert)) << inert;
    }
    EXPECT_TRUE(IsCommandLineInertValue(std::nullopt));
}

TEST(FindShellReinterpretedArgumentTest, ChecksEveryArgumentOfAShellInterpretedCommandLine) {
    const std::vector<std::string> arguments = {"--silent", "/D=C:\\x", "a;calc", "b|c"};
    EXPECT_EQ(FindShellReinterpretedArgument(arguments, true), std::optional<std::string>("a;calc"));
    EXPECT_EQ(FindShellReinterpretedArgument(arguments, false), std::nullopt);
    EXPECT_EQ(FindShellReinterpretedArgument({"--silent", "-y"}, true), std::nullopt);
    EXPECT_EQ(FindShellReinterpretedArgument({}, true), std::nullopt);
}

} // namespace
