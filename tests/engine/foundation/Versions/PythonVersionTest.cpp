/*
 * Pins down how PEP 440 version texts are parsed, ordered, hashed and kept. Most tests turn text
 * into values through one parsing helper, then check either the relations between values or the
 * single components. The ordering tests feed ascending lists to a shared checker that compares
 * every pair in both directions and sorts a shuffled copy. The other tests are table-driven:
 * spellings that must be equal, expected components, and texts that must be rejected. The
 * specifier type appears only where a very long version has to match itself through "==".
 */
#include "Lumapak/Core/Versions/PythonVersion.h"
#include "Lumapak/Core/Versions/PythonVersionSpecifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace Lumapak::Core::Versions {
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of PythonVersion; moved elsewhere, failure messages would no longer pick it up. Invalid values
// get their own wording because their ToString() is empty.
void PrintTo(const PythonVersion& v, std::ostream* os) {
    *os << (v.IsValid() ? "PythonVersion(" + v.ToString() + ")" : std::string("PythonVersion(invalid)"));
}
} // namespace Lumapak::Core::Versions

using Lumapak::Core::Versions::PythonVersion;
using Lumapak::Core::Versions::PythonVersionSpecifier;

namespace {

// Returns a value, so it can only use EXPECT: the ASSERT macros need a function returning void. A
// text that fails to parse is reported here and the test carries on with an invalid version, so
// later failures in the same test may merely follow from this one.
PythonVersion Parse(std::string_view text) {
    PythonVersion v;
    EXPECT_TRUE(PythonVersion::TryParse(text, v)) << "'" << text << "' should parse";
    return v;
}

// Reduces a comparison result to -1, 0 or 1, so the ordering checks rely on the sign of CompareTo
// and not on its magnitude.
int Sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// Ascending; every entry differs from every other. The public PEP 440 ordering table.
const char* const kOrdered[] = {
    "1.0.dev0",
    "1.0.dev456",
    "1.0.dev456+local",
    "1.0a0",
    "1.0a0.post0.dev0",
    "1.0a0.post0",
    "1.0a1.dev1",
    "1.0a1.dev1+local",
    "1.0a1",
    "1.0a1+local",
    "1.0b0",
    "1.0b1.dev456",
    "1.0b2",
    "1.0b2.post345.dev456",
    "1.0b2.post345",
    "1.0b2-346",
    "1.0rc0",
    "1.0rc1.dev1",
    "1.0c1",
    "1.0rc2",
    "1.0",
    "1.0.post0.dev0",
    "1.0.post0",
    "1.0.post456.dev34",
    "1.0.post456",
    "1.0.post456+local",
    "1.0.1.dev1",
    "1.0.1a1",
    "1.0.1",
    "1.0.1+local",
    "1.0.1.post1",
    "1.1.dev1",
    "1.2+a",
    "1.2+abc",
    "1.2+abcdef",
    "1.2+def",
    "1.2+0",
    "1.2+1",
    "1.2+1.abc",
    "1.2+1.1",
    "1.2+1.1.0",
    "1.2+2",
    "1.2+123",
    "1.2+123456",
    "1.2.r32+123456",
    "1.2.rev33+123456",
    "1!1.0.dev0",
    "1!1.0.dev456",
    "1!1.0.dev456+local",
    "1!1.0a0",
    "1!1.0a0.post0.dev0",
    "1!1.0a0.post0",
    "1!1.0a1.dev1",
    "1!1.0a1.dev1+local",
    "1!1.0a1",
    "1!1.0a1+local",
    "1!1.0b0",
    "1!1.0b1.dev456",
    "1!1.0b2",
    "1!1.0b2.post345.dev456",
    "1!1.0b2.post345",
    "1!1.0b2-346",
    "1!1.0rc0",
    "1!1.0rc1.dev1",
    "1!1.0c1",
    "1!1.0rc2",
    "1!1.0",
    "1!1.0.post0.dev0",
    "1!1.0.post0",
    "1!1.0.post456.dev34",
    "1!1.0.post456",
    "1!1.0.post456+local",
    "1!1.0.1.dev1",
    "1!1.0.1a1",
    "1!1.0.1",
    "1!1.0.1+local",
    "1!1.0.1.post1",
    "1!1.1.dev1",
    "1!1.2+a",
    "1!1.2+abc",
    "1!1.2+abcdef",
    "1!1.2+def",
    "1!1.2+0",
    "1!1.2+1",
    "1!1.2+1.abc",
    "1!1.2+1.1",
    "1!1.2+1.1.0",
    "1!1.2+2",
    "1!1.2+123",
    "1!1.2+123456",
    "1!1.2.r32+123456",
    "1!1.2.rev33+123456",
};

// The list must be strictly ascending, with no two entries that are equal as versions: "1.0"
// beside "1.0.0" would fail. The ASSERTs stop this helper at the first bad pair but do not end the
// calling test.
void ExpectStrictlyAscending(const std::vector<std::string>& texts) {
    std::vector<PythonVersion> versions;
    for (const auto& t : texts) {
        versions.push_back(Parse(t));
    }
    // Covers the full square, not just neighbours, so antisymmetry and transitivity over the list
    // are checked as well, including each value against itself.
    for (std::size_t i = 0; i < versions.size(); ++i) {
        for (std::size_t j = 0; j < versions.size(); ++j) {
            // The position in the list is the expected answer: i = 0, j = 2 gives -1, the swapped
            // pair gives 1, and i = j gives 0.
            const int expected = i < j ? -1 : (i > j ? 1 : 0);
            ASSERT_EQ(Sign(versions[i].CompareTo(versions[j])), expected) << texts[i] << " vs " << texts[j];
            // The operators are checked next to CompareTo so that they cannot drift apart from it.
            ASSERT_EQ(versions[i] == versions[j], i == j) << texts[i] << " vs " << texts[j];
            ASSERT_EQ(versions[i] < versions[j], i < j) << texts[i] << " vs " << texts[j];
        }
    }
    // Sorting a shuffled copy restores the order.
    std::vector<PythonVersion> shuffled = versions;
    // The fixed seed makes a failure repeatable with the same standard library. The sort need not
    // be stable, since no two entries are equal.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    std::sort(shuffled.begin(), shuffled.end());
    for (std::size_t i = 0; i < versions.size(); ++i) {
        // Comparing text works because ToString() returns the spelling that was parsed:
        // "1.0b2-346" comes back as such and not as "1.0b2.post346".
        EXPECT_EQ(shuffled[i].ToString(), texts[i]);
    }
}

} // namespace

