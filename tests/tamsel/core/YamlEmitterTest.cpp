/*
 * Checks the exact text that YamlEmitter writes for a tree of PlainValue, whether the tree is
 * built in code or read from JSON. Most checks are rows of one table, each run as a test of its
 * own, that pair a value with its expected lines; comparison is by whole string, so trailing
 * blanks and the final CR LF count. The remaining tests cover the stream overload, text that is
 * not valid UTF-8 and JSON that must be refused. Refusals differ by source: bad text in a value
 * raises ArgumentError when it is written, bad JSON raises InvalidDataError when it is read.
 */
#include "Vestrel/Tamsel/Core/YamlEmitter.h"

#include "Lumapak/Core/Errors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <sstream>
#include <string>

using namespace Vestrel::Tamsel::Core;

namespace {

// Lines joined by CR LF, with one after the last.
std::string Lines(std::initializer_list<std::string_view> lines) {
    // Each line brings its own ending, so Lines({""}) is a lone CR LF, which is what a null root
    // gives.
    std::string text;
    for (const auto line : lines) {
        text.append(line);
        text.append("\r\n");
    }
    return text;
}

// Sequence items start at the column of their key, not indented below it, and a null leaves the
// blank after its colon. Both are easily lost to an editor that trims or reindents.
TEST(YamlEmitter, WritesTheSourcesDocumentByteForByte) {
    const PlainValue document = PlainMapping{
        {"Sources",
         PlainSequence{
             PlainMapping{{"Name", "main"}, {"Priority", 0}, {"Explicit", false}},
             PlainMapping{{"Name", "extra"}, {"Data", nullptr}},
         }},
    };
    EXPECT_EQ(YamlEmitter::EmitDocument(document), "Sources:\r\n"
                                                   "- Name: main\r\n"
                                                   "  Priority: 0\r\n"
                                                   "  Explicit: false\r\n"
                                                   "- Name: extra\r\n"
                                                   "  Data: \r\n");
    std::ostringstream out;
    // The stream overload must write the same bytes as the one returning a string, including the
    // line endings.
    YamlEmitter::EmitDocument(document, out);
    EXPECT_EQ(out.str(), YamlEmitter::EmitDocument(document));
}

struct EmitCase {
    // Becomes part of the test's name, so it has to be unique in the table and made of letters,
    // digits or underscores only.
    const char* Name;
    PlainValue Input;
    std::string Expected;
};

class YamlEmitterCases : public ::testing::TestWithParam<EmitCase> {};

// Midnight UTC on 2026-01-01, used both as a plain number and as the base of the date cases.
const auto kUnixSeconds = std::int64_t{1767225600};

// Quotes inside quoted text are doubled, so 'it's' with its own quotes becomes '''it''s'''. Text
// such as "true" stays unquoted and looks like the boolean. A folded block reads a single line
// break as a space, hence the empty line between two lines of text. For the dates, 1234567
// microseconds are 1 second and .2345670, and an offset of -90 minutes moves midnight to 22:30 of
// the day before. JSON numbers keep their spelling, as in 1.50, while the double 1e17 is written
// 1E+17.
const EmitCase kEmitCases[] = {
    {"ScalarsInDictionaryOrder", PlainMapping{{"Flag", false}, {"Count", 42}, {"Name", "main"}, {"Data", nullptr}},
     Lines({"Flag: false", "Count: 42", "Name: main", "Data: "})},
    {"EmptyValuesLeaveABlankEverywhere",
     PlainMapping{{"First", nullptr},
                  {"Empty", ""},
                  {"Nested", PlainMapping{{"Inner", nullptr}, {"After", 1}}},
                  {"Items", PlainSequence{nullptr, "", "x"}}},
     Lines({"First: ", "Empty: ", "Nested:", "  Inner: ", "  After: 1", "Items:", "- ", "- ", "- x"})},
    {"EmptyCollections", PlainMapping{{"List", PlainSequence{}}, {"Map", PlainMapping{}}},
     Lines({"List: []", "Map: {}"})},
    {"EmptyKeyIsQuoted", PlainMapping{{"", "x"}}, Lines({"'': x"})},
    {"NestedListsOfMappingsAtTheKeysColumn",
     PlainMapping{{"Outer", PlainMapping{{"Sources", PlainSequence{PlainMapping{{"Name", "a"}, {"Arg", "b"}}}}}}},
     Lines({"Outer:", "  Sources:", "  - Name: a", "    Arg: b"})},
    {"QuotingFollowsTheText",
     PlainMapping{{"Colon", "a: b"},
                  {"Hash", "a #b"},
                  {"Address", "https://cdn.example/cache"},
                  {"Padded", " x "},
                  {"Indicator", "- x"},
                  {"Quote", "'it's'"},
                  {"LooksLikeValues", PlainSequence{"true", "123", "null"}}},
     Lines({"Colon: 'a: b'", "Hash: 'a #b'", "Address: https://cdn.example/cache", "Padded: ' x '", "Indicator: '- x'",
            "Quote: '''it''s'''", "LooksLikeValues:", "- true", "- 123", "- null"})},
    {"MultiLineTextIsFolded", PlainMapping{{"Notes", "first line\nsecond line"}, {"Next", 1}},
     Lines({"Notes: >-", "  first line", "", "  second line", "Next: 1"})},
    {"MultiLineKeyIsDoubleQuoted", PlainMapping{{"a\nb", "v"}}, Lines({"? \"a\\nb\"", ": v"})},
    {"NumbersAreInvariant",
     PlainMapping{{"Seconds", kUnixSeconds},
                  {"Negative", -7},
                  {"Largest", std::numeric_limits<std::uint64_t>::max()},
                  {"Half", 0.5},
                  {"Big", 1e17},
                  {"NaN", std::numeric_limits<double>::quiet_NaN()},
                  {"Minus", -std::numeric_limits<double>::infinity()}},
     Lines({"Seconds: 1767225600", "Negative: -7", "Largest: 18446744073709551615", "Half: 0.5", "Big: 1E+17",
            "NaN: NaN", "Minus: -Infinity"})},
    {"DatesWithSevenFractionDigits",
     PlainMapping{
         {"Utc", PlainDateTime{std::chrono::system_clock::time_point(std::chrono::seconds(kUnixSeconds)) +
                                   std::chrono::microseconds(1234567),
                               DateTimeKind::Utc}},
         {"Unspecified", PlainDateTime{std::chrono::system_clock::time_point(std::chrono::seconds(kUnixSeconds)),
                                       DateTimeKind::Unspecified}},
         {"Offset", PlainDateTimeOffset{std::chrono::system_clock::time_point(std::chrono::seconds(kUnixSeconds)),
                                        std::chrono::minutes(-90)}}},
     Lines({"Utc: 2026-01-01T00:00:01.2345670Z", "Unspecified: 2026-01-01T00:00:00.0000000",
            "Offset: 2025-12-31T22:30:00.0000000-01:30"})},
    {"JsonArrayLikeAList",
     PlainMapping{{"FromJson", PlainValue::FromJson(R"([{"Name":"a","Priority":0},{"Name":"b","Data":null}])")}},
     Lines({"FromJson:", "- Name: a", "  Priority: 0", "- Name: b", "  Data: "})},
    {"LongJsonNumberKeepsItsDigits",
     PlainValue::FromJson(R"({"Id":12345678901234567890123456789,"Ratio":1.50,"Exp":2E+3,"Ok":true,"Empty":[]})"),
     Lines({"Id: 12345678901234567890123456789", "Ratio: 1.50", "Exp: 2E+3", "Ok: true", "Empty: []"})},
    {"RootNull", PlainValue(), Lines({""})},
    {"RootText", PlainValue("abc"), Lines({"abc"})},
    {"TextHoldingThePlaceholderWord",
     PlainMapping{{"Word", "zqEmptyValue0q"}, {"Data", nullptr}, {"Other", "x zqEmptyValue1q"}},
     Lines({"Word: zqEmptyValue0q", "Data: ", "Other: x zqEmptyValue1q"})},
};

TEST_P(YamlEmitterCases, WritesTheExpectedLines) {
    EXPECT_EQ(YamlEmitter::EmitDocument(GetParam().Input), GetParam().Expected);
}

// Uses the row's name in place of an index, so a failure names its case.
INSTANTIATE_TEST_SUITE_P(Cases, YamlEmitterCases, ::testing::ValuesIn(kEmitCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.Name); });

