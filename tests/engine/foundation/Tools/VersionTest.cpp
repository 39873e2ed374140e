#include "Lumapak/Core/Tools/Version.h"
#include "Lumapak/Core/Logging/Logger.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using Lumapak::Core::CoreTools::Version;
using Lumapak::Core::CoreTools::VersionStringToStruct;
using Lumapak::Core::Logging::Logger;
using Lumapak::Core::Versions::UnboundedInteger;

namespace {

// "1.2.0.0", with the Extra components appended: every component exactly as stored.
std::string Components(const Version& v) {
    std::string text =
        v.Major().ToString() + "." + v.Minor().ToString() + "." + v.Patch().ToString() + "." + v.Revision().ToString();
    for (const auto& extra : v.Extra()) {
        text += "." + extra.ToString();
    }
    return text;
}

const std::string kForty = "1234567890123456789012345678901234567890";

// Warnings logged while `action` runs.
std::vector<std::string> WarningsDuring(const std::function<void()>& action) {
    const std::size_t before = Logger::GetLogs().size();
    action();
    std::vector<std::string> warnings;
    const auto logs = Logger::GetLogs();
    for (std::size_t i = before; i < logs.size(); ++i) {
        if (logs[i].Severity == Lumapak::Core::Logging::LevelWarn) {
            warnings.push_back(logs[i].Content);
        }
    }
    return warnings;
}

} // namespace

namespace Lumapak::Core::CoreTools {
void PrintTo(const Version& v, std::ostream* os) { *os << Components(v); }
} // namespace Lumapak::Core::CoreTools

TEST(UnboundedInteger, NormalisesDigitsAndOrdersNumerically) {
    EXPECT_EQ(UnboundedInteger::FromDigits("000")->ToString(), "0");
    EXPECT_EQ(UnboundedInteger::FromDigits("00" + kForty)->ToString(), kForty);
    EXPECT_EQ(UnboundedInteger::FromDigits("0042"), UnboundedInteger(42));
    EXPECT_EQ(UnboundedInteger(INT64_MIN).ToString(), "-9223372036854775808");
    for (const char* bad : {"", "-1", "+1", " 1", "1a", "\xD9\xA1"}) {
        EXPECT_EQ(UnboundedInteger::FromDigits(bad), std::nullopt) << bad;
    }

    // Ascending; text order would put "10" before "9" and the 40-digit value before "5".
    const std::vector<UnboundedInteger> ascending = {UnboundedInteger(INT64_MIN),
                                                     UnboundedInteger(-10),
                                                     UnboundedInteger(-9),
                                                     UnboundedInteger(-1),
                                                     UnboundedInteger(0),
                                                     UnboundedInteger(5),
                                                     UnboundedInteger(9),
                                                     UnboundedInteger(10),
                                                     UnboundedInteger(INT64_MAX),
                                                     *UnboundedInteger::FromDigits("9223372036854775808"),
                                                     *UnboundedInteger::FromDigits(kForty)};
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            EXPECT_EQ(ascending[i] <=> ascending[j], i <=> j)
                << ascending[i].ToString() << " vs " << ascending[j].ToString();
        }
    }
}

TEST(DottedVersion, ReadsFreeTexts) {
    struct Case {
        std::string text;
        std::string components;
    };
    const Case cases[] = {
        {"1.2", "1.2.0.0"},
        {"1.2.", "1.2.0.0"},
        {"1..2", "1.0.2.0"},
        {"-1.2", "1.2.0.0"}, // only the very first character is never a separator
        {".5", "5.0.0.0"},
        {"..5", "0.5.0.0"},
        {"v1.2", "1.2.0.0"},
        {"1/2#3-4_5", "1.2.3.4.5"},
        {"2.4.1.beta3", "2.4.1.3"}, // letters between separators are skipped
        {"2.4.1-rc1", "2.4.1.1"},
        {"1.2+3", "1.23.0.0"}, // other characters join the digits around them
        {"1,2", "12.0.0.0"},
        {"1_2", "1.2.0.0"},
        {"1.2 147483647", "1.2147483647.0.0"},
        {"1.2 147483648", "1.0.0.0"}, // a joined segment must fit 32 bits
        {"1.2.3.4.0.0", "1.2.3.4"},
        {"1.2.3.4.0.5", "1.2.3.4.0.5"},
        {"1.2.3.4.5", "1.2.3.4.5"},
        {"007.0010", "7.10.0.0"},
        {kForty + ".00" + kForty + ".1", kForty + "." + kForty + ".1.0"},
        {"1.2.3.4.5." + kForty + ".0", "1.2.3.4.5." + kForty},
        {"", "0.0.0.0"},
        {"abc", "0.0.0.0"},
        {"1.\xD9\xA3", "1.0.0.0"}, // Arabic-Indic digit three: a digit, but not read as a number
        {"1.\xEF\xBC\x93", "1.0.0.0"}, // fullwidth three likewise
        {"1.\xFF"
         "2",
         "1.2.0.0"}, // a malformed byte is skipped like any other character
        {"1.2\xE2\x82", "1.2.0.0"}, // so is a sequence cut short at the end
        {"3." + std::string(1000, '9'), "3." + std::string(1000, '9') + ".0.0"},
        {"1.0b2", "-1.-1.-1.-1"},
        {"1.2.3 (x64)", "-1.-1.-1.-1"},
        {"1.0_beta2", "-1.-1.-1.-1"}, // "_" does not split the piece for this test
        {"1.0\xC3\xA4"
         "2",
         "-1.-1.-1.-1"}, // any letter counts, here a-umlaut
        {"1.0+2", "1.2.0.0"}, // no letter between the digits: accepted
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Components(VersionStringToStruct(c.text)), c.components) << c.text;
    }
    EXPECT_EQ(VersionStringToStruct("1.2.3.4.0.0").Extra().size(), 0u);
}

