/*
 * Checks how version texts are parsed, ordered, compared for equality and hashed, under the SemVer
 * and the NuGet flavor. Texts go through TryParse into a value, whose parts are then read directly
 * or which is set against a second value with CompareTo. The tests are driven by tables, so a new
 * rule usually means a new row. Rows that must hold whatever the flavor run in a loop over both,
 * while letter case, where the flavors part, has a table with an expected result for each.
 */
#include "Lumapak/Core/Versions/SemanticVersion.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using Lumapak::Core::Versions::SemanticVersion;
using Lumapak::Core::Versions::SemanticVersionFlavor;

namespace {

constexpr SemanticVersionFlavor kBothFlavors[] = {SemanticVersionFlavor::SemVer, SemanticVersionFlavor::NuGet};

// A value-returning function cannot use ASSERT, so a text that fails to parse is reported here and
// the caller goes on with whatever TryParse left in the result.
SemanticVersion Parse(const std::string& text, SemanticVersionFlavor flavor) {
    SemanticVersion result;
    EXPECT_TRUE(SemanticVersion::TryParse(text, flavor, result)) << text;
    return result;
}

// The flavors are given per side so that mixed pairs can be compared too. The tables expect
// exactly -1, 0 or 1 from CompareTo, not just the sign.
int Compare(const std::string& a, SemanticVersionFlavor fa, const std::string& b, SemanticVersionFlavor fb) {
    return Parse(a, fa).CompareTo(Parse(b, fb));
}

} // namespace

TEST(SemanticVersion, ParsesLenientTexts) {
    struct Case {
        std::string text;
        // Holds four numbers whatever the text gives; the missing ones are zero, so "1" reads as
        // 1, 0, 0, 0.
        std::array<std::int32_t, 4> numbers;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {"V1.2.3-RC.1+build.5", {1, 2, 3, 0}, {"RC", "1"}},
        {"1.0.0+build-1", {1, 0, 0, 0}, {}}, // the "-" is part of the build metadata
        {"  v1.2\t", {1, 2, 0, 0}, {}},
        {"1", {1, 0, 0, 0}, {}},
        {"1.2.3.4", {1, 2, 3, 4}, {}},
        {"01.002.0003", {1, 2, 3, 0}, {}},
        {"2147483647.0", {2147483647, 0, 0, 0}, {}},
        {"1.0.0-", {1, 0, 0, 0}, {}},
        {"1.0.0-a..b.", {1, 0, 0, 0}, {"a", "b"}},
        {"1.0.0-x-y.Z", {1, 0, 0, 0}, {"x-y", "Z"}}, // only the first "-" starts the labels
        {"1.0.0-a b", {1, 0, 0, 0}, {"a b"}}, // identifiers are not checked
    };
    for (const auto flavor : kBothFlavors) {
        for (const auto& c : cases) {
            SemanticVersion v;
            // ASSERT ends the test at the first text that does not parse, since the checks below
            // would read a value without meaning.
            ASSERT_TRUE(SemanticVersion::TryParse(c.text, flavor, v)) << c.text;
            EXPECT_TRUE(v.IsValid());
            EXPECT_EQ(v.Numbers(), c.numbers) << c.text;
            EXPECT_EQ(v.Labels(), c.labels) << c.text;
            // The text is kept as given, not rebuilt from the numbers: "  v1.2\t" comes back with
            // its blanks and its "v".
            EXPECT_EQ(v.Original(), c.text);
            EXPECT_EQ(v.ToString(), c.text);
            EXPECT_EQ(v.Flavor(), flavor);
        }
    }
}

TEST(SemanticVersion, RejectedTextsGiveTheInvalidValueCarryingTheText) {
    // An absent text is refused like an empty one. 2147483648 is one above the largest signed
    // 32-bit number, and bytes outside ASCII count neither as digits nor as blanks to be trimmed.
    const std::optional<std::string> rejected[] = {
        std::nullopt, "",      "  \t", "1.2.3.4.5",  "1..2",
        "1. 2",       "-beta", "1.2.", ".1",         "+1.0",
        "1.-2",       "vv1",   "1.0x", "2147483648", "1.2.3\xC2\xA0-rc",
        "\xD9\xA1.0",
    };
    for (const auto& text : rejected) {
        // Starts from a value with another text, so the checks below show that a failed TryParse
        // overwrites its output instead of leaving it alone.
        SemanticVersion v = SemanticVersion::Invalid("placeholder");
        EXPECT_FALSE(SemanticVersion::TryParse(text, SemanticVersionFlavor::NuGet, v)) << text.value_or("(absent)");
        EXPECT_FALSE(v.IsValid());
        EXPECT_EQ(v.Original(), text.value_or(""));
        // NuGet was asked for, yet the invalid value reports SemVer: the requested flavor is not
        // carried over.
        EXPECT_EQ(v.Flavor(), SemanticVersionFlavor::SemVer);
        EXPECT_EQ(v.Numbers(), (std::array<std::int32_t, 4>{}));
        EXPECT_TRUE(v.Labels().empty());
        // Invalid values are equal whatever their texts, so their hash must not depend on the
        // text.
        EXPECT_EQ(std::hash<SemanticVersion>{}(v), 0u);
    }
}

TEST(SemanticVersion, InvalidValuesAreEqualAndSortBelowValidOnes) {
    const SemanticVersion a = SemanticVersion::Invalid("not a version");
    const SemanticVersion b = SemanticVersion::Invalid("");
    // Zero numbers with the pre-release label 0 make a very low valid version; an invalid value
    // must still sort below it.
    const SemanticVersion lowest = Parse("0.0.0-0", SemanticVersionFlavor::SemVer);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.CompareTo(lowest), -1);
    EXPECT_EQ(lowest.CompareTo(a), 1);
    EXPECT_LT(b, lowest);
}