// The second half of the table repeats the first with the epoch "1!", so "1.2.rev33+123456" must
// still sort below "1!1.0.dev0": the epoch outweighs everything after it.
TEST(PythonVersion, PublicOrderingTableIsStrictlyAscending) {
    ExpectStrictlyAscending(std::vector<std::string>(std::begin(kOrdered), std::end(kOrdered)));
}

// A dev release without a pre-release part sorts below the alphas, while a dev release of an alpha
// sorts just below that alpha. Local labels lie between the release and its post-releases, and
// "1!0.5" comes last on its epoch alone.
TEST(PythonVersion, DevOnlyPreAndPostReleasesOrderAroundTheRelease) {
    ExpectStrictlyAscending({"1.0.dev1", "1.0a1.dev1", "1.0a1", "1.0a1.post1", "1.0b1", "1.0rc1", "1.0", "1.0+abc",
                             "1.0+1", "1.0.post1.dev1", "1.0.post1", "1.1.dev1", "1!0.5"});
}

TEST(PythonVersion, LocalLabelsCompareSegmentBySegment) {
    // A prefix sorts first; letters before numbers; numbers by value.
    ExpectStrictlyAscending({"1.0", "1.0+abc", "1.0+abc.1", "1.0+abd", "1.0+7", "1.0+10", "1.0+10.a", "1.0+10.0"});
    // Numeric segments compare by value, so leading zeros do not count.
    EXPECT_EQ(Parse("1.0+007"), Parse("1.0+7"));
    // Case is folded, and "-", "_" and "." are the same separator within a local label.
    EXPECT_EQ(Parse("1.0+Ab-C_d"), Parse("1.0+ab.c.d"));
    // Departure (numbers are 32-bit throughout): a segment beyond 32 bits reads as text, so it
    // sorts among the letters, before 9 and before "a" ('2' < 'a'). PEP 440 would order it above 9.
    ExpectStrictlyAscending({"1.0+2147483648", "1.0+a", "1.0+9"});
}

