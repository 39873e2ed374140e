/*
 * Exercises the OperationProgress value: its two derived flags, the normalizing of rates, its text
 * form, its equality and its hash. Most tests walk a table of inputs and expected results,
 * building each value through one helper that lets trailing fields stay absent. NaN, infinities,
 * negative zero and absent optionals recur because flags, printing and comparison each treat them
 * differently. Tests that check number text install a culture override before calling ToString,
 * since the expected decimal separator depends on the current culture.
 */
#include "Lumapak/PackageEngine/Operations/OperationProgress.h"
#include "Lumapak/Platform/Environment.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Lumapak::PackageEngine::Operations::OperationProgress;
using Lumapak::PackageEngine::Operations::OperationProgressStage;
using VkzTest::ScopedEnv;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// One input with the verdict expected for it. An empty value stands for a field that was not
// reported, which is a different case from a reported zero.
struct FlagCase {
    std::optional<double> value;
    bool accepted;
};

// The arguments are passed on by position, so their order must match the one OperationProgress
// expects: the two byte counts share a type, as do percentage and rate, and a swap would still
// compile. An omitted argument becomes an empty optional, not zero.
OperationProgress Report(OperationProgressStage stage, std::optional<double> percentage = {},
                         std::optional<std::uint64_t> downloaded = {}, std::optional<std::uint64_t> total = {},
                         std::optional<double> rate = {}) {
    return OperationProgress{stage, percentage, downloaded, total, rate};
}

} // namespace

TEST(OperationProgress, DeterminateNeedsAFiniteNonNegativePercentage) {
    const FlagCase cases[] = {{std::nullopt, false}, {-1.0, false}, {NaN, false}, {Inf, false},
                              {-Inf, false},         {0.0, true},   {42.5, true}, {100.0, true}};
    for (const auto& c : cases) {
        auto progress = Report(OperationProgressStage::Downloading, c.value);
        // The -999 appears only in the failure message, as a marker for an absent value that
        // cannot be dereferenced.
        EXPECT_EQ(progress.IsDeterminate(), c.accepted) << (c.value ? *c.value : -999);
    }
}

