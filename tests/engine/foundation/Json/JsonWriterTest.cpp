/*
 * Pins the exact bytes the JSON writer produces, so a change in escaping, layout or number form
 * shows up as a failed comparison. Strings are checked through AppendString, whole values through
 * WriteIndented and WriteCompact. The escaping rules hold for member names as well as for values.
 */
#include "Lumapak/Core/Json/JsonWriter.h"
#include "Lumapak/Core/Errors.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Lumapak::Core::Json::JsonWriter;

namespace {

// AppendString adds to the string it is given, so a fresh one is passed to get the quoted text
// alone.
std::string Str(std::string_view text) {
    std::string out;
    JsonWriter::AppendString(out, text);
    return out;
}

TEST(JsonWriterTest, EscapesLikeTheDefaultEncoder) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        {"plain text / 123 ~", R"("plain text / 123 ~")"},
        {"a\"b", R"("a\u0022b")"},
        {"back\\slash", R"("back\\slash")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string_view("\x00\x01\x1f\x7f", 4), R"("\u0000\u0001\u001F\u007F")"},
        {"<b>&'+`", R"("\u003Cb\u003E\u0026\u0027\u002B\u0060")"},
        {"Pr\xC3\xBC"
         "fung",
         R"("Pr\u00FCfung")"},
        {"\xE2\x82\xAC", R"("\u20AC")"},
        {"\xF0\x9F\x98\x80", R"("\uD83D\uDE00")"},
        {"bad \xFF byte", R"("bad \uFFFD byte")"},
        {"cut \xE2\x82", R"("cut \uFFFD\uFFFD")"},
        {"\xED\xA0\x80", R"("\uFFFD\uFFFD\uFFFD")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Str(c.input), c.expected) << c.input;
    }
}

TEST(JsonWriterTest, IndentedLayoutWithChosenLineEnd) {
    // Empty containers stay on one line as {} or [], also when nested, and no line end follows the
    // closing brace.
    auto v = boost::json::parse(R"({"b":true,"a":[1,"x",{}],"e":[],"n":null,"o":{"k":-2}})");
    EXPECT_EQ(JsonWriter::WriteIndented(v, "\r\n"), "{\r\n"
                                                    "  \"b\": true,\r\n"
                                                    "  \"a\": [\r\n"
                                                    "    1,\r\n"
                                                    "    \"x\",\r\n"
                                                    "    {}\r\n"
                                                    "  ],\r\n"
                                                    "  \"e\": [],\r\n"
                                                    "  \"n\": null,\r\n"
                                                    "  \"o\": {\r\n"
                                                    "    \"k\": -2\r\n"
                                                    "  }\r\n"
                                                    "}");
    EXPECT_EQ(JsonWriter::WriteIndented(boost::json::parse(R"([1])"), "\n"), "[\n  1\n]");
    EXPECT_EQ(JsonWriter::WriteIndented(boost::json::object{}), "{}");
}

TEST(JsonWriterTest, CompactKeepsInsertionOrderAndEscapesNames) {
    // The names are added out of alphabetical order, so a writer that sorted them would fail here.
    boost::json::object o;
    o["zeta"] = 1;
    o["alpha"] = "x";
    o["<key>"] = false;
    EXPECT_EQ(JsonWriter::WriteCompact(o), R"({"zeta":1,"alpha":"x","\u003Ckey\u003E":false})");
    // This is the largest 64-bit unsigned value. It does not fit a signed integer, and a detour
    // through double would round it to 18446744073709551616.
    EXPECT_EQ(JsonWriter::WriteCompact(boost::json::value(std::uint64_t{18446744073709551615ULL})),
              "18446744073709551615");
}

TEST(JsonWriterTest, DoublesInShortestRoundTripForm) {
    struct Case {
        double input;
        std::string_view expected;
    };
    // Small values change to an exponent between 0.0001 and 0.00001, and the exponent has at least
    // two digits. 1e16 has 17 integer digits and stays fixed, 1e17 has 18 and does not. Doubles
    // near 1234567890123456.7 lie 0.25 apart, so that input is stored as ...456.75 and comes out
    // as ...456.8. Negative zero keeps its sign.
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {1.5, "1.5"},
        {0.1, "0.1"},
        {100.0, "100"},
        {0.0001, "0.0001"},
        {0.00001, "1E-05"},
        {1e14, "100000000000000"},
        {1.25e20, "1.25E+20"},
        {-3.5e-7, "-3.5E-07"},
        {1e300, "1E+300"},
        // Fixed notation reaches up to 17 integer digits, the most a double needs to read back.
        {1e15, "1000000000000000"},
        {1e16, "10000000000000000"},
        {1e17, "1E+17"},
        {9007199254740992.0, "9007199254740992"},
        {-1234567890123456.7, "-1234567890123456.8"},
        {12345678901234567890.0, "1.2345678901234567E+19"},
        {123456.789, "123456.789"},
        {0.30000000000000004, "0.30000000000000004"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsonWriter::WriteCompact(boost::json::value(c.input)), c.expected) << c.input;
    }
    // JSON has no notation for infinity or NaN, so the writer must refuse them instead of
    // producing text that no parser accepts.
    EXPECT_THROW(JsonWriter::WriteCompact(boost::json::value(std::numeric_limits<double>::infinity())),
                 Lumapak::Core::ArgumentError);
    EXPECT_THROW(JsonWriter::WriteCompact(boost::json::value(std::nan(""))), Lumapak::Core::ArgumentError);
}

} // namespace
