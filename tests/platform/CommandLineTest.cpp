/*
 * Checks how argument lists become Windows command-line text and back. One table of texts with
 * their expected arguments drives the plain splitter, then the splitter of whole command lines
 * after a program name is put in front, and last the joiner, whose text must split back into the
 * same list. The batch joiner is held to the same round trip, and both joiners must throw
 * std::invalid_argument for arguments they cannot carry.
 */
#include "Lumapak/Platform/CommandLine.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using Lumapak::Platform::JoinBatchArguments;
using Lumapak::Platform::JoinWindowsArguments;
using Lumapak::Platform::SplitWindowsArguments;
using Lumapak::Platform::SplitWindowsCommandLine;

namespace {

using Args = std::vector<std::string>;

struct SplitCase {
    const char* text;
    Args expected;
};

// The published examples of how Windows programs read their arguments, then the corners they
// imply: empty and unterminated quotes, backslashes away from quotes, separators.
const SplitCase kArgumentCases[] = {
    {R"(a b c)", {"a", "b", "c"}},
    {R"("abc" d e)", {"abc", "d", "e"}},
    {R"(a\\b d"e f"g h)", {R"(a\\b)", "de fg", "h"}},
    {R"(a\\\"b c d)", {R"(a\"b)", "c", "d"}},
    {R"(a\\\\"b c" d e)", {R"(a\\b c)", "d", "e"}},
    {R"(a"b"" c d)", {R"(ab" c d)"}},
    {"", {}},
    {" \t ", {}},
    {"  a\t\tb  ", {"a", "b"}},
    {R"("")", {""}},
    {R"(a "" b)", {"a", "", "b"}},
    {R"("a b)", {"a b"}},
    {R"(a""b)", {"ab"}},
    {R"("a""b")", {R"(a"b)"}},
    {R"(""")", {R"(")"}},
    {R"(\\server\share\)", {R"(\\server\share\)"}},
    {R"("C:\Program Files\\" next)", {R"(C:\Program Files\)", "next"}},
    {R"(a\")", {R"(a")"}},
    {"a\nb", {"a\nb"}},
    {"gr\xC3\xBC\xC3\x9F \"\xE2\x82\xAC x\"", {"gr\xC3\xBC\xC3\x9F", "\xE2\x82\xAC x"}},
};

TEST(SplitWindowsArguments, FollowsTheWindowsRules) {
    for (const auto& c : kArgumentCases) {
        // An even run of backslashes before a quote halves and the quote opens or closes; an odd
        // run halves and the quote is literal. So a\\\"b gives a\"b and the next space still
        // splits, while a\\\\"b c" gives a\\b c as one argument.
        EXPECT_EQ(SplitWindowsArguments(c.text), c.expected) << c.text;
    }
}

TEST(SplitWindowsCommandLine, ProgramNameKeepsItsBackslashes) {
    // The program name ends at the first blank outside quotes, so a leading space leaves it empty:
    // " app" gives an empty name and then app.
    const SplitCase cases[] = {
        {"", {}},
        {R"(app a b)", {"app", "a", "b"}},
        {R"("C:\Program Files\app.exe" -x)", {R"(C:\Program Files\app.exe)", "-x"}},
        // A backslash before a quote escapes it in arguments, never in the program name.
        {R"("C:\tools\" a\"b)", {R"(C:\tools\)", R"(a"b)"}},
        {R"(C:\tools\app\ "a b")", {R"(C:\tools\app\)", "a b"}},
        {R"(a"b c"d e)", {"ab cd", "e"}},
        {R"(" leading" x)", {" leading", "x"}},
        {" app", {"", "app"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitWindowsCommandLine(c.text), c.expected) << c.text;
    }
}

TEST(SplitWindowsCommandLine, ArgumentsAfterTheProgramSplitAsArgumentTexts) {
    for (const auto& c : kArgumentCases) {
        if (c.expected.empty()) {
            continue;
        }
        // The space after prog ends the program name, so the rest must split just as it does
        // alone.
        Args expected{"prog"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(SplitWindowsCommandLine(std::string("prog ") + c.text), expected) << c.text;
    }
}

struct JoinCase {
    Args arguments;
    const char* text;
};

// Quotes only where needed; backslashes are doubled only where a quote follows them.
TEST(JoinWindowsArguments, GivesTextThatSplitsBackIntoTheSameArguments) {
    const JoinCase cases[] = {
        {{}, ""},
        {{"a", "b"}, "a b"},
        {{""}, R"("")"},
        {{"a b", "\ttab"}, "\"a b\" \"\ttab\""},
        {{R"(a"b)"}, R"("a\"b")"},
        {{R"(a\"b)"}, R"("a\\\"b")"},
        {{R"(C:\dir\)"}, R"(C:\dir\)"},
        {{R"(C:\my dir\)"}, R"("C:\my dir\\")"},
        {{R"(\\server\share)"}, R"(\\server\share)"},
        {{"gr\xC3\xBC\xC3\x9F"
          "e"},
         "gr\xC3\xBC\xC3\x9F"
         "e"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JoinWindowsArguments(c.arguments), c.text) << c.text;
        EXPECT_EQ(SplitWindowsArguments(JoinWindowsArguments(c.arguments)), c.arguments) << c.text;
    }
    // Only the arguments are compared here, not the text, because several texts mean the same
    // list: a""b splits to ab, which needs no quotes when joined.
    for (const auto& c : kArgumentCases) {
        EXPECT_EQ(SplitWindowsArguments(JoinWindowsArguments(c.expected)), c.expected) << c.text;
    }
    // The length is given because a plain literal would end at the NUL, just as a command line
    // would.
    EXPECT_THROW(JoinWindowsArguments({std::string("a\0b", 3)}), std::invalid_argument);
}

// The command interpreter's own characters are quoted; what it would read even inside quotes is
// refused before anything runs.
TEST(JoinBatchArguments, QuotesTheInterpretersCharactersAndRefusesWhatItCannotCarry) {
    const JoinCase cases[] = {
        {{"install", "--id", "C:\\x\\y.txt"}, R"(install --id C:\x\y.txt)"},
        {{"a&b", "a|b", "<x>", "^", "(y)", "a,b", "a;b", "a=b", "!x!"},
         R"x("a&b" "a|b" "<x>" "^" "(y)" "a,b" "a;b" "a=b" "!x!")x"},
        {{"", "two words", R"(C:\my dir\)"}, R"("" "two words" "C:\my dir\\")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JoinBatchArguments(c.arguments), c.text) << c.text;
        EXPECT_EQ(SplitWindowsArguments(JoinBatchArguments(c.arguments)), c.arguments) << c.text;
    }
    // A percent sign is refused even alone, as in 50%, and a quote is refused here although
    // JoinWindowsArguments writes it as \".
    for (const std::string& refused :
         std::vector<std::string>{"a\"b", "%PATH%", "50%", "a\rb", "a\nb", std::string("a\0b", 3)}) {
        EXPECT_THROW(JoinBatchArguments({"ok", refused}), std::invalid_argument) << refused;
    }
}

} // namespace