TEST(PythonVersion, SpellingsNormaliseToTheSameVersion) {
    struct Case {
        const char* text;
        const char* normal;
    };
    const Case cases[] = {
        // Development releases
        {"1.0dev", "1.0.dev0"},
        {"1.0.dev", "1.0.dev0"},
        {"1.0dev1", "1.0.dev1"},
        {"1.0-dev", "1.0.dev0"},
        {"1.0-dev1", "1.0.dev1"},
        {"1.0DEV", "1.0.dev0"},
        {"1.0.DEV", "1.0.dev0"},
        {"1.0DEV1", "1.0.dev1"},
        {"1.0.DEV1", "1.0.dev1"},
        {"1.0-DEV", "1.0.dev0"},
        {"1.0-DEV1", "1.0.dev1"},
        // Alpha
        {"1.0a", "1.0a0"},
        {"1.0.a", "1.0a0"},
        {"1.0.a1", "1.0a1"},
        {"1.0-a", "1.0a0"},
        {"1.0-a1", "1.0a1"},
        {"1.0alpha", "1.0a0"},
        {"1.0.alpha", "1.0a0"},
        {"1.0.alpha1", "1.0a1"},
        {"1.0-alpha", "1.0a0"},
        {"1.0-alpha1", "1.0a1"},
        {"1.0A", "1.0a0"},
        {"1.0.A", "1.0a0"},
        {"1.0.A1", "1.0a1"},
        {"1.0-A", "1.0a0"},
        {"1.0-A1", "1.0a1"},
        {"1.0ALPHA", "1.0a0"},
        {"1.0.ALPHA", "1.0a0"},
        {"1.0.ALPHA1", "1.0a1"},
        {"1.0-ALPHA", "1.0a0"},
        {"1.0-ALPHA1", "1.0a1"},
        // Beta
        {"1.0b", "1.0b0"},
        {"1.0.b", "1.0b0"},
        {"1.0.b1", "1.0b1"},
        {"1.0-b", "1.0b0"},
        {"1.0-b1", "1.0b1"},
        {"1.0beta", "1.0b0"},
        {"1.0.beta", "1.0b0"},
        {"1.0.beta1", "1.0b1"},
        {"1.0-beta", "1.0b0"},
        {"1.0-beta1", "1.0b1"},
        {"1.0B", "1.0b0"},
        {"1.0.B", "1.0b0"},
        {"1.0.B1", "1.0b1"},
        {"1.0-B", "1.0b0"},
        {"1.0-B1", "1.0b1"},
        {"1.0BETA", "1.0b0"},
        {"1.0.BETA", "1.0b0"},
        {"1.0.BETA1", "1.0b1"},
        {"1.0-BETA", "1.0b0"},
        {"1.0-BETA1", "1.0b1"},
        // Release candidates
        {"1.0c", "1.0rc0"},
        {"1.0.c", "1.0rc0"},
        {"1.0.c1", "1.0rc1"},
        {"1.0-c", "1.0rc0"},
        {"1.0-c1", "1.0rc1"},
        {"1.0rc", "1.0rc0"},
        {"1.0.rc", "1.0rc0"},
        {"1.0.rc1", "1.0rc1"},
        {"1.0-rc", "1.0rc0"},
        {"1.0-rc1", "1.0rc1"},
        {"1.0C", "1.0rc0"},
        {"1.0.C", "1.0rc0"},
        {"1.0.C1", "1.0rc1"},
        {"1.0-C", "1.0rc0"},
        {"1.0-C1", "1.0rc1"},
        {"1.0RC", "1.0rc0"},
        {"1.0.RC", "1.0rc0"},
        {"1.0.RC1", "1.0rc1"},
        {"1.0-RC", "1.0rc0"},
        {"1.0-RC1", "1.0rc1"},
        {"1.0-pre1", "1.0rc1"},
        {"1.0.preview1", "1.0rc1"},
        // Post-releases
        {"1.0post", "1.0.post0"},
        {"1.0.post", "1.0.post0"},
        {"1.0post1", "1.0.post1"},
        {"1.0-post", "1.0.post0"},
        {"1.0-post1", "1.0.post1"},
        {"1.0POST", "1.0.post0"},
        {"1.0.POST", "1.0.post0"},
        {"1.0POST1", "1.0.post1"},
        {"1.0r", "1.0.post0"},
        {"1.0rev", "1.0.post0"},
        {"1.0.POST1", "1.0.post1"},
        {"1.0.r1", "1.0.post1"},
        {"1.0.rev1", "1.0.post1"},
        {"1.0-POST", "1.0.post0"},
        {"1.0-POST1", "1.0.post1"},
        {"1.0-5", "1.0.post5"},
        {"1.0-r5", "1.0.post5"},
        {"1.0-rev5", "1.0.post5"},
        // Local labels, integers, epochs and other spellings
        {"1.0+AbC", "1.0+abc"},
        {"1.01", "1.1"},
        {"1.0a05", "1.0a5"},
        {"1.0b07", "1.0b7"},
        {"1.0c056", "1.0rc56"},
        {"1.0rc09", "1.0rc9"},
        {"1.0.post000", "1.0.post0"},
        {"1.1.dev09000", "1.1.dev9000"},
        {"00!1.2", "1.2"},
        {"0100!0.0", "100!0.0"},
        {"0!1.0.2", "1.0.2"},
        {"0!1.0.4+8.0", "1.0.4+8.0"},
        {"v1.0", "1.0"},
        {"V1.0", "1.0"},
        {"1.0.0", "1.0"},
        {"1", "1.0.0.0"},
        {"   v1.0\t\n", "1.0"},
        {"\xE2\x80\xAF"
         "1.0\t\xE2\x80\xA9\n ",
         "1.0"}, // narrow no-break space, paragraph separator
    };
    for (const auto& c : cases) {
        const PythonVersion spelled = Parse(c.text);
        const PythonVersion normal = Parse(c.normal);
        EXPECT_EQ(spelled.CompareTo(normal), 0) << c.text << " vs " << c.normal;
        // Equal versions must hash alike, or hash containers would hold the same version twice
        // under two spellings.
        EXPECT_EQ(spelled.GetHashCode(), normal.GetHashCode()) << c.text;
        // Checks the stored parts themselves, which trailing zeros must not affect: "1.0.0" and
        // "1.0" both hold {1}.
        EXPECT_EQ(spelled.Release(), normal.Release()) << c.text;
        EXPECT_EQ(spelled.Local(), normal.Local()) << c.text;
        // The text itself is kept as given.
        EXPECT_EQ(spelled.Original(), std::optional<std::string>(c.text));
    }
}