TEST(SemanticVersion, PrecedenceChainInBothFlavors) {
    const std::string ascending[] = {
        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
        "1.0.0-rc.1",  "1.0.0",         "1.0.0.1-alpha",    "1.0.0.1",    "1.0.1",        "1.1",
        "2",           "10.0.0",
    };
    const std::size_t n = std::size(ascending);
    for (const auto fa : kBothFlavors) {
        for (const auto fb : kBothFlavors) {
            for (std::size_t i = 0; i < n; ++i) {
                for (std::size_t j = 0; j < n; ++j) {
                    // Each text meets each other one in both directions and also itself: 14 texts
                    // and four flavor pairs give 784 comparisons. The labels are all lower case,
                    // so mixing flavors must not change a result.
                    const int expected = i < j ? -1 : (i > j ? 1 : 0);
                    EXPECT_EQ(Compare(ascending[i], fa, ascending[j], fb), expected)
                        << ascending[i] << " vs " << ascending[j];
                }
            }
        }
    }
}

TEST(SemanticVersion, FlavorsDifferOnlyInLetterCase) {
    struct Case {
        std::string a;
        std::string b;
        int semVer; // both values SemVer
        int nuGet; // either value NuGet
    };
    // For "Beta" against "alpha", SemVer compares code units and "B" (0x42) comes before "a"
    // (0x61), giving -1; NuGet ignores case and puts beta after alpha, giving 1.
    const Case cases[] = {
        {"1.0.0-RC1", "1.0.0-rc1", -1, 0}, // upper case first in code-unit order
        {"1.0.0-Beta", "1.0.0-alpha", -1, 1},        {"1.0.0-alpha.Z", "1.0.0-alpha.a", -1, 1},
        {"1.0.0-ALPHA.2", "1.0.0-alpha.10", -1, -1}, // equal ignoring case, then numerically
        {"1.0.0-beta", "1.0.0-BETA.1", 1, -1},
    };
    using enum SemanticVersionFlavor;
    for (const auto& c : cases) {
        EXPECT_EQ(Compare(c.a, SemVer, c.b, SemVer), c.semVer) << c.a << " vs " << c.b;
        EXPECT_EQ(Compare(c.b, SemVer, c.a, SemVer), -c.semVer) << c.b << " vs " << c.a;
        EXPECT_EQ(Compare(c.a, NuGet, c.b, NuGet), c.nuGet) << c.a << " vs " << c.b;
        // One NuGet side is enough to make the comparison ignore case, whichever side it is.
        EXPECT_EQ(Compare(c.a, NuGet, c.b, SemVer), c.nuGet) << c.a << " vs " << c.b;
        EXPECT_EQ(Compare(c.a, SemVer, c.b, NuGet), c.nuGet) << c.a << " vs " << c.b;
        EXPECT_EQ(Compare(c.b, NuGet, c.a, NuGet), -c.nuGet) << c.b << " vs " << c.a;
    }
    const SemanticVersion upper = Parse("1.0.0-RC1", NuGet);
    const SemanticVersion lower = Parse("1.0.0-rc1", NuGet);
    EXPECT_EQ(upper, lower);
    EXPECT_EQ(std::hash<SemanticVersion>{}(upper), std::hash<SemanticVersion>{}(lower));
    EXPECT_NE(Parse("1.0.0-RC1", SemVer), Parse("1.0.0-rc1", SemVer));
}

TEST(SemanticVersion, LenientEqualitiesAndIdentifierRules) {
    struct Case {
        std::string a;
        std::string b;
        int order;
    };
    // In the last row the first identifiers already decide: "rc-1" is longer than "rc" and begins
    // with it, so it sorts higher and the "1" after the dot is not reached.
    const Case cases[] = {
        {"1", "1.0.0", 0},
        {"1.0.0", "1.0.0.0", 0},
        {"v1.0.0", "1.0.0", 0},
        {"1.0.0-", "1.0.0", 0},
        {"1.0.0-a..b", "1.0.0-a.b", 0},
        {"01.2", "1.2", 0},
        {"1.0.0+build.1", "1.0.0+build.2", 0},
        {"1.0.0-01", "1.0.0-1", 0}, // numeric identifiers by value
        {"1.0.0-2", "1.0.0-10", -1},
        {"1.0.0-999", "1.0.0-a", -1}, // numeric before alphanumeric
        {"1.0.0-2147483647", "1.0.0-2147483648", -1}, // the larger one is text, after numbers
        {"1.0.0-10000000000", "1.0.0-9999999999", -1}, // both beyond 32 bits: text order
        {"1.0.0-rc-1", "1.0.0-rc.1", 1}, // "rc-1" is one alphanumeric identifier
    };
    for (const auto flavor : kBothFlavors) {
        for (const auto& c : cases) {
            EXPECT_EQ(Compare(c.a, flavor, c.b, flavor), c.order) << c.a << " vs " << c.b;
            EXPECT_EQ(Compare(c.b, flavor, c.a, flavor), -c.order) << c.b << " vs " << c.a;
            // Values that compare equal must hash alike, or hashed containers would hold the same
            // version twice.
            if (c.order == 0) {
                EXPECT_EQ(std::hash<SemanticVersion>{}(Parse(c.a, flavor)),
                          std::hash<SemanticVersion>{}(Parse(c.b, flavor)))
                    << c.a;
            }
        }
    }
}
