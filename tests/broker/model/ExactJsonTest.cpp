/*
 * Checks which texts the exact JSON reader accepts, what message and path it gives for the others,
 * and that writing a value loses nothing. Most tests go through RefusalOf, which turns a
 * PolicyJsonError into a comparable message and path. One table of conformance files feeds two
 * tests: the first checks the verdicts, the second takes the accepted files through a round trip
 * and compares them with Boost.JSON. The rest use inline texts for number spelling, repeated
 * names, nested causes and the depth limit.
 */
#include "Vestrel/Ilvane/Policy/Model/ExactJson.h"

#include "TestSupport.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Model = Vestrel::Ilvane::Policy::Model;
using Model::ExactJsonValue;
using Model::JsonKind;
using Model::PolicyJsonError;

namespace {

constexpr std::string_view kDuplicate =
    "Duplicate JSON property name '{}' is not allowed; property names are compared using ordinal, case-sensitive "
    "equality.";
constexpr std::string_view kBadName = "A JSON property name contains an invalid Unicode escape sequence.";
constexpr std::string_view kEmpty = "The JSON input is empty.";
constexpr std::string_view kCutOff = "The JSON input ended before the current value was complete.";

std::string Duplicate(std::string_view name) {
    std::string message(kDuplicate);
    message.replace(message.find("{}"), 2, name);
    return message;
}

// Path starts at "$" for the root value. It is empty when the problem lies outside any value, as
// with empty input or text after the value.
struct Refusal {
    std::string Message;
    std::string Path;
};

// The refusal of ParseExactJson, or none when it reads the text.
std::optional<Refusal> RefusalOf(std::string_view text, const Model::ExactJsonReadOptions& options = {}) {
    // Only PolicyJsonError counts as a refusal. An ArgumentError for bad options passes through to
    // the test.
    try {
        Model::ParseExactJson(text, options);
    } catch (const PolicyJsonError& error) {
        return Refusal{error.what(), error.Path()};
    }
    return std::nullopt;
}

// Boost.JSON's ordinary reader, as deep as ours, for a second opinion on what a text means.
boost::json::value Independent(std::string_view text) {
    boost::json::parse_options options;
    options.max_depth = 64;
    return boost::json::parse(text, {}, options);
}

// The suite's own verdict (y_ / n_ / i_) is for plain readers; here is ours. An empty message means
// "refused in the reader's own words".
struct ConformanceCase {
    std::string File;
    bool Accepted;
    std::string Message;
    std::string Path;
};

// Message and Path are compared for refused files only, so accepted rows leave them empty. The
// file prefix does not decide the verdict: two y_ files are refused for repeated names, and two i_
// files with huge integers are accepted because numbers are not converted. In the nesting case the
// path leads to the first array beyond the limit.
std::vector<ConformanceCase> ConformanceCases() {
    return {
        {"y_array_heterogeneous.json", true, "", ""},
        {"y_array_with_several_null.json", true, "", ""},
        {"y_array_arraysWithSpaces.json", true, "", ""},
        {"y_array_with_leading_space.json", true, "", ""},
        {"y_number_real_capital_e_pos_exp.json", true, "", ""},
        {"y_number_real_fraction_exponent.json", true, "", ""},
        {"y_number_double_close_to_zero.json", true, "", ""},
        {"y_number_negative_zero.json", true, "", ""},
        {"y_object_basic.json", true, "", ""},
        {"y_object_empty_key.json", true, "", ""},
        {"y_object_escaped_null_in_key.json", true, "", ""},
        {"y_string_surrogates_U+1D11E_MUSICAL_SYMBOL_G_CLEF.json", true, "", ""},
        {"y_string_unicode_escaped_double_quote.json", true, "", ""},
        {"y_structure_whitespace_array.json", true, "", ""},
        {"i_number_too_big_pos_int.json", true, "", ""},
        {"i_number_very_big_negative_int.json", true, "", ""},
        // Stricter than a plain reader: repeated names and deep nesting.
        {"y_object_duplicated_key.json", false, Duplicate("a"), "$.a"},
        {"y_object_duplicated_key_and_value.json", false, Duplicate("a"), "$.a"},
        {"i_structure_500_nested_arrays.json", false,
         "The JSON value at $[0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0]"
         "[0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0] "
         "nests deeper than 64 levels.",
         "$[0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0]"
         "[0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0]"},
        {"i_object_key_lone_2nd_surrogate.json", false, std::string(kBadName), "$"},
        {"i_string_1st_surrogate_but_2nd_missing.json", false, "", "$[0]"},
        {"i_string_lone_second_surrogate.json", false, "", "$[0]"},
        {"i_string_invalid_utf-8.json", false, "The JSON text is not valid at byte 3: a string is not valid UTF-8.",
         "$[0]"},
        {"i_string_UTF8_surrogate_U+D800.json", false, "", "$[0]"},
        {"n_object_trailing_comma.json", false, "", "$"},
        {"n_array_extra_comma.json", false, "", "$[1]"},
        {"n_structure_object_with_comment.json", false, "", "$.a"},
        {"n_object_trailing_comment.json", false, "The JSON text is not valid at byte 9: text follows the value.", ""},
        {"n_structure_trailing_#.json", false, "The JSON text is not valid at byte 9: text follows the value.", ""},
        {"n_structure_no_data.json", false, std::string(kEmpty), ""},
        {"n_single_space.json", false, std::string(kEmpty), ""},
        {"n_structure_unclosed_array.json", false, std::string(kCutOff), "$[1]"},
        // The reader takes "-0" as the first element and stops at the digit after it.
        {"n_number_-01.json", false, "", "$[1]"},
        {"n_number_-00.0.json", false, "", "$[1]"},
        {"n_incomplete_true.json", false, "", "$[0]"},
        {"n_string_octal_escape.json", false, "", "$[0]"},
    };
}

} // namespace

