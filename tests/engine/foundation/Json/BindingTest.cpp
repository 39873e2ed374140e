/*
 * Checks the conversion between C++ values and JSON text in both directions: described records,
 * integers, ordered and caseless objects, and dates. Boost.Describe lists the members of each
 * record, and specialisations of JsonRecordRules tighten how single records are read. They have to
 * stand before the first read or write of their record, since a specialisation must precede its
 * first use. Most tests read a short text and compare the result with the defaulted equality, or
 * expect an InvalidDataError whose message names the place in the document.
 */
#include "Lumapak/Core/Json/Binding.h"

#include "Lumapak/Core/Text/Strings.h"

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>
#include <gtest/gtest.h>

#include <map>

namespace BindingTestTypes {

// The values leave a gap, so writing Blue as 2 shows that the number is its value and not its
// position.
enum class Color : std::int32_t { Red = 0, Blue = 2 };
BOOST_DESCRIBE_ENUM(Color, Red, Blue)

struct Inner {
    std::int32_t Count = 0;
    std::optional<std::string> Label;
    bool operator==(const Inner&) const = default;
};
// Records are written in the order of this list, and a member left out of it has no part in
// reading or writing.
BOOST_DESCRIBE_STRUCT(Inner, (), (Count, Label))

struct Outer {
    // A default other than the empty text lets a test tell a member that was missing from one that
    // was read as empty.
    std::string Name = "unnamed";
    bool Enabled = false;
    std::optional<std::chrono::system_clock::time_point> When;
    std::vector<std::int64_t> Values;
    Inner Child;
    Color Tint = Color::Red;
    double Ratio = 0.0;
    bool operator==(const Outer&) const = default;
};
BOOST_DESCRIBE_STRUCT(Outer, (), (Name, Enabled, When, Values, Child, Tint, Ratio))

struct StrictInner {
    std::string Text = "default";
    bool operator==(const StrictInner&) const = default;
};
BOOST_DESCRIBE_STRUCT(StrictInner, (), (Text))

struct StrictOuter {
    // Not empty by default, so that a null read as an empty array can be seen to clear the 7.
    std::vector<std::int32_t> Values{7};
    std::string Name = "default";
    std::optional<StrictInner> Child;
    bool operator==(const StrictOuter&) const = default;
};
BOOST_DESCRIBE_STRUCT(StrictOuter, (), (Values, Name, Child))

struct Complete {
    std::optional<std::string> Text;
    std::optional<Inner> Child;
    bool operator==(const Complete&) const = default;
};
BOOST_DESCRIBE_STRUCT(Complete, (), (Text, Child))

} // namespace BindingTestTypes

// Applies to the members of StrictOuter itself. A nested record goes by its own rules, which is
// why a null Text inside Child is still refused.
template <> struct Lumapak::Core::Json::JsonRecordRules<BindingTestTypes::StrictOuter> {
    static constexpr bool RejectUnknownMembers = true;
    static constexpr bool NullReadsAsEmpty = true;
};
template <> struct Lumapak::Core::Json::JsonRecordRules<BindingTestTypes::Complete> {
    static constexpr bool RejectUnknownMembers = false;
    static constexpr bool NullReadsAsEmpty = false;
    // The other two specialisations do not name this rule, and their records accept missing
    // members.
    static constexpr bool RequireAllMembers = true;
};
template <> struct Lumapak::Core::Json::JsonRecordRules<BindingTestTypes::StrictInner> {
    static constexpr bool RejectUnknownMembers = true;
    static constexpr bool NullReadsAsEmpty = false;
};