TEST(PythonVersion, ComponentsOfParsedVersions) {
    using Ints = std::vector<std::int32_t>;
    using Opt = std::optional<std::int32_t>;
    using Local = std::optional<std::vector<std::string>>;
    struct Case {
        const char* text;
        std::int32_t epoch;
        // Trailing zeros are dropped but inner ones stay: "2.0.1.0.0" gives {2, 0, 1}, and "0.0"
        // gives an empty list.
        Ints release;
        // The rank is -1 for a dev release with neither pre- nor post-part, 0 for a pre-release
        // and 1 otherwise. The label is 0 for a, 1 for b and 2 for rc; label and number stay 0
        // when there is no pre-release. So "1.0rc4" gives 0, 2, 4.
        std::int32_t preRank, preLabel, preNumber;
        // Absent and zero differ: "1.0.post" holds post 0, while "1.0" holds no value.
        Opt post, dev;
        // Segments are stored lower-cased and split, so "Ab-c_d.E" becomes ab, c, d, e.
        Local local;
    };
    const Case cases[] = {
        {"1.0", 0, {1}, 1, 0, 0, {}, {}, {}},
        {"0.0", 0, {}, 1, 0, 0, {}, {}, {}},
        {"1.0.dev6", 0, {1}, -1, 0, 0, {}, 6, {}},
        {"1.0.dev", 0, {1}, -1, 0, 0, {}, 0, {}},
        {"1.0a1", 0, {1}, 0, 0, 1, {}, {}, {}},
        {"1.0a1.post5.dev6", 0, {1}, 0, 0, 1, 5, 6, {}},
        {"1.0rc4", 0, {1}, 0, 2, 4, {}, {}, {}},
        {"1.0b2", 0, {1}, 0, 1, 2, {}, {}, {}},
        {"1.0.post5", 0, {1}, 1, 0, 0, 5, {}, {}},
        {"1.0.post", 0, {1}, 1, 0, 0, 0, {}, {}},
        {"1.0-1", 0, {1}, 1, 0, 0, 1, {}, {}},
        {"1.0.post1.dev2", 0, {1}, 1, 0, 0, 1, 2, {}},
        {"1!1.0.dev6+deadbeef", 1, {1}, -1, 0, 0, {}, 6, Local{{"deadbeef"}}},
        {"1!1.0a1.post5.dev6+deadbeef", 1, {1}, 0, 0, 1, 5, 6, Local{{"deadbeef"}}},
        {"7!1.0.3+7", 7, {1, 0, 3}, 1, 0, 0, {}, {}, Local{{"7"}}},
        {"1.2+Ab-c_d.E", 0, {1, 2}, 1, 0, 0, {}, {}, Local{{"ab", "c", "d", "e"}}},
        {"2.0.1.0.0", 0, {2, 0, 1}, 1, 0, 0, {}, {}, {}},
        {"2147483647.0", 0, {2147483647}, 1, 0, 0, {}, {}, {}},
        // Epoch, pre-, post- and dev-numbers too large for 32 bits read as 0.
        {"2147483648!1.0", 0, {1}, 1, 0, 0, {}, {}, {}},
        {"1.0a2147483648", 0, {1}, 0, 0, 0, {}, {}, {}},
        {"1.0.post99999999999", 0, {1}, 1, 0, 0, 0, {}, {}},
        {"1.0.dev99999999999", 0, {1}, -1, 0, 0, {}, 0, {}},
    };
    for (const auto& c : cases) {
        const PythonVersion v = Parse(c.text);
        EXPECT_TRUE(v.IsValid()) << c.text;
        EXPECT_EQ(v.Epoch(), c.epoch) << c.text;
        EXPECT_EQ(v.Release(), c.release) << c.text;
        EXPECT_EQ(v.PreRank(), c.preRank) << c.text;
        EXPECT_EQ(v.PreLabel(), c.preLabel) << c.text;
        EXPECT_EQ(v.PreNumber(), c.preNumber) << c.text;
        EXPECT_EQ(v.Post(), c.post) << c.text;
        EXPECT_EQ(v.Dev(), c.dev) << c.text;
        EXPECT_EQ(v.Local(), c.local) << c.text;
    }
    // An oversized pre-release number still parses; with 32-bit numbers it reads as 0.
    EXPECT_EQ(Parse("1.0a" + std::string(5000, '1')), Parse("1.0a0"));
}