TEST(ExactJson, ConformanceInputsAreReadOrRefusedWithTheirMessageAndPath) {
    for (const auto& c : ConformanceCases()) {
        SCOPED_TRACE(c.File);
        const std::string text = VkzTest::ReadFile(VkzTest::FixturePath("JSONTestSuite/" + c.File));
        const auto refusal = RefusalOf(text);
        if (c.Accepted) {
            EXPECT_FALSE(refusal) << refusal->Message;
            continue;
        }
        ASSERT_TRUE(refusal);
        if (c.Message.empty()) {
            // rfind with position 0 tests for a prefix. The byte number and the reader's wording
            // after it are left open, so only the path is pinned down exactly in these cases.
            EXPECT_EQ(refusal->Message.rfind("The JSON text is not valid at byte ", 0), 0u) << refusal->Message;
        } else {
            EXPECT_EQ(refusal->Message, c.Message);
        }
        EXPECT_EQ(refusal->Path, c.Path);
    }
}

TEST(ExactJson, AcceptedInputsMeanTheSameToAnIndependentReaderAfterARoundTrip) {
    for (const auto& c : ConformanceCases()) {
        if (!c.Accepted) {
            continue;
        }
        SCOPED_TRACE(c.File);
        const std::string text = VkzTest::ReadFile(VkzTest::FixturePath("JSONTestSuite/" + c.File));
        const ExactJsonValue value = Model::ParseExactJson(text);
        // Each layout is checked twice: Boost.JSON must find the same meaning in the written text
        // as in the original file, and our own reader must get an equal value back. Boost compares
        // converted numbers, so it would not notice a changed spelling such as 1.0 for 1.00; the
        // next test covers that.
        for (const auto layout : {Model::JsonLayout::Compact, Model::JsonLayout::Indented}) {
            const std::string written = Model::WriteExactJson(value, layout);
            EXPECT_EQ(Independent(written), Independent(text)) << written;
            EXPECT_EQ(Model::ParseExactJson(written), value) << written;
        }
    }
}

TEST(ExactJson, NumbersKeepTheirTextAndStringsTheirUnescapedText) {
    const ExactJsonValue value = Model::ParseExactJson(
        R"({ "b": [1.0, -0, 1E+2, 123456789012345678901234567890, 0.1e-400, 0E2342356], "a": "\u0041\n\ud83d\ude00" })");
    // Members keep their order, b before a. Characters outside ASCII are written as escapes with
    // upper-case digits, whatever the input used.
    EXPECT_EQ(Model::WriteExactJson(value),
              R"({"b":[1.0,-0,1E+2,123456789012345678901234567890,0.1e-400,0E2342356],"a":"A\n\uD83D\uDE00"})");
    ASSERT_EQ(value.Members.size(), 2u);
    EXPECT_EQ(value.Members[0].Name, "b");
    EXPECT_EQ(value.Members[1].Value.Text, "A\n\xF0\x9F\x98\x80");
    EXPECT_EQ(Model::WriteExactJson(value, Model::JsonLayout::Indented),
              "{\r\n  \"b\": [\r\n    1.0,\r\n    -0,\r\n    1E+2,\r\n    123456789012345678901234567890,\r\n"
              "    0.1e-400,\r\n    0E2342356\r\n  ],\r\n  \"a\": \"A\\n\\uD83D\\uDE00\"\r\n}");
}

