#include "Vestrel/Tamsel/Core/RestSource.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using Vestrel::Tamsel::Core::RestSource;

namespace {

int Sign(int value) { return (value > 0) - (value < 0); }

struct OrderCase {
    const char* A;
    const char* B;
    int Expected;
};

class CompareVersionStrings : public ::testing::TestWithParam<OrderCase> {};

const OrderCase kOrderCases[] = {
    {"1.10", "1.9", 1},
    {"1.0", "1.0.0", 0},
    {"1.0-beta", "1.0", 1}, // beta compares as text above "0"
    {"1.0-beta", "1.0-Beta", 0}, // text ignores case
    {"1.0-alpha", "1.0-beta", -1},
    {"<2.0", "2.0", -1},
    {"<2.0", "1.9", 1},
    {"<1.0", "2.0", -1},
    {"2.0", "<2.0", 1},
    {"  <  2.0", "2.0", -1}, // blanks around the prefix
    {"<2.0", "<2.0", 0},
    {"<2.0", "<1.0", 1},
    {"<<2.0", "<2.0", -1},
    {"> 2.0", "3.0", 1}, // ">" is no prefix: "> 2" is text above any digit
    {"1..2", "1.0.2", -1}, // an empty part is text below "0"
    {"1.", "1", -1},
    {"", "0", -1},
    {"", "", 0},
    {" 1 .2", "1.2", 0}, // blanks around a number
    {"+1.0", "1.0", 0}, // a leading sign
    {"-1", "1", -1}, // "-" splits: an empty part, then 1
    {"1.-1", "1.0", -1},
    {"01.2", "1.2", 0},
    {"9223372036854775808", "9223372036854775807", 1}, // beyond 64 bits compares as text
    {"10.0", "9.0", 1},
    {"1.2.3.4", "1.2.3", 1},
    {"2.0", "10.0a", -1},
};

TEST_P(CompareVersionStrings, OrdersAndIsAntisymmetric) {
    const auto& c = GetParam();
    EXPECT_EQ(Sign(RestSource::CompareVersionStrings(c.A, c.B)), c.Expected) << c.A << " vs " << c.B;
    EXPECT_EQ(Sign(RestSource::CompareVersionStrings(c.B, c.A)), -c.Expected) << c.B << " vs " << c.A;
}

INSTANTIATE_TEST_SUITE_P(Table, CompareVersionStrings, ::testing::ValuesIn(kOrderCases));

// Versions as sources write them: numbers without leading zeros, signs or blanks, words, empty
// parts, "<" prefixes. Over these the order must be a strict weak ordering, since the REST
// client sorts with it.
std::string RandomVersion(std::mt19937& random) {
    static const std::vector<std::string> parts = {"0", "1", "2", "9", "10", "11", "100", "a", "B", "beta", "rc", ""};
    std::string version;
    const auto prefixes = random() % 4 == 0 ? random() % 3 : 0;
    for (std::size_t i = 0; i < prefixes; ++i) {
        version += i == 0 ? "<" : " <";
    }
    const auto count = 1 + random() % 4;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            version += random() % 3 == 0 ? '-' : '.';
        }
        version += parts[random() % parts.size()];
    }
    return version;
}

TEST(CompareVersionStringsProperty, IsAStrictWeakOrderingOverSourceVersions) {
    std::mt19937 random(20261227);
    std::vector<std::string> versions;
    for (int i = 0; i < 200; ++i) {
        versions.push_back(RandomVersion(random));
    }
    // Every pair once; the triples then read the table.
    const std::size_t n = versions.size();
    std::vector<int> order(n * n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            order[i * n + j] = Sign(RestSource::CompareVersionStrings(versions[i], versions[j]));
        }
    }
    const auto less = [&](std::size_t i, std::size_t j) { return order[i * n + j] < 0; };
    const auto same = [&](std::size_t i, std::size_t j) { return order[i * n + j] == 0; };
    for (std::size_t a = 0; a < n; ++a) {
        ASSERT_TRUE(same(a, a)) << versions[a];
        for (std::size_t b = 0; b < n; ++b) {
            ASSERT_EQ(order[a * n + b], -order[b * n + a]) << versions[a] << " | " << versions[b];
            for (std::size_t c = 0; c < n; ++c) {
                if (less(a, b) && less(b, c)) {
                    ASSERT_TRUE(less(a, c)) << versions[a] << " < " << versions[b] << " < " << versions[c];
                }
                if (same(a, b) && same(b, c)) {
                    ASSERT_TRUE(same(a, c)) << versions[a] << " ~ " << versions[b] << " ~ " << versions[c];
                }
            }
        }
    }
}

} // namespace