// 0xFF occurs nowhere in UTF-8, and 0xC3 opens a two-byte character that never gets its second
// byte. Keys are checked like values.
TEST(YamlEmitter, TextThatIsNotUtf8IsRefused) {
    EXPECT_THROW(YamlEmitter::EmitDocument(PlainMapping{{"Name", "a\xFF"}}), Lumapak::Core::ArgumentError);
    EXPECT_THROW(YamlEmitter::EmitDocument(PlainMapping{{"\xC3", "a"}}), Lumapak::Core::ArgumentError);
    // Valid multi-byte text passes unchanged and unquoted. The literal is split before "e" because
    // a hex escape would take that letter as another digit.
    EXPECT_EQ(YamlEmitter::EmitDocument(PlainMapping{{"Name", "Gr\xC3\xBC\xC3\x9F" "e"}}),
              "Name: Gr\xC3\xBC\xC3\x9F" "e\r\n");
}

TEST(YamlEmitter, JsonTextThatIsNotJsonOrRepeatsAMemberIsRefused) {
    EXPECT_THROW(PlainValue::FromJson("{\"a\":"), Lumapak::Core::InvalidDataError);
    // A repeated name is an error; neither the first nor the last value wins.
    EXPECT_THROW(PlainValue::FromJson(R"({"a":1,"a":2})"), Lumapak::Core::InvalidDataError);
    // One value per text: a second one after it, as JSON lines have, is no JSON text.
    EXPECT_THROW(PlainValue::FromJson("{\"a\":1}\r\n{\"b\":2}"), Lumapak::Core::InvalidDataError);
    EXPECT_THROW(PlainValue::FromJson("[1] x"), Lumapak::Core::InvalidDataError);
    // Blanks around the value are allowed. Numbers from JSON are held as tokens with their
    // original text, so the expected element is the token "1" and not the integer.
    EXPECT_EQ(PlainValue::FromJson(" [1] \r\n\t"), PlainValue(PlainSequence{JsonNumberToken{"1"}}));
    // Names have to be unique only within one object, so the same name one level deeper is
    // accepted.
    EXPECT_EQ(PlainValue::FromJson(R"({"a":{"a":1}})"),
              PlainValue(PlainMapping{{"a", PlainMapping{{"a", JsonNumberToken{"1"}}}}}));
}

} // namespace
