#include "Lumapak/Core/Text/Regex.h"

#include "Lumapak/Core/Errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Lumapak::Core::Text;
using Lumapak::Core::BugError;

namespace {

TEST(Regex, NamedGroupsAndGroupsThatTookNoPart) {
    const Regex pattern(R"(^(?<major>\d+)(?:\.(?<minor>\d+))?(?<tail>-\w+)?$)");
    const int major = pattern.GroupNumber("major");
    const int minor = pattern.GroupNumber("minor");
    const int tail = pattern.GroupNumber("tail");

    const std::string text = "12-beta";
    const RegexMatch match = pattern.Match(text);
    ASSERT_TRUE(match);
    EXPECT_EQ(match.Group(0), "12-beta");
    EXPECT_EQ(match.Group(major), "12");
    EXPECT_EQ(match.Group(minor), std::nullopt);
    EXPECT_EQ(match.Group(tail), "-beta");
    EXPECT_EQ(match.Group(99), std::nullopt);
    EXPECT_EQ(match.Group(-1), std::nullopt);

    // A group that matched the empty text is present, unlike one that took no part.
    const Regex optional(R"(^a(?<empty>x*)b$)");
    EXPECT_EQ(optional.Match("ab").Group(optional.GroupNumber("empty")), "");

    const RegexMatch none = pattern.Match("x12");
    EXPECT_FALSE(none);
    EXPECT_EQ(none.Group(0), std::nullopt);
    EXPECT_FALSE(pattern.IsMatch("x12"));
    EXPECT_TRUE(pattern.IsMatch("3.4"));
}

TEST(Regex, SearchesTheWholeSubjectWithLookBehind) {
    const Regex userInfo(R"((?<=://)[^/?#\s@]+@)");
    const std::string text = "fetch https://user:secret@example.org/x failed";
    const RegexMatch match = userInfo.Match(text);
    ASSERT_TRUE(match);
    EXPECT_EQ(match.Group(0), "user:secret@");
    EXPECT_FALSE(userInfo.IsMatch("user:secret@example.org"));
}

TEST(Regex, CaseIsIgnoredOnlyWhenAsked) {
    const struct {
        const char* pattern;
        const char* subject;
        bool exact;
        bool ignoringCase;
    } cases[] = {
        {"^rc$", "RC", false, true},
        {"^stra\xC3\x9F"
         "e$",
         "STRA\xC3\x9F"
         "E",
         false, true}, // "straße": ß has no simple upper case
        {"^\xC3\xA4pfel$", "\xC3\x84PFEL", false, true}, // "äpfel" / "ÄPFEL"
        {"^\xCE\xA3$", "\xCF\x83", false, true}, // Σ / σ
        {"^abc$", "abd", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Regex(c.pattern).IsMatch(c.subject), c.exact) << c.pattern << " ~ " << c.subject;
        EXPECT_EQ(Regex(c.pattern, RegexOptions::IgnoreCase).IsMatch(c.subject), c.ignoringCase)
            << c.pattern << " ~ " << c.subject;
    }
}

TEST(Regex, UnicodeClassesAndInvalidUtf8) {
    // \s and \w follow Unicode: a no-break space is white space, "é" a word character.
    EXPECT_TRUE(Regex(R"(^a\sb$)")
                    .IsMatch("a\xC2\xA0"
                             "b"));
    EXPECT_TRUE(Regex(R"(^\w+$)").IsMatch("caf\xC3\xA9"));
    // One character, not one byte, per dot.
    EXPECT_TRUE(Regex("^.$").IsMatch("\xE2\x82\xAC"));

    // Invalid bytes match nothing, not even ".", yet the valid text around them still matches.
    const Regex digits(R"(\d+)");
    const std::string broken = "x\xFF"
                               "42\xC3";
    const RegexMatch match = digits.Match(broken);
    ASSERT_TRUE(match);
    EXPECT_EQ(match.Group(0), "42");
    EXPECT_FALSE(Regex("^.+$").IsMatch("ab\xFF"));
}

// \s is white space as Unicode has it now: tab to carriage return, U+0085 and the separators, but not
// U+180E (a format character since Unicode 6.3). Sets, escaped backslashes and quoted text keep
// their meaning.
TEST(Regex, WhiteSpaceLeavesOutTheMongolianVowelSeparator) {
    const std::string mongolianVowelSeparator = "\xE1\xA0\x8E";
    const struct {
        const char* pattern;
        std::string subject;
        bool matches;
    } cases[] = {
        {R"(^\s+$)", "\t\n\x0B\f\r \xC2\x85\xC2\xA0\xE2\x80\xA8\xE2\x80\xA9\xE3\x80\x80", true},
        {R"(^\s$)", mongolianVowelSeparator, false},
        {R"(^\S$)", mongolianVowelSeparator, true},
        {R"(^\S$)", "\xC2\xA0", false},
        {R"(^[\s]$)", mongolianVowelSeparator, false},
        {R"(^[^\s]$)", mongolianVowelSeparator, true},
        {R"(^[^\s]$)", "\xE2\x80\x83", false},
        {R"(^[]\s]+$)", "] ]", true},
        {R"(^[[:alpha:]\s]+$)", "a b", true},
        {R"(^\\s$)", "\\s", true},
        {R"(^\Q\s\E$)", "\\s", true},
        {R"(^\Q\s$)", "\\s$", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Regex(c.pattern).IsMatch(c.subject), c.matches) << c.pattern << " on " << c.subject;
    }
    EXPECT_THROW(Regex(R"([\S])"), BugError);
}

// A subject too long for the JIT's stack is matched all the same; one that exhausts the matcher's
// limits even so raises instead of reading as no match.
TEST(Regex, LimitsNeverReadAsNoMatch) {
    const Regex repeated(R"(^(?:(a)|b)+$)");
    std::string text(200000, 'a');
    EXPECT_TRUE(repeated.IsMatch(text));
    const RegexMatch match = repeated.Match(text);
    ASSERT_TRUE(match);
    EXPECT_EQ(match.Group(1), "a");
    EXPECT_FALSE(repeated.IsMatch(text + "c"));

    const Regex nested(R"(^(a+)+$)");
    const std::string explosive = std::string(64, 'a') + "b";
    EXPECT_THROW(nested.IsMatch(explosive), Lumapak::Core::InvalidDataError);
    EXPECT_THROW(nested.Match(explosive), Lumapak::Core::InvalidDataError);
}

TEST(Regex, ProgrammingErrorsAreBugs) {
    EXPECT_THROW(Regex("(unclosed"), BugError);
    EXPECT_THROW(Regex(R"(^(?<a>x)$)").GroupNumber("b"), BugError);
}

TEST(Regex, OnePatternServesManyThreads) {
    static const Regex pattern(R"(^(?<word>[a-z]+)-(?<number>\d+)$)");
    const int word = pattern.GroupNumber("word");
    const int number = pattern.GroupNumber("number");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                const std::string digits = std::to_string(t * 10000 + i);
                const std::string text = "item-" + digits;
                const RegexMatch match = pattern.Match(text);
                if (!match || match.Group(word) != "item" || match.Group(number) != digits) {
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
