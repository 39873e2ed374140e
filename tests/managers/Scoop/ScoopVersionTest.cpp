// The order of Scoop versions: one table of pairs, each checked both ways round and against
// itself, so an asymmetric rule or a broken equality shows as well as a wrong order.

#include "Lumapak/PackageEngine/Scoop/ScoopVersion.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Lumapak::PackageEngine::Scoop::ScoopVersion;

struct OrderCase {
    const char* X;
    const char* Y;
    std::optional<int> Expected; // the sign of y - x; none when the two are not ordered
};

constexpr std::optional<int> Unordered = std::nullopt;

void ExpectOrder(const OrderCase& c) {
    EXPECT_EQ(ScoopVersion::Compare(c.X, c.Y, '-'), c.Expected) << c.X << " against " << c.Y;
    const auto reversed = c.Expected ? std::optional<int>(-*c.Expected) : Unordered;
    EXPECT_EQ(ScoopVersion::Compare(c.Y, c.X, '-'), reversed) << c.Y << " against " << c.X;
}

TEST(ScoopVersionTest, OrdersVersionsByNumbersLettersAndPreReleaseWords) {
    for (const auto& c : std::vector<OrderCase>{
             {"1.2.3", "1.2.4", 1},
             {"2.0", "10.0", 1}, // numbers by value, not as text
             {"1.0", "1.0-beta", -1}, // the extra beta part is older
             {"1.0", "1.0-rc1", -1}, // rc marks it; its 1 is never reached
             {"1.0", "1.0.1", 1}, // an extra plain part is newer
             {"1.0a", "1.0b", 1}, // letters split off and compared as text
             {"1_2", "1_3", 1}, // underscore parts compared again split at "_"
             {"1.0+1", "1.0-1", 0}, // a plus reads as a dash
             {"1.0-Beta", "1.0-beta", 0}, // equal ignoring case
             {"1.0", "1.0-src", -1}, // "src" holds "rc": a pre-release marker
             {"1.0", "1.0-PreView", -1},
             {"nightly-1", "nightly-2", Unordered}, // two nightly versions are not ordered
             {"Nightly", "nightly-2", Unordered},
             {"1.0", "1.00", Unordered}, // equal by value although the texts differ
             {"007", "7", Unordered},
             {"1.0", "", -1}, // an absent version is older than any
             {"", "1.0-rc", 1}, // except a pre-release part
             {"99999999999999999999", "100000000000000000000", 1}, // numbers of any size
             // From Scoop's own tests (ScoopInstaller/Scoop, test/Scoop-Versions.Tests.ps1):
             {"0.1.1", "0.2.0", 1},
             {"0.5.0-alpha.2", "0.5.0-alpha.10", 1},
             {"0.5.0-alpha.10", "0.5.0-beta", 1},
             {"0.5.0-beta", "0.5.0-beta.0", 1},
             {"0.5.0-rc.1", "0.5.0-z", 1},
             {"0.5.0-howdy", "0.5.0-rc.1", 1},
             {"0.0.2.0", "0.1.0.0", 1},
             {"1", "1.0", 1},
             {"1.1.0.0", "1.1", -1},
             {"1.4", "1.3.255.255", -1},
             {"1.1.1_8", "1.1.1", -1},
             {"1.1.1_10", "1.1.1_9", -1},
             {"1.1a2", "1.1a3", 1},
             {"1.1.1a10", "1.1.1b1", 1},
             {"1.8.9", "1.8.5-1", -1},
             {"7.0.4-9", "7.0.4-10", 1},
             {"2018-01-01", "2019-01-01", 1},
             {"1.0.0", "1.0.0+hotfix.0", 1},
             {"1.0.0+hotfix.1", "1.0.1", 1},
             {"1.0.0+1.1", "1.0.0+1", -1},
             {"latest", "20150405", -1},
             {"0.5alpha", "0.5", 1},
             {"0.4", "0.5Beta", 1},
             {"7.0.4-9", "", -1},
             {"12.0", "12.0", 0},
             {"1.4", "1.4.4", 1},
             {"1.4", "1.3.0", -1},
             {"1.1.1b", "1.1.1a", -1},
             {"0.5", "0.5Beta", -1},
             {"2019-01-02", "2019-01-01", -1},
             {"1", "1+hotfix.0", 1},
         }) {
        ExpectOrder(c);
    }
}

TEST(ScoopVersionTest, SplitSetsLettersApartAndKeepsNumbersByValue) {
    using Part = ScoopVersion::Part;
    EXPECT_EQ(ScoopVersion::Split("1.0beta2", '.'),
              (std::vector<Part>{{"1", "1"}, {"0", "0"}, {"beta", std::nullopt}, {"2", "2"}}));
    EXPECT_EQ(ScoopVersion::Split("2.0-rc1", '-'),
              (std::vector<Part>{{"2.0", std::nullopt}, {"rc", std::nullopt}, {"1", "1"}}));
    EXPECT_EQ(ScoopVersion::Split("--", '-'), std::vector<Part>{});
    EXPECT_EQ(ScoopVersion::ToPart("007"), (Part{"7", "7"}));
    EXPECT_EQ(ScoopVersion::ToPart("000"), (Part{"0", "0"}));
    EXPECT_EQ(ScoopVersion::ToPart("٣"), (Part{"٣", std::nullopt})); // only ASCII digits are numbers
    EXPECT_EQ(ScoopVersion::ToPart("007").ToString(), "Part { Text = 7, Number = 7 }");
    EXPECT_EQ(ScoopVersion::ToPart("beta").ToString(), "Part { Text = beta, Number =  }");
}

} // namespace