TEST(DottedVersion, UnreadableTextsGiveUnknownWithAWarning) {
    Version parsed;
    auto warnings = WarningsDuring([&] { parsed = VersionStringToStruct(std::nullopt); });
    EXPECT_EQ(parsed, Version::Unknown);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("Failed to parse version  to float"), std::string::npos) << warnings[0];

    warnings = WarningsDuring([&] { parsed = VersionStringToStruct("1.0b2"); });
    EXPECT_EQ(parsed, Version::Unknown);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("Version string 1.0b2 appears to contain non-numeric characters "
                               "within a numeric segment and will be treated as unknown"),
              std::string::npos)
        << warnings[0];

    warnings = WarningsDuring([&] { parsed = VersionStringToStruct("2.4.1-rc1"); });
    EXPECT_TRUE(warnings.empty());
}

TEST(DottedVersion, OrdersNumericallyWithUnknownLowest) {
    const std::string ascending[] = {
        "1.0b2", // Unknown
        "",
        "0.0.0.1",
        "1.2",
        "1.2.0.1",
        "1.2.3",
        "1.2.3.4",
        "1.2.3.4.0.5",
        "1.2.3.4.5",
        "2.4.1",
        "2.4.1-rc1",
        "9",
        "10",
        "99999999999999999999999999999", // 29 digits
        "100000000000000000000000000000", // 30 digits
        "000" + kForty,
    };
    const std::size_t n = std::size(ascending);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            const Version a = VersionStringToStruct(ascending[i]);
            const Version b = VersionStringToStruct(ascending[j]);
            const int expected = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(a.CompareTo(b), expected) << ascending[i] << " vs " << ascending[j];
            EXPECT_EQ(a < b, i < j) << ascending[i] << " vs " << ascending[j];
            EXPECT_EQ(a == b, i == j) << ascending[i] << " vs " << ascending[j];
        }
    }
}

TEST(DottedVersion, EqualTextsAndFirstDifference) {
    struct Case {
        std::string a;
        std::string b;
        int firstDifference;
    };
    const Case cases[] = {
        {"1.0", "1.0.0.0", 0},         {"01.002", "1.2", 0},      {"1.2.3.4.0.0", "1.2.3.4", 0},
        {"00" + kForty, kForty, 0},    {"1.2.3", "2.0", 1},       {"1.2", "1.3", 2},
        {"1.2.3", "1.2.4", 3},         {"1.2.3.4", "1.2.3.5", 4}, {"1.2.3.4.5", "1.2.3.4.6", 4},
        {"1.2.3.4", "1.2.3.4.0.1", 4}, {"1.0b2", "0", 1}, // Unknown differs from everything in its first component
    };
    for (const auto& c : cases) {
        const Version a = VersionStringToStruct(c.a);
        const Version b = VersionStringToStruct(c.b);
        EXPECT_EQ(a.FirstDifferingComponent(b), c.firstDifference) << c.a << " vs " << c.b;
        EXPECT_EQ(b.FirstDifferingComponent(a), c.firstDifference) << c.b << " vs " << c.a;
        if (c.firstDifference == 0) {
            EXPECT_EQ(a, b) << c.a << " vs " << c.b;
            EXPECT_EQ(std::hash<Version>{}(a), std::hash<Version>{}(b)) << c.a;
        }
    }
}

TEST(DottedVersion, FromSegmentsDropsOnlyTrailingZerosBeyondTheFourth) {
    const Version v = Version::FromSegments({1, 0, 0, 0, 0, 7, 0, 0});
    EXPECT_EQ(Components(v), "1.0.0.0.0.7");
    EXPECT_EQ(Components(Version::FromSegments({0, 0, 0, 0, 0})), "0.0.0.0");
    EXPECT_EQ(Components(Version::FromSegments({})), "0.0.0.0");
    EXPECT_EQ(Components(Version::FromSegments({3})), "3.0.0.0");
    EXPECT_EQ(Components(Version::Unknown), "-1.-1.-1.-1");
}
