#include "Lumapak/Core/Versions/PythonVersionSpecifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Lumapak::Core::Versions::PythonVersion;
using Lumapak::Core::Versions::PythonVersionSpecifier;

namespace {

PythonVersion Version(std::string_view text) {
    PythonVersion v;
    EXPECT_TRUE(PythonVersion::TryParse(text, v)) << "'" << text << "' should parse";
    return v;
}

PythonVersionSpecifier Specifier(std::string_view text) {
    PythonVersionSpecifier s;
    EXPECT_TRUE(PythonVersionSpecifier::TryParse(text, s)) << "'" << text << "' should parse";
    return s;
}

bool Parses(std::string_view text) {
    PythonVersionSpecifier s = Specifier(">=0"); // TryParse must reset it on failure
    const bool ok = PythonVersionSpecifier::TryParse(text, s);
    EXPECT_EQ(s.IsValid(), ok) << text;
    if (!ok) {
        EXPECT_TRUE(s.Clauses().empty()) << text;
    }
    return ok;
}

struct MatchCase {
    const char* version;
    const char* specifier;
    bool expected;
};

void ExpectMatches(const std::vector<MatchCase>& cases) {
    for (const auto& c : cases) {
        const PythonVersionSpecifier s = Specifier(c.specifier);
        EXPECT_EQ(s.IsSatisfiedBy(Version(c.version)), c.expected) << c.version << " against " << c.specifier;
    }
}

} // namespace

TEST(PythonVersionSpecifier, ClausesThatParse) {
    const char* const cases[] = {
        "~=2.0",
        "==2.1.*",
        "==2.1.0.3",
        "!=2.2.*",
        "!=2.2.0.5",
        "<=5",
        ">=7.9a1",
        "<1.0.dev1",
        ">2.0.post1",
        "===lolwat",
        "== 1.0",
        "<   2",
        ">=1.0,,<2",
        ",>=1.0,",
        "~=1.4a1",
        "~=v1.4",
        "~=1!2.0",
        "==2!1.0",
        "===1.0.",
        "===foo,===bar",
        "!=1.0+local",
        "~=2022.01.01",
        ">=1.0\xC2\xA0",
        "==\xE2\x80\x83"
        "1.0", // no-break space, em space
        "===2147483648",
        // Departure: PEP 440 forbids a local label with every operator but "==" and "!="; here
        // any version text that parses is accepted.
        "~=1.0+5",
        ">=1.0+deadbeef",
        "<=1.0+abc123",
        ">1.0+watwat",
        "<1.0+1.0",
    };
    for (const char* text : cases) {
        EXPECT_TRUE(Parses(text)) << text;
    }

    // Every spelling of a version is accepted with every operator that takes it.
    const char* const spellings[] = {
        "1.0dev",  "1.0.dev",     "1.0-DEV1",     "1.0a",      "1.0.ALPHA1", "1.0-b1", "1.0BETA",
        "1.0.c",   "1.0-RC1",     "1.0post",      "1.0-POST1", "1.0-5",      "1.01",   "1.0a05",
        "1.0c056", "1.0.post000", "1.1.dev09000", "00!1.2",    "0100!0.0",   "v1.0",   "  \r \f \v v1.0\t\n",
    };
    for (const char* version : spellings) {
        for (const char* op : {"~=", "==", "!=", "<=", ">=", "<", ">"}) {
            EXPECT_TRUE(Parses(std::string(op) + version)) << op << version;
        }
    }
    for (const char* op : {"==", "!="}) {
        EXPECT_TRUE(Parses(std::string(op) + "1.0+AbC")) << op;
    }
}