// A release of 2,000 parts is far beyond what the matcher's JIT stack holds; it still parses whole.
TEST(PythonVersion, AVersionOfThousandsOfPartsParsesWhole) {
    std::string text = "1";
    for (int part = 1; part < 2000; ++part) {
        // Yields the digits 1 to 9 and never 0, so the last part, 1999 % 9 + 1 = 2, cannot be
        // trimmed as a trailing zero and the count stays at 2000.
        text += "." + std::to_string(part % 9 + 1);
    }
    PythonVersion version;
    ASSERT_TRUE(PythonVersion::TryParse(text + "rc1", version));
    EXPECT_EQ(version.Release().size(), 2000u);
    PythonVersionSpecifier specifier;
    // The specifier has to read the same long text in full; if it cut the release short, the
    // version would not satisfy "==".
    ASSERT_TRUE(PythonVersionSpecifier::TryParse("==" + text + "rc1", specifier));
    EXPECT_TRUE(specifier.IsSatisfiedBy(version));
}

TEST(PythonVersion, TextsThatAreNotVersions) {
    // Elements are std::string so that the embedded NUL in the last entry survives. As a plain C
    // string it would end after "1.0" and be valid.
    const std::string cases[] = {
        "",
        "   ",
        "\t\n",
        "french toast",
        "1.0+a+",
        "1.0++",
        "1.0+_foobar",
        "1.0+foo&asd",
        "1.0+1+1",
        "1. 0",
        "1 .0",
        "1. 0a1",
        "1 .0a1",
        "1.0 a1",
        "1.0a 1",
        "\xD9\xA0\xD9\xA1\xD9\xA2.\xD9\xA3\xD9\xA4\xD9\xA5.\xD9\xA6\xD9\xA7\xD9\xA8\xD9\xA9", // Arabic-Indic digits
        ".",
        "..",
        "1..0",
        "1.0.",
        ".1.0",
        "1..2.3",
        "1.0+",
        "1.0+\xC4\xB1", // dotless i
        "1.0dev1a1",
        "1.0.post1a1",
        "1.0-",
        "v",
        "vv1.0",
        "1!",
        "!1.0",
        "1.0+a..b",
        // A release number beyond 32 bits is no version at all (it could not be ordered).
        "2147483648",
        "1.2147483648",
        std::string(5000, '1'),
        std::string("1.0\0", 4),
    };
    for (const auto& text : cases) {
        PythonVersion v = Parse("9.9"); // TryParse must reset it
        EXPECT_FALSE(PythonVersion::TryParse(text, v)) << "'" << text << "'";
        EXPECT_FALSE(v.IsValid());
        EXPECT_EQ(v.Original(), std::nullopt);
        EXPECT_EQ(v.ToString(), "");
        EXPECT_EQ(v.GetHashCode(), 0U);
        // After a failed parse the value must be indistinguishable from a default-constructed one.
        EXPECT_EQ(v, PythonVersion());
    }
}

