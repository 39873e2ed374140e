#include "Lumapak/Core/Text/Regex16.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Lumapak::Core::Text;
using Lumapak::Core::BugError;
using Match = Regex16::Match;

namespace {

// Offsets count UTF-16 units; a surrogate half is no letter, and "." takes one half.
TEST(Regex16, MatchesCountUtf16UnitsAndSeeSurrogateHalves) {
    const std::u16string text = u"a\U0001D400b\u00e9";
    EXPECT_EQ(Regex16(u"\\p{L}").Matches(text), (std::vector<Match>{{0, 1}, {3, 1}, {4, 1}}));
    EXPECT_EQ(Regex16(u"[^\\p{L}]").Matches(text), (std::vector<Match>{{1, 1}, {2, 1}}));
    EXPECT_EQ(Regex16(u"a.b").Matches(text), std::vector<Match>{}) << "the pair is two units";
    EXPECT_EQ(Regex16(u"a..b").Matches(text), (std::vector<Match>{{0, 4}}));
    EXPECT_TRUE(Regex16(u"^\\d+$").IsMatch(u"\u0663\u0664")) << "Unicode decimal digits";
    EXPECT_FALSE(Regex16(u"a$").IsMatch(u"a\r\n")) << "a line ends only at LF";
    EXPECT_TRUE(Regex16(u"a$").IsMatch(u"a\n"));
}

TEST(Regex16, CaselessMatchingFoldsByUnicodeAloneNotByCulture) {
    const struct {
        const char16_t* pattern;
        const char16_t* subject;
        bool matches;
    } cases[] = {
        {u"^K$", u"\u212A", true},        {u"^[A-Z]$", u"\u212A", true},
        {u"^I$", u"\u0131", false},       {u"^I$", u"\u0130", false},
        {u"^VERSIÓN$", u"versión", true}, {u"^S$", u"\u017F", true},
        {u"^\\p{Lu}$", u"a", false},      {u"^[\\p{Lu}\\p{Ll}\\p{Lt}]$", u"a", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Regex16(c.pattern, RegexOptions::IgnoreCase).IsMatch(c.subject), c.matches)
            << ToUtf8(c.pattern) << " on " << ToUtf8(c.subject);
    }
}

TEST(Regex16, ReplaceAllSeesTheOriginalTextAndFillsInGroups) {
    std::u16string acronym = u"A.B.C";
    EXPECT_TRUE(Regex16(u"(?:(?<=^\\p{L})|(?<=\\P{L}\\p{L}))\\.(?=\\p{L}(?:\\P{L}|$))").ReplaceAll(acronym, u""));
    EXPECT_EQ(acronym, u"ABC") << "the second dot's look-behind saw the first dot";

    std::u16string kb = u"Fix (KB12) and (KB) (KB3)";
    EXPECT_TRUE(Regex16(u"\\((KB\\d+)\\)").ReplaceAll(kb, u"$1"));
    EXPECT_EQ(kb, u"Fix KB12 and (KB) KB3");

    std::u16string grown = u"ab";
    EXPECT_TRUE(Regex16(u"(b)|(z)").ReplaceAll(grown, u"[$2$1$1$1$1$1$1$1$$]"));
    EXPECT_EQ(grown, u"a[bbbbbbb$]") << "an unset group is empty; the output outgrew its first buffer";

    std::u16string untouched = u"abc";
    EXPECT_FALSE(Regex16(u"x").ReplaceAll(untouched, u""));
    EXPECT_EQ(untouched, u"abc");
}

// \s leaves out U+180E, as Regex's does, inside and outside sets.
TEST(Regex16, WhiteSpaceLeavesOutTheMongolianVowelSeparator) {
    EXPECT_TRUE(Regex16(u"^\\s+$").IsMatch(u"\t\n\v\f\r \u0085\u00A0\u2028\u3000"));
    EXPECT_FALSE(Regex16(u"\\s").IsMatch(u"a\u180Eb"));
    EXPECT_EQ(Regex16(u"[^\\s]+").Matches(u"a\u180Eb c"), (std::vector<Match>{{0, 3}, {4, 1}}));
    std::u16string text = u"a\u180E b";
    EXPECT_TRUE(Regex16(u"\\s").ReplaceAll(text, u"_"));
    EXPECT_EQ(text, u"a\u180E_b");
}

// Subjects too long for the JIT's stack are matched all the same by every call; a subject that
// exhausts the matcher's limits even so raises instead of reading as no match.
TEST(Regex16, LimitsNeverReadAsNoMatch) {
    const Regex16 repeated(u"^(?:(a)|b)+$");
    const std::u16string text(200000, u'a');
    EXPECT_TRUE(repeated.IsMatch(text));
    EXPECT_EQ(repeated.Matches(text), (std::vector<Match>{{0, text.size()}}));
    std::u16string replaced = text;
    EXPECT_TRUE(Regex16(u"(?:(a)|b)+").ReplaceAll(replaced, u"<$1>"));
    EXPECT_EQ(replaced, u"<a>");

    const Regex16 nested(u"^(a+)+$");
    const std::u16string explosive = std::u16string(64, u'a') + u"b";
    EXPECT_THROW(nested.IsMatch(explosive), Lumapak::Core::InvalidDataError);
    EXPECT_THROW(nested.Matches(explosive), Lumapak::Core::InvalidDataError);
    std::u16string untouched = explosive;
    EXPECT_THROW(Regex16(u"(a+)+$").ReplaceAll(untouched, u""), Lumapak::Core::InvalidDataError);
    EXPECT_EQ(untouched, explosive);
}

TEST(Regex16, APatternThatDoesNotCompileIsABug) {
    EXPECT_THROW(Regex16(u"(?<=a|bc+)d"), BugError);
    EXPECT_THROW(Regex16(u"(unclosed"), BugError);
}

// One compiled pattern serves threads at once; each thread's match data is its own, also across
// two patterns used in turn.
TEST(Regex16, PatternsServeManyThreadsAtOnce) {
    const Regex16 digits(u"\\d+");
    const Regex16 letters(u"\\p{L}+");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                const auto number = std::to_string(t * 1000 + i);
                std::u16string text = u"ab" + ToUtf16(number) + u"cd";
                const auto found = digits.Matches(text);
                if (!letters.ReplaceAll(text, u"") || text != ToUtf16(number) || found.size() != 1 ||
                    found[0] != Match{2, number.size()}) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