TEST(PythonVersionSpecifier, TextsThatAreNotSpecifiers) {
    const char* const cases[] = {
        "",
        "   ",
        ",",
        " , ,",
        ">=",
        "==",
        "2.0",
        "1.0",
        "=>2.0",
        ">=1.0, foo",
        ">= 1.0 2.0",
        "== .*",
        "==.*",
        // A wildcard only with "==" and "!=", after a plain dotted release.
        "~=1.0.*",
        ">=1.0.*",
        "<=1.0.*",
        ">1.0.*",
        "<1.0.*",
        "===1.0.*",
        "==1.0.*+5",
        "!=1.0.*+deadbeef",
        "==2.0a1.*",
        "!=2.0a1.*",
        "==2.0.post1.*",
        "!=2.0.post1.*",
        "==2.0.dev1.*",
        "!=2.0.dev1.*",
        "==1.0+5.*",
        "!=1.0+deadbeef.*",
        "==1.0.*.5",
        "==v1.*",
        "==1.0a1.*",
        // Departure: the prefix of a wildcard may not carry an epoch; PEP 440 allows "==0!2.*"
        // and "==2!1.*" (the public tables match 2 and 2!1.0 against them).
        "==0!2.*",
        "==2!1.*",
        "==2!1.0.0.0.*",
        "==2!1.0.*",
        "!=1!1.*",
        // "~=" needs at least two release numbers, read from the text as written ("V" is not "v").
        "~=1",
        "~=V1.4",
        "~=1!2",
        "~=foo",
        // Numbers beyond 32 bits.
        "==2147483648",
        "==1.2147483648.*",
        "~=1.2147483648",
        ">=1.0a1,<2147483648",
        "==1.2+\xC4\xB0", // invariant lower-casing keeps the capital dotted I
        "==1.2+\xC4\xB0\xC4\xB1\xC5\xBFK", // dotless i and long s stay non-ASCII
        "==1.0\xFF",
    };
    for (const char* text : cases) {
        EXPECT_FALSE(Parses(text)) << "'" << text << "'";
    }
}