TEST(ExactJson, RefusesWhatTheFormatsRefuseWithMessageAndPath) {
    struct Case {
        std::string Text;
        std::string Message; // empty: the reader's own words
        std::string Path;
    };
    std::vector<Case> cases = {
        {R"({"A":1,"a":2})", "", "-"},
        {R"({"A":1,"\u0041":2})", Duplicate("A"), "$.A"},
        {R"({"X":{"A":1},"Y":{"A":1}})", "", "-"},
        {R"([{"A":1},{"A":1}])", "", "-"},
        {R"({"A":{"B":1,"B":2}})", Duplicate("B"), "$.A.B"},
        {R"({"L":[0,{"B":1,"B":2}]})", Duplicate("B"), "$.L[1].B"},
        // The first problem in text order wins: the nested duplicate comes before the outer one.
        {R"({"A":{"C":1,"C":2},"A":3})", Duplicate("C"), "$.A.C"},
        {R"({"\ud800":1})", std::string(kBadName), "$"},
        {R"({"ok":{"x\udc00y":1}})", std::string(kBadName), "$.ok"},
        {"{\"\xC3\x28\":1}", std::string(kBadName), "$"},
        {R"({"a":"\ud800"})", "", "$.a"},
        {R"({"a":1,})", "", "$"},
        {R"([1,2,])", "", "$[2]"},
        {"{\"a\":1 // note\n}", "", "$"},
        {"[1] [2]", "The JSON text is not valid at byte 4: text follows the value.", ""},
        {"", std::string(kEmpty), ""},
        {" \r\n\t", std::string(kEmpty), ""},
        {R"({"a":[1,)", std::string(kCutOff), "$.a[1]"},
        {R"(["\ud800x"])", "", "$[0]"},
        {R"({"\ud800\n":1})", std::string(kBadName), "$"},
        {R"({"\\ud800":1,"\\ud800":2})", Duplicate("\\ud800"), "$.\\ud800"},
        {R"({"a")", std::string(kCutOff), "$.a"},
    };
    // Large objects: the repeat is found wherever the names so far are kept.
    const auto wide = [](int count, std::string_view last) {
        // Builds count members with different names, then one more named last. wide(2, "m0") gives
        // {"m0":0,"m1":1,"m0":0}.
        std::string text = "{";
        for (int i = 0; i < count; ++i) {
            text += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        }
        return text + "\"" + std::string(last) + "\":0}";
    };
    // Here the repeat is the 16th member and in the next case the 17th; the 40-member cases repeat
    // an early name and the latest one. M3 differs from m3 in case only and must be accepted.
    cases.push_back({wide(15, "m0"), Duplicate("m0"), "$.m0"});
    cases.push_back({wide(16, "m15"), Duplicate("m15"), "$.m15"});
    cases.push_back({wide(40, "m3"), Duplicate("m3"), "$.m3"});
    cases.push_back({wide(40, "m39"), Duplicate("m39"), "$.m39"});
    cases.push_back({wide(40, "M3"), "", "-"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        const auto refusal = RefusalOf(c.Text);
        // A path of "-" marks a text that must be accepted; no real path has that form.
        if (c.Path == "-") {
            EXPECT_FALSE(refusal) << refusal->Message;
            continue;
        }
        ASSERT_TRUE(refusal);
        if (c.Message.empty()) {
            EXPECT_EQ(refusal->Message.rfind("The JSON text is not valid at byte ", 0), 0u) << refusal->Message;
        } else {
            EXPECT_EQ(refusal->Message, c.Message);
        }
        EXPECT_EQ(refusal->Path, c.Path);
    }
}

TEST(ExactJson, AnUnreadableNameCarriesTheReadersErrorAsItsCause) {
    try {
        Model::ParseExactJson(R"({"\ud800":1})");
        FAIL() << "no refusal";
    } catch (const PolicyJsonError& error) {
        EXPECT_EQ(error.what(), std::string(kBadName));
        try {
            // Returns quietly when the error carries no nested exception, and the FAIL after it
            // catches that. A cause of another type than PolicyJsonError would escape both
            // handlers and fail the test.
            std::rethrow_if_nested(error);
            FAIL() << "no cause";
        } catch (const PolicyJsonError& cause) {
            EXPECT_EQ(std::string(cause.what()).rfind("The JSON text is not valid at byte ", 0), 0u) << cause.what();
        }
    }
}

TEST(ExactJson, NestingStopsAtTheDepthLimit) {
    // Gives depth arrays inside each other, the innermost one empty: nested(3) is [[[]]], so the
    // root counts as level 1.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_FALSE(RefusalOf(nested(64)));
    const auto refusal = RefusalOf(nested(65));
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->Message.find(" nests deeper than 64 levels."), std::string::npos) << refusal->Message;
    // The limit is inclusive, for a chosen MaxDepth as for the default of 64: three levels pass
    // with 3, four do not.
    EXPECT_FALSE(RefusalOf(nested(3), {.MaxDepth = 3}));
    EXPECT_TRUE(RefusalOf(nested(4), {.MaxDepth = 3}));
    // A negative limit is the caller's mistake and not a fault of the text, so it gives an
    // ArgumentError even for input as shallow as [].
    EXPECT_THROW(Model::ParseExactJson("[]", {.MaxDepth = -1}), Lumapak::Core::ArgumentError);
}