TEST(OperationProgress, ThroughputNeedsAFinitePositiveRateAndNormalizingDropsTheRest) {
    // Unlike the percentage, a rate of zero is rejected: 0.0 gives no throughput, while 0.5 is
    // enough.
    const FlagCase cases[] = {{std::nullopt, false}, {0.0, false}, {-5.0, false},    {NaN, false},
                              {Inf, false},          {0.5, true},  {1048576.0, true}};
    for (const auto& c : cases) {
        auto progress = Report(OperationProgressStage::Downloading, {}, {}, {}, c.value);
        EXPECT_EQ(progress.HasThroughput(), c.accepted) << (c.value ? *c.value : -999);
        // Normalizing must agree with HasThroughput on every row: a rejected rate comes back empty
        // and an accepted one unchanged, so 0.5 stays 0.5.
        const auto normalized = OperationProgress::NormalizeBytesPerSecond(c.value);
        EXPECT_EQ(normalized.has_value(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(*normalized, *c.value);
        }
    }
}

TEST(OperationProgress, ForStageHasOnlyTheStage) {
    const auto progress = OperationProgress::ForStage(OperationProgressStage::Uninstalling);
    EXPECT_EQ(progress.Stage, OperationProgressStage::Uninstalling);
    // Each optional is tested for presence, not for its number, so a field holding 0 would fail
    // here as well.
    EXPECT_FALSE(progress.Percentage || progress.BytesDownloaded || progress.BytesTotal || progress.BytesPerSecond);
    EXPECT_EQ(OperationProgress{}, OperationProgress::ForStage(OperationProgressStage::Unknown));
}

TEST(OperationProgress, TextFormInMemberOrder) {
    // Must be in place before the ToString calls below, because the decimal separator follows the
    // current culture.
    const Lumapak::Platform::ScopedCultureOverride culture("");
    struct Case {
        OperationProgress progress;
        const char* text;
    };
    // The rows cover text that is easy to break: an absent field leaves nothing between "= " and
    // the comma, -1 and NaN are still printed although their flags are False, the total reaches
    // the largest 64-bit unsigned value, and a stage without a name prints as its number, 9.
    const Case cases[] = {
        {OperationProgress::ForStage(OperationProgressStage::Installing),
         "OperationProgress { Stage = Installing, Percentage = , BytesDownloaded = , BytesTotal = , "
         "BytesPerSecond = , IsDeterminate = False, HasThroughput = False }"},
        {Report(OperationProgressStage::Downloading, 42.5, 1048576, 10485760, 1048576.0),
         "OperationProgress { Stage = Downloading, Percentage = 42.5, BytesDownloaded = 1048576, "
         "BytesTotal = 10485760, BytesPerSecond = 1048576, IsDeterminate = True, HasThroughput = True }"},
        {Report(OperationProgressStage::Updating, -1.0, 0, 18446744073709551615ULL, NaN),
         "OperationProgress { Stage = Updating, Percentage = -1, BytesDownloaded = 0, "
         "BytesTotal = 18446744073709551615, BytesPerSecond = NaN, IsDeterminate = False, HasThroughput = False }"},
        {Report(static_cast<OperationProgressStage>(9)),
         "OperationProgress { Stage = 9, Percentage = , BytesDownloaded = , BytesTotal = , "
         "BytesPerSecond = , IsDeterminate = False, HasThroughput = False }"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.progress.ToString(), c.text);
    }
}

// Numbers print as the shortest text that reads back as the same value, switching to the
// exponent form from 1E+17 up and below 1E-04.
TEST(OperationProgress, PercentagesPrintInTheGeneralNumberForm) {
    const Lumapak::Platform::ScopedCultureOverride culture("");
    // Negative zero keeps its sign in the text, although it compares equal to 0.0 in the equality
    // test further down.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0"},
        {100.0, "100"},
        {33.333333333333336, "33.333333333333336"},
        {0.1, "0.1"},
        {0.0001, "0.0001"},
        {0.00001, "1E-05"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1000000000000000"},
        {9007199254740992.0, "9007199254740992"},
        {1e17, "1E+17"},
        {-0.0, "-0"},
        {1.5e300, "1.5E+300"},
        {-2.25, "-2.25"},
        {Inf, "Infinity"},
        {-Inf, "-Infinity"},
    };
    for (const auto& [value, text] : cases) {
        const auto printed = Report(OperationProgressStage::Downloading, value).ToString();
        // The closing comma pins the end of the number. Without it, the expected "0" would also be
        // found in "Percentage = 0.1".
        EXPECT_NE(printed.find(std::string("Percentage = ") + text + ","), std::string::npos) << printed;
    }
}

TEST(OperationProgress, NumbersFollowTheCurrentCulture) {
    const Lumapak::Platform::ScopedCultureOverride culture("de-DE");
    const auto printed = Report(OperationProgressStage::Downloading, 42.5, {}, {}, 1536.25).ToString();
    // The first comma is the German decimal separator, the second ends the field.
    EXPECT_NE(printed.find("Percentage = 42,5,"), std::string::npos) << printed;
    EXPECT_NE(printed.find("BytesPerSecond = 1536,25, IsDeterminate = True"), std::string::npos) << printed;
}

TEST(OperationProgress, EqualityAndHashTreatNaNAlikeAndAbsentApart) {
    struct Case {
        OperationProgress a;
        OperationProgress b;
        bool equal;
    };
    const auto stage = OperationProgressStage::Downloading;
    // NaN differs from itself under the built-in comparison, so the first two rows need special
    // handling in the equality operator. An absent field never matches a present zero, while 0.0
    // and -0.0 count as equal despite their different bits.
    const Case cases[] = {
        {Report(stage, NaN), Report(stage, NaN), true},
        {Report(stage, {}, {}, {}, NaN), Report(stage, {}, {}, {}, NaN), true},
        {Report(stage, 0.0), Report(stage), false},
        {Report(stage, 0.0), Report(stage, -0.0), true},
        {Report(stage, 5.0, 10, 20, 1.0), Report(stage, 5.0, 10, 20, 1.0), true},
        {Report(stage, 5.0, 10, 20), Report(stage, 5.0, 11, 20), false},
        {Report(stage, 5.0, 10, 20), Report(stage, 5.0, 10), false},
        {Report(stage, {}, 0), Report(stage), false},
        {Report(stage), Report(OperationProgressStage::Installing), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.ToString() << " vs " << c.b.ToString();
        // The swapped comparison checks symmetry, for instance when only one side has a total.
        EXPECT_EQ(c.b == c.a, c.equal);
        // Equal values must share a hash, so 0.0 and -0.0 have to hash alike, as do two NaNs.
        // Unequal values may collide, so nothing is asserted for them.
        if (c.equal) {
            EXPECT_EQ(std::hash<OperationProgress>{}(c.a), std::hash<OperationProgress>{}(c.b)) << c.a.ToString();
        }
    }
}
