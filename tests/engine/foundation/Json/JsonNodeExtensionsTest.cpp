/*
 * Checks how parsed JSON values are turned into arrays, booleans and text, including the lenient
 * cases. A test parses the JSON of its case, runs the conversion inside ErrorOf and compares both
 * outcomes with the table. ErrorOf turns a raised error into its type name, so accepted and
 * refused input can stand in the same list.
 */
#include "Lumapak/Core/Json/JsonNodeExtensions.h"
#include "Lumapak/Core/Errors.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace Lumapak::Core;
using Lumapak::Core::Json::JsonNodeExtensions;

namespace {

// "" when the call raised nothing, else the failure's type name.
template <class F> std::string ErrorOf(F&& call) {
    // Only errors derived from the program's own Error are turned into a name. Another exception
    // passes through and fails the test.
    try {
        call();
        return "";
    } catch (const Lumapak::Core::Error& e) {
        return e.TypeName();
    }
}

} // namespace

TEST(JsonNodeExtensions, AsArray2TakesSingleValuesAndEmptyObjectsAsArrays) {
    struct Case {
        std::string json;
        std::string expected; // the array as JSON, or the failure's type name
    };
    const Case cases[] = {
        {R"("--silent")", R"(["--silent"])"},
        {R"(5)", R"([5])"},
        {R"(true)", R"([true])"},
        {R"({})", R"([])"},
        {R"(["a","b"])", R"(["a","b"])"},
        {R"([])", R"([])"},
        {R"({"a":1})", "InvalidOperationError"},
        {R"(null)", "InvalidOperationError"},
    };
    for (const auto& c : cases) {
        const auto node = boost::json::parse(c.json);
        std::string got;
        // Serializing inside the lambda leaves got empty when AsArray2 throws, and the error name
        // is compared instead: 5 gives "[5]", {"a":1} gives "InvalidOperationError".
        const auto error = ErrorOf([&] { got = boost::json::serialize(JsonNodeExtensions::AsArray2(node)); });
        EXPECT_EQ(error.empty() ? got : error, c.expected) << c.json;
    }
}

TEST(JsonNodeExtensions, GetValReadsBooleansLeniently) {
    struct Case {
        std::string json;
        std::optional<bool> expected;
        std::string error;
    };
    // Outer white space and letter case are ignored, inner spaces are not. Text that is no boolean
    // raises InvalidDataError, while a value of another kind, such as the number 1, raises
    // InvalidOperationError.
    const Case cases[] = {
        {R"(true)", true, ""},
        {R"(false)", false, ""},
        {R"("TRUE")", true, ""},
        {R"("fAlSe")", false, ""},
        {R"("  false  ")", false, ""},
        {R"("\ttrue\n")", true, ""},
        {R"("yes")", std::nullopt, "InvalidDataError"},
        {R"("1")", std::nullopt, "InvalidDataError"},
        {R"("")", std::nullopt, "InvalidDataError"},
        {R"("tr ue")", std::nullopt, "InvalidDataError"},
        {R"(1)", std::nullopt, "InvalidOperationError"},
        {R"(null)", std::nullopt, "InvalidOperationError"},
        {R"({})", std::nullopt, "InvalidOperationError"},
    };
    for (const auto& c : cases) {
        const auto node = boost::json::parse(c.json);
        std::optional<bool> got;
        EXPECT_EQ(ErrorOf([&] { got = JsonNodeExtensions::GetVal<bool>(node); }), c.error) << c.json;
        EXPECT_EQ(got, c.expected) << c.json;
    }
}

TEST(JsonNodeExtensions, GetValReadsTextAndTakesEmptyObjectAsEmptyText) {
    struct Case {
        std::string json;
        std::optional<std::string> expected;
        std::string error;
    };
    // An object reads as empty text even when it has members, as {"a":"b"} shows; null, a number
    // or an array is refused.
    const Case cases[] = {
        {R"("C:\\Tools")", "C:\\Tools", ""},
        {R"("")", "", ""},
        {R"({})", "", ""},
        {R"({"a":"b"})", "", ""},
        {R"(3)", std::nullopt, "InvalidOperationError"},
        {R"(null)", std::nullopt, "InvalidOperationError"},
        {R"(["x"])", std::nullopt, "InvalidOperationError"},
    };
    for (const auto& c : cases) {
        const auto node = boost::json::parse(c.json);
        std::optional<std::string> got;
        EXPECT_EQ(ErrorOf([&] { got = JsonNodeExtensions::GetVal<std::string>(node); }), c.error) << c.json;
        EXPECT_EQ(got, c.expected) << c.json;
    }
}