namespace {

using namespace BindingTestTypes;
using namespace std::chrono_literals;
namespace Json = Lumapak::Core::Json;
using Json::UtcTime;
using Lumapak::Core::InvalidDataError;

TEST(JsonBindingTest, DescribedRecordsRoundTripInDescriptionOrder) {
    Outer value;
    value.Name = "WinGet";
    value.Enabled = true;
    // The fraction is a whole number of 100 ns steps, which the seven written digits can hold, so
    // the value survives the round trip exactly.
    value.When = std::chrono::sys_days{std::chrono::year(2025) / 3 / 1} + 8h + 15min + 30s + 123456700ns;
    // 9007199254740993 is 2^53 + 1, which a double cannot hold. It would come back changed if
    // integers passed through floating point.
    value.Values = {1, -2, 9007199254740993};
    value.Child = {3, std::nullopt};
    value.Tint = Color::Blue;
    value.Ratio = 0.5;

    const std::string text = Json::WriteJson(value);
    // An empty optional is written as null and not left out. The enum is written as a number.
    EXPECT_EQ(text, R"({"Name":"WinGet","Enabled":true,"When":"2025-03-01T08:15:30.1234567Z",)"
                    R"("Values":[1,-2,9007199254740993],"Child":{"Count":3,"Label":null},"Tint":2,"Ratio":0.5})");
    EXPECT_EQ(Json::ReadJson<Outer>(text), value);
}

TEST(JsonBindingTest, MissingMembersKeepDefaultsAndUnknownOnesAreIgnored) {
    // Member names are matched with their letter case, so "name" is an unknown member and Name
    // keeps "unnamed".
    const Outer read = Json::ReadJson<Outer>(R"({"Enabled": true, "Other": {"deep": [1, 2]}, "name": "case differs"})");
    Outer expected;
    expected.Enabled = true;
    EXPECT_EQ(read, expected);
}

TEST(JsonBindingTest, MismatchesNameTheirPlace) {
    struct Case {
        const char* json;
        const char* message;
    };
    // Places start at "$" for the document itself, with ".Name" for members and "[1]" for array
    // elements counted from zero. Nothing is converted to fit: "3" in quotes, 1.0 and 2147483648,
    // one more than the largest 32-bit value, are all refused for Count. Text after a complete
    // document makes the whole document invalid.
    const Case cases[] = {
        {R"({"Child": {"Count": "3"}})",
         "The JSON value at $.Child.Count could not be read as a signed 32-bit integer."},
        {R"({"Child": {"Count": 2147483648}})", "at $.Child.Count could not be read as a signed 32-bit integer"},
        {R"({"Child": {"Count": 1.0}})", "at $.Child.Count"},
        {R"({"Child": null})", "The JSON value at $.Child could not be read as an object."},
        {R"({"Values": [1, "x"]})", "at $.Values[1] could not be read as a signed 64-bit integer"},
        {R"({"Values": null})", "at $.Values could not be read as an array"},
        {R"({"Name": null})", "at $.Name could not be read as a string"},
        {R"({"Enabled": 1})", "at $.Enabled could not be read as a boolean"},
        {R"({"When": "2025-02-30T00:00:00Z"})", "at $.When could not be read as an ISO 8601 date and time"},
        {R"([])", "The JSON value at $ could not be read as an object."},
        {R"({"Name": )", "The text is not a valid JSON document"},
        {R"({} {})", "The text is not a valid JSON document"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            (void)Json::ReadJson<Outer>(c.json);
            ADD_FAILURE() << "no error";
        } catch (const InvalidDataError& e) {
            // Looks for a part of the message, since some rows give only the place.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// Each type is tested at its edge: 255 fits eight bits and 256 is refused instead of wrapping to
// 0. The largest unsigned 64-bit value is read as uint64 but refused as int64. A whole number is
// accepted for a double.
TEST(JsonBindingTest, IntegersMustFitTheirType) {
    EXPECT_EQ(Json::ReadJson<std::uint8_t>("255"), 255);
    EXPECT_THROW((void)Json::ReadJson<std::uint8_t>("256"), InvalidDataError);
    EXPECT_THROW((void)Json::ReadJson<std::uint32_t>("-1"), InvalidDataError);
    EXPECT_EQ(Json::ReadJson<std::uint64_t>("18446744073709551615"), 18446744073709551615u);
    EXPECT_THROW((void)Json::ReadJson<std::int64_t>("18446744073709551615"), InvalidDataError);
    EXPECT_EQ(Json::ReadJson<std::int64_t>("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(Json::WriteJson(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(Json::ReadJson<double>("3"), 3.0);
}

TEST(JsonBindingTest, ObjectsKeepOrderOrRefuseDuplicateKeys) {
    // Keeps the order of the text, so writing it again gives the same sequence, whereas the map
    // below is written in key order.
    const auto ordered = Json::ReadJson<Json::OrderedObject<int>>(R"({"b": 1, "a": 2, "C": 3})");
    ASSERT_EQ(ordered.size(), 3u);
    EXPECT_EQ(ordered[0].first, "b");
    EXPECT_EQ(ordered[2].first, "C");
    EXPECT_EQ(Json::WriteJson(ordered), R"({"b":1,"a":2,"C":3})");

    using Caseless = std::map<std::string, int, Lumapak::Core::Text::OrdinalIgnoreCaseLess>;
    const auto map = Json::ReadJson<Caseless>(R"({"WinGet": 1, "Scoop": 2})");
    EXPECT_EQ(map.at("winget"), 1);
    EXPECT_EQ(Json::WriteJson(map), R"({"Scoop":2,"WinGet":1})");
    // The two keys are equal under this comparer. Refusing them avoids silently losing one of the
    // values.
    EXPECT_THROW((void)Json::ReadJson<Caseless>(R"({"WinGet": 1, "winget": 2})"), InvalidDataError);
}

TEST(JsonBindingTest, UtcTimesAreParsedFromIsoTexts) {
    const UtcTime day = std::chrono::sys_days{std::chrono::year(2025) / 3 / 1};
    struct Case {
        const char* text;
        std::optional<UtcTime> time;
    };
    // Offsets are taken off to reach UTC: 09:15:30+01:00 is 08:15:30, and 00:15:30-08:00 is the
    // same moment. A text without a zone counts as UTC. Digits past the seventh are cut, so
    // .123456789 becomes 123456700 ns. The limits near 1677 and 2262 come from a clock that counts
    // nanoseconds in 64 bits.
    const Case cases[] = {
        {"2025-03-01T08:15:30.1234567Z", day + 8h + 15min + 30s + 123456700ns},
        {"2025-03-01T08:15:30Z", day + 8h + 15min + 30s},
        {"2025-03-01T08:15:30.5Z", day + 8h + 15min + 30s + 500ms},
        {"2025-03-01T08:15:30.123456789Z", day + 8h + 15min + 30s + 123456700ns},
        {"2025-03-01T08:15:30", day + 8h + 15min + 30s},
        {"2025-03-01T08:15Z", day + 8h + 15min},
        {"2025-03-01T09:15:30+01:00", day + 8h + 15min + 30s},
        {"2025-03-01T00:15:30-08:00", day + 8h + 15min + 30s},
        {"2025-03-01", day},
        {"2024-02-29T23:59:59Z", std::chrono::sys_days{std::chrono::year(2024) / 2 / 29} + 23h + 59min + 59s},
        {"2025-02-29T00:00:00Z", std::nullopt},
        {"2025-03-01T24:00:00Z", std::nullopt},
        {"2025-03-01T08:60:00Z", std::nullopt},
        {"2025-03-01T08:15:30.Z", std::nullopt},
        {"2025-03-01T08:15:30Zx", std::nullopt},
        {"2025-3-1T08:15:30Z", std::nullopt},
        {"2025-03-01 08:15:30Z", std::nullopt},
        // Beyond what the clock can hold: never wrapped into another date.
        {"9999-12-31T23:59:59.9999999Z", std::nullopt},
        {"0001-01-01T00:00:00Z", std::nullopt},
        {"2262-04-12T00:00:00Z", std::nullopt},
        {"1677-09-21T00:00:00Z", std::nullopt},
        {"2262-04-11T00:00:00Z", std::chrono::sys_days{std::chrono::year(2262) / 4 / 11}},
        {"1677-09-22T00:00:00Z", std::chrono::sys_days{std::chrono::year(1677) / 9 / 22}},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Json::ParseUtcTime(c.text), c.time);
    }
    // Formatting writes seven digits, so a single nanosecond disappears.
    EXPECT_EQ(Json::FormatUtcTime(day + 1ns), "2025-03-01T00:00:00.0000000Z");
}

TEST(JsonBindingTest, RecordRulesRefuseUnknownMembersAndReadNullAsEmpty) {
    // The optional becomes nullopt, and the other two become empty instead of keeping 7 and
    // "default".
    EXPECT_EQ(Json::ReadJson<StrictOuter>(R"({"Values": null, "Name": null, "Child": null})"),
              (StrictOuter{{}, "", std::nullopt}));
    // An empty object is not null: Child is present and holds its own defaults.
    EXPECT_EQ(Json::ReadJson<StrictOuter>(R"({"Child": {}})").Child, StrictInner{});
    const struct {
        const char* Text;
        const char* Message;
    } refused[] = {
        {R"({"Extra": 1})", "The JSON member $.Extra is not part of the format."},
        {R"({"name": ""})", "The JSON member $.name is not part of the format."},
        {R"({"Child": {"Text": "", "More": 2}})", "The JSON member $.Child.More is not part of the format."},
        {R"({"Child": {"Text": null}})", "The JSON value at $.Child.Text could not be read as a string."},
    };
    for (const auto& c : refused) {
        try {
            Json::ReadJson<StrictOuter>(c.Text);
            ADD_FAILURE() << c.Text;
        } catch (const InvalidDataError& error) {
            EXPECT_STREQ(error.what(), c.Message);
        }
    }
    // Records without rules still ignore what they do not know.
    EXPECT_NO_THROW(Json::ReadJson<Inner>(R"({"Count": 1, "Other": true})"));
}

TEST(JsonBindingTest, CalendarValuesUseTheirIsoForms) {
    using namespace std::chrono;
    // The first argument is the UTC time and the second the offset, so 09:00:00.5 with 60 minutes
    // is written as 10:00:00.5.
    const Lumapak::Core::Text::DateTimeOffset time(sys_days(year(2026) / 12 / 27) + 9h + 500ms, 60min);
    EXPECT_EQ(Json::WriteJson(time), R"("2026-12-27T10:00:00.5\u002B01:00")");
    EXPECT_EQ(Json::ReadJson<Lumapak::Core::Text::DateTimeOffset>(R"("2026-12-27T10:00:00.5+01:00")"), time);
    EXPECT_EQ(Json::WriteJson(year(2026) / 12 / 26), R"("2026-12-26")");
    EXPECT_EQ(Json::ReadJson<year_month_day>(R"("2026-12-26")"), year(2026) / 12 / 26);
    // A date must be the whole text, so a time behind it is refused and not dropped.
    EXPECT_THROW(Json::ReadJson<year_month_day>(R"("2026-12-26T00:00")"), InvalidDataError);
    EXPECT_THROW(Json::ReadJson<Lumapak::Core::Text::Guid>(R"("x")"), InvalidDataError);
}

} // namespace

TEST(JsonBindingTest, RecordsRequiringEveryMemberRefuseAMissingOneButTakeNull) {
    // A null counts as present, so both members may be null. Only leaving one out is an error.
    EXPECT_EQ(Json::ReadJson<Complete>(R"({"Text": null, "Child": null})"), Complete{});
    try {
        Json::ReadJson<Complete>(R"({"Text": "a"})");
        ADD_FAILURE() << "a missing member was accepted";
    } catch (const InvalidDataError& error) {
        // Text was given, so the message names the one member that is absent.
        EXPECT_STREQ(error.what(), "The JSON member $.Child is missing.");
    }
    // Records whose rules do not ask for it keep their defaults for missing members.
    EXPECT_EQ(Json::ReadJson<Inner>(R"({})"), Inner{});
}