TEST(PythonVersionSpecifier, ClauseMembers) {
    using Ints = std::vector<std::int32_t>;
    struct Case {
        const char* text;
        const char* op;
        const char* raw;
        bool wildcard;
        const char* version; // nullptr: the invalid version
        std::optional<Ints> release;
    };
    const Case cases[] = {
        {">= 1.0", ">=", "1.0", false, "1.0", Ints{1, 0}},
        {"==1.0.*", "==", "1.0.*", true, "1.0", Ints{1, 0}},
        {"!=2.*", "!=", "2.*", true, "2", Ints{2}},
        {"~=1.4a1", "~=", "1.4a1", false, "1.4a1", Ints{1, 4}},
        {"~=v2.0.0", "~=", "v2.0.0", false, "v2.0.0", Ints{2, 0, 0}},
        {"~=1!2.5", "~=", "1!2.5", false, "1!2.5", Ints{2, 5}},
        {">=1.0a1", ">=", "1.0a1", false, "1.0a1", std::nullopt},
        {"<V2", "<", "V2", false, "V2", std::nullopt},
        {"===foo", "===", "foo", false, nullptr, std::nullopt},
        {"===1.0", "===", "1.0", false, nullptr, Ints{1, 0}},
        {"===2147483648", "===", "2147483648", false, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        const PythonVersionSpecifier s = Specifier(c.text);
        ASSERT_EQ(s.Clauses().size(), 1U) << c.text;
        const auto& clause = s.Clauses()[0];
        EXPECT_EQ(clause.Operator(), c.op) << c.text;
        EXPECT_EQ(clause.RawVersion(), c.raw) << c.text;
        EXPECT_EQ(clause.Wildcard(), c.wildcard) << c.text;
        if (c.version) {
            EXPECT_TRUE(clause.Version().IsValid()) << c.text;
            EXPECT_EQ(clause.Version().ToString(), c.version) << c.text;
        } else {
            EXPECT_FALSE(clause.Version().IsValid()) << c.text;
        }
        EXPECT_EQ(clause.Release(), c.release) << c.text;
    }

    EXPECT_EQ(Specifier("==1.0.*").Clauses()[0].ToString(),
              "Clause { Operator = ==, RawVersion = 1.0.*, Wildcard = True, Version = 1.0, "
              "Release = 1.0 }");
    EXPECT_EQ(Specifier("===foo").Clauses()[0].ToString(),
              "Clause { Operator = ===, RawVersion = foo, Wildcard = False, Version = , "
              "Release =  }");
}

TEST(PythonVersionSpecifier, SetsKeepTheirClausesInOrder) {
    const PythonVersionSpecifier s = Specifier(" >=1.0 ,, <2 ,!=1.5.*");
    ASSERT_EQ(s.Clauses().size(), 3U);
    EXPECT_EQ(s.Clauses()[0].Operator(), ">=");
    EXPECT_EQ(s.Clauses()[1].Operator(), "<");
    EXPECT_EQ(s.Clauses()[1].RawVersion(), "2");
    EXPECT_EQ(s.Clauses()[2].RawVersion(), "1.5.*");
    EXPECT_EQ(s, Specifier(">=1.0,<2,!=1.5.*"));
    EXPECT_FALSE(s == Specifier(">=1.0,<2"));
    EXPECT_FALSE(s == Specifier("<2,>=1.0,!=1.5.*"));
    EXPECT_EQ(PythonVersionSpecifier(), PythonVersionSpecifier());
}

TEST(PythonVersionSpecifier, EqualityAndOrderingClauses) {
    ExpectMatches({
        {"2.0", "==2", true},
        {"2.0", "==2.0", true},
        {"2.0", "==2.0.0", true},
        {"2.0+deadbeef", "==2+deadbeef", true},
        {"2.0+deadbeef", "==2.0+deadbeef", true},
        {"2.0+deadbeef", "==2.0.0+deadbeef", true},
        {"2.0+deadbeef.0", "==2.0.0+deadbeef.00", true},
        {"2.1", "==2", false},
        {"2.1", "==2.0", false},
        {"2.1", "==2.0.0", false},
        {"2.0", "==2.0+deadbeef", false},
        {"2.1", "!=2", true},
        {"2.1", "!=2.0", true},
        {"2.0.1", "!=2", true},
        {"2.0.1", "!=2.0", true},
        {"2.0.1", "!=2.0.0", true},
        {"2.0", "!=2.0+deadbeef", true},
        {"2.0", "!=2", false},
        {"2.0", "!=2.0", false},
        {"2.0", "!=2.0.0", false},
        {"2.0+deadbeef", "!=2+deadbeef", false},
        {"2.0+deadbeef", "!=2.0+deadbeef", false},
        {"2.0+deadbeef", "!=2.0.0+deadbeef", false},
        {"2.0+deadbeef.0", "!=2.0.0+deadbeef.00", false},
        {"2.0", ">=2", true},
        {"2.0", ">=2.0", true},
        {"2.0", ">=2.0.0", true},
        {"2.0.post1", ">=2", true},
        {"2.0.post1.dev1", ">=2", true},
        {"3", ">=2", true},
        {"3.0.0a8", ">=3.0.0a7", true},
        {"2.0.dev1", ">=2", false},
        {"2.0a1", ">=2", false},
        {"2.0a1.dev1", ">=2", false},
        {"2.0b1", ">=2", false},
        {"2.0b1.post1", ">=2", false},
        {"2.0c1", ">=2", false},
        {"2.0c1.post1.dev1", ">=2", false},
        {"2.0rc1", ">=2", false},
        {"1", ">=2", false},
        {"2.0", "<=2", true},
        {"2.0", "<=2.0", true},
        {"2.0", "<=2.0.0", true},
        {"2.0.dev1", "<=2", true},
        {"2.0a1", "<=2", true},
        {"2.0a1.dev1", "<=2", true},
        {"2.0b1", "<=2", true},
        {"2.0b1.post1", "<=2", true},
        {"2.0c1", "<=2", true},
        {"2.0c1.post1.dev1", "<=2", true},
        {"2.0rc1", "<=2", true},
        {"1", "<=2", true},
        {"3.0.0a7", "<=3.0.0a8", true},
        {"2.0.post1", "<=2", false},
        {"2.0.post1.dev1", "<=2", false},
        {"3", "<=2", false},
        {"3", ">2", true},
        {"2.1", ">2.0", true},
        {"2.0.1", ">2", true},
        {"2.1.post1", ">2", true},
        {"2.1+local.version", ">2", true},
        {"3.0.0a8", ">3.0.0a7", true},
        {"1.0+local", ">1.0.dev1", true},
        {"4.1.0a2.dev1235+local", ">4.1.0a2.dev1234", true},
        {"1.0a2+local", ">1.0a1", true},
        {"1.0b2+local", ">1.0b1", true},
        {"1.0rc2+local", ">1.0rc1", true},
        {"1.0.post2+local", ">1.0.post1", true},
        {"1.0.dev2+local", ">1.0.dev1", true},
        {"1.0a1.dev2+local", ">1.0a1.dev1", true},
        {"1.0.post1.dev2+local", ">1.0.post1.dev1", true},
        {"2.0.5", ">2.0dev", true},
        {"1", ">2", false},
        {"2.0.dev1", ">2", false},
        {"2.0a1", ">2", false},
        {"2.0a1.post1", ">2", false},
        {"2.0b1", ">2", false},
        {"2.0b1.dev1", ">2", false},
        {"2.0c1", ">2", false},
        {"2.0c1.post1.dev1", ">2", false},
        {"2.0rc1", ">2", false},
        {"2.0", ">2", false},
        {"1", "<2", true},
        {"2.0", "<2.1", true},
        {"2.0.dev0", "<2.1", true},
        {"3.0.0a7", "<3.0.0a8", true},
        {"2.0", "<2", false},
        {"2.post1", "<2", false},
        {"2.post1.dev1", "<2", false},
        {"3", "<2", false},
        {"1.0.dev0", ">1.0.dev1", false},
        {"1.0.dev2", ">1.0.dev1", true},
        {"1.0.post0", ">1.0.dev1", true},
        {"1.0.post0", ">1.0a1", true},
        {"1.0a2.post0", ">1.0a1", true},
        {"2.0.post0", ">1.0", true},
        {"0.9.post0", ">1.0", false},
        {"1.0.dev0", "<1.0.post1", true},
        {"1.0rc1", "<1.0.post1", true},
        {"1.0.post0.dev0", "<1.0.post1", true},
        {"1.0+local", "<1.0.post1", true},
        {"1.0.post0+local", "<1.0.post1", true},
        {"2.0a1", "<2.0a2", true},
        // Epochs
        {"2!1.0", "==2!1.0", true},
        {"2!1.0", "!=1.0", true},
        {"1.0", "!=2!1.0", true},
        {"1.0", "<=2!0.1", true},
        {"2!1.0", ">=2.0", true},
        {"1.0", "<2!0.1", true},
        {"2!1.0", ">2.0", true},
        {"2!1.0", "==1.0", false},
        {"1.0", "==2!1.0", false},
        {"2!1.0", "!=2!1.0", false},
    });
}

TEST(PythonVersionSpecifier, LocalLabelsCountInEqualityClauses) {
    ExpectMatches({
        // Departure: PEP 440 drops the candidate's local label when the clause has none, so these
        // three would match.
        {"2.0+deadbeef", "==2", false},
        {"2.0+deadbeef", "==2.0", false},
        {"2.0+deadbeef", "==2.0.0", false},
        {"1.0+local", "==1.0", false},
        // Departure: PEP 440 would not match these ("!=" is the negation of "==" above).
        {"2.0+deadbeef", "!=2", true},
        {"2.0+deadbeef", "!=2.0", true},
        {"2.0+deadbeef", "!=2.0.0", true},
    });
}

TEST(PythonVersionSpecifier, LessAndGreaterArePlainOrder) {
    ExpectMatches({
        // Departure: PEP 440 excludes pre-releases of the bound from "<"; these would not match.
        {"2.0.dev1", "<2", true},
        {"2.0a1", "<2", true},
        {"2.0a1.post1", "<2", true},
        {"2.0b1", "<2", true},
        {"2.0b2.dev1", "<2", true},
        {"2.0c1", "<2", true},
        {"2.0c1.post1.dev1", "<2", true},
        {"2.0rc1", "<2", true},
        {"2.0a1", "<2.0", true},
        {"1.0.0.dev1", "<1.0", true},
        // Departure: PEP 440 excludes pre-releases of a post-release bound from "<" (no match).
        {"1.0.post1.dev0", "<1.0.post1", true},
        {"1.0.post0.dev0", "<1.0.post0", true},
        // Departure: PEP 440 excludes post-releases and local versions of the bound from ">";
        // none of these would match.
        {"2.0.post1", ">2", true},
        {"2.0.post1.dev1", ">2", true},
        {"2.0+local.version", ">2", true},
        {"4.1.0a2.dev1234+local", ">4.1.0a2.dev1234", true},
        {"1.0a1+local", ">1.0a1", true},
        {"1.0b1+local", ">1.0b1", true},
        {"1.0rc1+local", ">1.0rc1", true},
        {"1.0.post1+local", ">1.0.post1", true},
        {"1.0.dev1+local", ">1.0.dev1", true},
        {"1.0a1.dev1+local", ">1.0a1.dev1", true},
        {"1.0.post1.dev1+local", ">1.0.post1.dev1", true},
        {"1.0.post0", ">1.0", true},
        {"1.0.post1", ">1.0", true},
        {"1.0a1.post0", ">1.0a1", true},
        {"1.0b2.post0", ">1.0b2", true},
        {"1.0rc1.post0", ">1.0rc1", true},
    });
}

TEST(PythonVersionSpecifier, PrefixClauses) {
    ExpectMatches({
        {"2.dev1", "==2.*", true},
        {"2a1", "==2.*", true},
        {"2a1.post1", "==2.*", true},
        {"2b1", "==2.*", true},
        {"2b1.dev1", "==2.*", true},
        {"2c1", "==2.*", true},
        {"2c1.post1.dev1", "==2.*", true},
        {"2c1.post1.dev1", "==2.0.*", true},
        {"2rc1", "==2.*", true},
        {"2rc1", "==2.0.*", true},
        {"2", "==2.*", true},
        {"2", "==2.0.*", true},
        {"2", "==2.0.0.*", true},
        {"0!2", "==2.*", true},
        {"2.0", "==2.*", true},
        {"2.0.0", "==2.*", true},
        {"2.0.0.0", "==2.0.*", true},
        {"2.1+local.version", "==2.1.*", true},
        {"2.0", "==3.*", false},
        {"2.1", "==2.0.*", false},
        {"3", "==2.0.0.*", false},
        {"2.1.0.0", "==2.0.*", false},
        {"2.0", "!=3.*", true},
        {"2.1", "!=2.0.*", true},
        {"3", "!=2.0.0.*", true},
        {"2.1.0.0", "!=2.0.*", true},
        {"2.dev1", "!=2.*", false},
        {"2a1", "!=2.*", false},
        {"2a1.post1", "!=2.*", false},
        {"2b1", "!=2.*", false},
        {"2b1.dev1", "!=2.*", false},
        {"2c1", "!=2.*", false},
        {"2c1.post1.dev1", "!=2.*", false},
        {"2c1.post1.dev1", "!=2.0.*", false},
        {"2rc1", "!=2.*", false},
        {"2rc1", "!=2.0.*", false},
        {"2", "!=2.*", false},
        {"2", "!=2.0.*", false},
        {"2", "!=2.0.0.*", false},
        {"2.0", "!=2.*", false},
        {"2.0.0", "!=2.*", false},
        {"2.0.0.0", "!=2.0.*", false},
        {"1", "==1.0.*", true},
        {"1.0.5", "==1.0.*", true},
        {"1.0.5a1", "==1.0.*", true},
        {"1.1", "==1.0.*", false},
        {"1", "!=1.0.*", false},
        {"1.0.dev1", "==1.0.*", true},
        {"1.0.post1", "==1.0.*", true},
        {"1.0+local", "==1.0.*", true},
        {"0.9", "==1.0.*", false},
        {"1.5.0a1", "==1.*", true},
        // Compatible release
        {"1", "~=1.0", true},
        {"1.0.1", "~=1.0", true},
        {"1.1", "~=1.0", true},
        {"1.9999999", "~=1.0", true},
        {"1.1", "~=1.0a1", true},
        {"2022.01.01", "~=2022.01.01", true},
        {"2!1.0", "~=2!1.0", true},
        {"2.0", "~=1.0", false},
        {"1.1.0", "~=1.0.0", false},
        {"1.1.post1", "~=1.0.0", false},
        {"1.0", "~=2!1.0", false},
        {"1.4.5", "~=1.4.5", true},
        {"1.4.9", "~=1.4.5", true},
        {"1.5.0", "~=1.4.5", false},
        {"1.4.4", "~=1.4.5", false},
        {"1.4.2", "~=1.4.2", true},
        {"1.4.3.dev1", "~=1.4.2", true},
        {"1.4.3a1", "~=1.4.2", true},
        {"1.4.3", "~=1.4.2", true},
        {"1.4.3.post1", "~=1.4.2", true},
        {"1.4.3+local", "~=1.4.2", true},
        {"1.4.1", "~=1.4.2", false},
        {"1.4.1.post1", "~=1.4.2", false},
        {"1.5.0.dev0", "~=1.4.2", false},
        {"1.5.0a1", "~=1.4.2", false},
        {"1.5.0", "~=1.4.2", false},
        {"2.0", "~=1.4.2", false},
        {"2.0+local", "~=1.4.2", false},
        {"1.1.0.dev1", "~=1.0", true},
        {"3.0.0.dev1", "~=1.0", false},
        {"1.4", "~=v1.4", true},
        {"2.0a1", "~=2.0a1", true},
        {"3.0a2", "~=2.0a1", false},
        {"1.0", "~=2.0a1", false},
    });
}

TEST(PythonVersionSpecifier, PrefixesIgnoreTheCandidatesEpoch) {
    ExpectMatches({
        // Departure: PEP 440 compares the epoch as part of the prefix; none of these would match.
        {"2!1.0", "==1.*", true},
        {"2!1.0", "==1.0.0.*", true},
        {"2!1.0", "~=1.0", true},
        {"2!2.5", "~=1!2.0", true},
        // Departure: PEP 440 would match this ("!=" is the negation of "==").
        {"2!1.0", "!=1.*", false},
    });
}

TEST(PythonVersionSpecifier, ArbitraryEqualityComparesTheOriginalText) {
    ExpectMatches({
        {"1.0", "===1.0", true},
        {"1.0.dev0", "===1.0.dev0", true},
        {"1.0.0", "===1.0", false},
        {"1.0.dev0", "===1.0", false},
        {"1.0+downstream1", "===1.0", false},
        {"1.0", "===1.0+downstream1", false},
        {"1.0A1", "===1.0A1", true},
        {"1.0+LOCAL", "===1.0+LOCAL", true},
        {"1.0a1.post2.dev3", "===1.0a1.post2.dev3", true},
        {"1.01", "===1.01", true},
        {"1.1", "===1.01", false},
        {"1.01", "===1.1", false},
        {"1.a1", "===1.a1", true},
        {"1a1", "===1.a1", false},
        {"0!1.0", "===0!1.0", true},
        {"1.0", "===0!1.0", false},
        {"0!1.0", "===1.0", false},
        {"01.0", "===01.0", true},
        {"1.0-1", "===1.0-1", true},
        {"1.0.post1", "===1.0-1", false},
        {"1.0.dev01", "===1.0.dev1", false},
        // The candidate's text is not trimmed.
        {" 1.0 ", "===1.0", false},
        // Departure: the public tables compare "===" ignoring case; all of these match there.
        {"1.0a1", "===1.0A1", false},
        {"1.0A1", "===1.0a1", false},
        {"1.0.post1", "===1.0.POST1", false},
        {"1.0.DEV1", "===1.0.dev1", false},
        {"1.0+local", "===1.0+LOCAL", false},
        {"1.0+AbC", "===1.0+abc", false},
        {"1.0A1.POST2.DEV3", "===1.0a1.post2.dev3", false},
    });

    // Departure: the public tables let "===" match a text that is no version ("foobar" against
    // "===foobar"); here the candidate must be a version, so nothing satisfies "===foobar".
    PythonVersion notAVersion;
    EXPECT_FALSE(PythonVersion::TryParse("foobar", notAVersion));
    EXPECT_FALSE(Specifier("===foobar").IsSatisfiedBy(notAVersion));
    EXPECT_FALSE(Specifier("===invalid").IsSatisfiedBy(notAVersion));
}

TEST(PythonVersionSpecifier, PreReleasesAreNeverExcludedByDefault) {
    ExpectMatches({
        // As in PEP 440 and the public tables' default.
        {"2.0a1", ">=2.0.dev1", true},
        {"2.0a1.dev1", "==2.0.*", true},
        {"1.0a1", "<=2.0.dev1", true},
        {"2.0a1", "==2.0a1", true},
        {"3.0a2", ">2.0a1", true},
        {"1.0a2", "<2.0a1", true},
        // Departure: PEP 440 excludes pre- and dev-releases unless the clause names one (or
        // nothing else matches); each of these would then not match.
        {"2.0.dev1", ">=1.0", true},
        {"1.0.dev1", "<=2.0", true},
        {"1.5a1", ">=1.0,<=2.0", true},
        {"1.5a1", ">=1.2.3", true},
        {"1.1.0a1", "~=1.0", true},
        {"1.0a2", "!=2.0a1", true},
        {"2.0.dev1", ">=1.0,<3.0", true},
        {"2.0.dev1", "!=2.0", true},
        {"2.1a1", ">=2.0", true},
    });
}

TEST(PythonVersionSpecifier, EverySetClauseMustHold) {
    struct Case {
        const char* specifier;
        std::vector<const char*> versions;
        std::vector<bool> expected;
    };
    const Case cases[] = {
        {"==1.*,>=1.0", {"0.9", "1.0", "1.5", "2.0"}, {false, true, true, false}},
        {">=1.0,!=2.0", {"1.0", "2.0", "3.0"}, {true, false, true}},
        {"!=1.0,!=2.0", {"1.0", "2.0", "3.0"}, {false, false, true}},
        {">=1.0,===1.5", {"1.0", "1.5", "2.0"}, {false, true, false}},
        {">=2.0,===1.5", {"1.0", "1.5", "2.0"}, {false, false, false}},
        {">=1.0,===foobar", {"1.0", "2.0"}, {false, false}},
        {">=3.8, !=3.9.*, <4",
         {"3.7.9", "3.8", "3.9.0", "3.9.18", "3.10.1", "4.0.0a1", "4"},
         {false, true, false, false, true, true, false}},
    };
    for (const auto& c : cases) {
        const PythonVersionSpecifier s = Specifier(c.specifier);
        for (std::size_t i = 0; i < c.versions.size(); ++i) {
            EXPECT_EQ(s.IsSatisfiedBy(Version(c.versions[i])), c.expected[i])
                << c.versions[i] << " against " << c.specifier;
        }
    }
}

TEST(PythonVersionSpecifier, InvalidValuesSatisfyNothing) {
    PythonVersion invalid;
    EXPECT_FALSE(PythonVersion::TryParse("not a valid version", invalid));
    for (const char* text :
         {"==1.0", "==1.*", ">=1.0", ">1.0", "<=1.0", "<1.0", "~=1.0", "!=1.0", "!=1.*", "===invalid"}) {
        EXPECT_FALSE(Specifier(text).IsSatisfiedBy(invalid)) << text;
    }
    PythonVersionSpecifier failed;
    EXPECT_FALSE(PythonVersionSpecifier::TryParse("foo", failed));
    EXPECT_FALSE(failed.IsSatisfiedBy(Version("1.0")));
    EXPECT_FALSE(PythonVersionSpecifier().IsSatisfiedBy(Version("1.0")));
}