TEST(PythonVersion, InvariantLowerCasingRunsBeforeMatching) {
    // Invariant lower-casing keeps the capital dotted I, so "1.0+\u0130" stays invalid as in the
    // public tables; the Kelvin sign does lower-case to "k".
    PythonVersion dotted;
    EXPECT_FALSE(PythonVersion::TryParse("1.0+\xC4\xB0", dotted));
    EXPECT_EQ(Parse("1.0+\xE2\x84\xAA"), Parse("1.0+k"));
}

TEST(PythonVersion, InvalidSortsBelowEveryValidVersion) {
    const PythonVersion invalid;
    // The dev releases of zero are the lowest entries here, with epoch 0, an empty release and dev
    // 0. Invalid must rank below even these, so it cannot be treated as a version of zeros.
    for (const char* text : {"0", "0.dev0", "0!0.0.dev0", "1.0"}) {
        const PythonVersion v = Parse(text);
        EXPECT_GT(v.CompareTo(invalid), 0) << text;
        EXPECT_LT(invalid.CompareTo(v), 0) << text;
        EXPECT_LT(invalid, v);
    }
    PythonVersion failed;
    EXPECT_FALSE(PythonVersion::TryParse("lolwat", failed));
    // Two invalid values are equal, whether they come from a failed parse or from default
    // construction.
    EXPECT_EQ(failed.CompareTo(invalid), 0);
    EXPECT_TRUE(failed == invalid);
}

TEST(PythonVersion, EqualVersionsHashAlikeAndKeepTheirText) {
    const PythonVersion a = Parse("1.0"), b = Parse("1.0.0"), c = Parse("v1.0");
    EXPECT_TRUE(a == b && b == c);
    // The hash has to ignore the kept text, because these equal versions were spelled differently.
    EXPECT_EQ(a.GetHashCode(), b.GetHashCode());
    EXPECT_EQ(std::hash<PythonVersion>()(a), std::hash<PythonVersion>()(c));
    // Equality does not make the texts interchangeable: each value keeps its own spelling.
    EXPECT_EQ(b.ToString(), "1.0.0");
    EXPECT_EQ(c.ToString(), "v1.0");

    const PythonVersion rc[] = {Parse("1.0RC1"), Parse("1.0rc1"), Parse("1.0c1"), Parse("1.0-pre1"),
                                Parse("1.0.preview1")};
    for (const auto& v : rc) {
        EXPECT_EQ(v, rc[0]);
        EXPECT_EQ(v.GetHashCode(), rc[0].GetHashCode());
    }

    const PythonVersion spaced = Parse("  1.0 ");
    EXPECT_EQ(spaced, a);
    // Surrounding spaces are ignored when parsing but remain in the text.
    EXPECT_EQ(spaced.ToString(), "  1.0 ");
}

// A version parsed again from its own text (held by the very value being filled) keeps it.
TEST(PythonVersion, ParsingAValuesOwnTextAgainKeepsIt) {
    const std::string text = "  1!2.0.0.0rc1.post2.dev3+local.label.that.is.long  ";
    PythonVersion v = Parse(text);
    // Input and output share storage here, so TryParse must not reset or overwrite the output
    // while it still needs the text.
    ASSERT_TRUE(PythonVersion::TryParse(*v.Original(), v));
    EXPECT_EQ(v.Original(), text);
    // Compares with a fresh parse, so the components must survive too, not just the text.
    EXPECT_EQ(v, Parse(text));
}
