/*
 * Checks how an installed version is placed among catalogue versions by their installed-version
 * ranges: the catalogue version itself when a range holds it, a "<" or ">" bound when it lies
 * outside, or no answer. Both tables of cases go through FirstMapping, which stops at the first of
 * three operations to give a value, so a row tests their order as well as their results. The last
 * test calls the helpers for the latest anchored version and for leading numbers directly.
 */
#include "Vestrel/Tamsel/Core/ArpVersionMapping.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Vestrel::Tamsel::Core;

namespace {

// The answer of the three operations in the order a caller tries them.
Text FirstMapping(const std::vector<ArpVersionRange>& entries, const Text& installed, const Text& latest) {
    if (Text range = ArpVersionMapping::MapArpVersionToCatalog(entries, installed)) {
        return range;
    }
    if (Text below = ArpVersionMapping::LessThanLatestArpAnchoredVersion(entries, installed)) {
        return below;
    }
    return ArpVersionMapping::GreaterThanLatestArpAnchoredVersion(entries, installed, latest);
}

TEST(ArpVersionMapping, WorkedCases) {
    const std::vector<ArpVersionRange> twoRanges{{"2.0", "2.0.0.100", "2.0.0.199"}, {"1.0", "1.0.0.100", "1.0.0.199"}};
    struct Case {
        std::vector<ArpVersionRange> entries;
        Text installed;
        Text latest;
        Text expected;
    };
    // In row three 3.0 is below 3.0.5 and above the older range's 2.0.9, which gives "< 3.0"; in
    // row four the older range 3.0.1 to 3.0.4 lies above 3.0, so nothing fits. In row five 10.3.1
    // exceeds 10.2.9 and the leading numbers 100 and 10 differ. Row six gives nothing because the
    // latest, 100.3, is not the anchored 100.2, and row seven because 2.1 and 2.5 share the
    // leading number 2.
    const Case cases[] = {
        {twoRanges, "2.0.0.150", "2.0", "2.0"},
        {twoRanges, "1.0.0.120", "2.0", "1.0"},
        {{{"3.0", "3.0.5", "3.0.9"}, {"2.0", "2.0.0", "2.0.9"}}, "3.0", "3.0", "< 3.0"},
        {{{"3.0", "3.0.5", "3.0.9"}, {"2.0", "3.0.1", "3.0.4"}}, "3.0", "3.0", std::nullopt},
        {{{"100.2", "10.2.0", "10.2.9"}}, "10.3.1", "100.2", "> 100.2"},
        {{{"100.2", "10.2.0", "10.2.9"}}, "10.3.1", "100.3", std::nullopt},
        {{{"2.1", "2.1.0", "2.1.9"}}, "2.5", "2.1", std::nullopt},
        {twoRanges, "Unknown", "2.0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installed.value_or("(none)"));
        EXPECT_EQ(FirstMapping(c.entries, c.installed, c.latest), c.expected);
    }
}

TEST(ArpVersionMapping, EdgeCases) {
    struct Case {
        const char* name;
        std::vector<ArpVersionRange> entries;
        Text installed;
        Text latest;
        Text expected;
    };
    // The order of entries matters: 5.7 lies in both 5.0 to 6.0 and 5.5 to 7.0, and the entry
    // listed first answers.
    const Case cases[] = {
        {"entries without ranges give nothing",
         {{"1.0", std::nullopt, std::nullopt}, {"2.0", std::nullopt, std::nullopt}},
         "1.0",
         "2.0",
         std::nullopt},
        {"the first of two holding ranges wins", {{"1.0", "5.0", "6.0"}, {"2.0", "5.5", "7.0"}}, "5.7", "2.0", "1.0"},
        {"bounds are included", {{"1.0", "5.0", "6.0"}}, "6.0", "1.0", "1.0"},
        {"a lone upper bound still bounds the older versions",
         {{"3.0", "3.0.5", "3.0.9"}, {"2.0", std::nullopt, "3.0.4"}},
         "3.0",
         "3.0",
         std::nullopt},
        {"a lone upper bound below the installed version",
         {{"3.0", "3.0.5", "3.0.9"}, {"2.0", std::nullopt, "2.9"}},
         "3.0",
         "3.0",
         "< 3.0"},
        {"no older entry: no bound", {{"3.0", "3.0.5", "3.0.9"}}, "3.0", "3.0", "< 3.0"},
        {"a leading letter has no leading number", {{"100.2", "v10.2.0", "v10.2.9"}}, "v10.3.1", "100.2", std::nullopt},
        {"leading white space before the digits", {{"100.2", "10.2.0", " 10.2.9"}}, "10.3.1", "100.2", "> 100.2"},
        {"the latest catalogue version ignores case", {{"1.0-BETA", "5.0", "5.1"}}, "5.3", "1.0-beta", "> 1.0-BETA"},
        {"an empty installed version", {{"1.0", "", "9"}}, "", "1.0", std::nullopt},
        {"unknown in other case", {{"1.0", "0", "9"}}, "UNKNOWN", "1.0", std::nullopt},
        {"no installed version", {{"1.0", "0", "9"}}, std::nullopt, "1.0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FirstMapping(c.entries, c.installed, c.latest), c.expected);
    }
}

TEST(ArpVersionMapping, LatestAnchoredVersionAndLeadingNumbers) {
    // 3.0 is passed over because it has no lower bound; of the two entries with both bounds, 2.0
    // is the higher.
    EXPECT_EQ(
        ArpVersionMapping::LatestArpAnchoredVersion({{"1.0", "1", "2"}, {"3.0", std::nullopt, "9"}, {"2.0", "3", "4"}}),
        "2.0");
    EXPECT_EQ(ArpVersionMapping::LatestArpAnchoredVersion({{"2.0", "1", "2"}, {"2.0.0", "3", "4"}}), "2.0")
        << "the first of equal versions";
    EXPECT_EQ(ArpVersionMapping::LatestArpAnchoredVersion({{"2.0", "1", std::nullopt}}), std::nullopt);

    // Leading blanks are skipped, but the leading zero is kept.
    EXPECT_EQ(ArpVersionMapping::LeadingVersionNumber("  042.1"), "042");
    EXPECT_EQ(ArpVersionMapping::LeadingVersionNumber("v1"), std::nullopt);
    // 07 and 7 count as different, so leading numbers are compared as text and not by value.
    EXPECT_TRUE(ArpVersionMapping::HasDifferentLeadingVersionNumber("07.1", "7.1"));
    EXPECT_FALSE(ArpVersionMapping::HasDifferentLeadingVersionNumber("7.1", "7.9"));
    // When one side has no leading number the answer is false, not "different".
    EXPECT_FALSE(ArpVersionMapping::HasDifferentLeadingVersionNumber("x", "7"));
}

} // namespace
