#include "Lumapak/Core/Processes/CommandLineSafety.h"

#include "Lumapak/Platform/CommandLine.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using Lumapak::Core::CoreTools::EscapeCommandLineArgument;
using Lumapak::Platform::SplitWindowsArguments;
using Lumapak::Platform::SplitWindowsCommandLine;
using Args = std::vector<std::string>;

namespace {

std::string Quote(const Args& arguments) {
    std::string line;
    for (const auto& a : arguments) {
        if (!line.empty()) {
            line += ' ';
        }
        line += EscapeCommandLineArgument(a);
    }
    return line;
}

// The argument lists of the published table of how Windows command lines split, and others that
// mix the characters the quoting rules treat specially.
TEST(QuotingRoundTripTest, QuotedArgumentsSplitBackIntoTheSameList) {
    const std::vector<Args> lists = {
        {"a", "b", "c"},
        {"abc", "d", "e"},
        {R"(a\\b)", "de fg", "h"},
        {R"(a\"b)", "c", "d"},
        {R"(a\\b c)", "d", "e"},
        {R"(ab" c d)"},
        {""},
        {"", "", "x", ""},
        {R"(\)", R"(\\)", R"(\")", R"("\)"},
        {R"(C:\Program Files\Tool\)", "--dir", R"(\\server\share\)"},
        {"tab\tinside", "two  blanks", " lead", "trail "},
        {"\"\"\"", "\\\\\\\"\\\\"},
        {"caf\xC3\xA9 \xE6\x97\xA5", "\xF0\x9F\x98\x80\\\""},
        {"--id", "Microsoft.VisualStudioCode", "--version", "1.2.3-beta+4", "--override", "/S /D=C:\\x y\\"},
    };
    for (const auto& list : lists) {
        EXPECT_EQ(SplitWindowsArguments(Quote(list)), list) << Quote(list);
        // As the arguments of a whole command line after a program name.
        Args whole = {R"(C:\Tools\tool.exe)"};
        whole.insert(whole.end(), list.begin(), list.end());
        EXPECT_EQ(SplitWindowsCommandLine("\"C:\\Tools\\tool.exe\" " + Quote(list)), whole) << Quote(list);
    }
}

// Every argument of up to six characters from the characters that matter to the rules, plus a
// sample of longer ones: each quoted alone and in a list survives the split unchanged.
TEST(QuotingRoundTripTest, EveryShortArgumentOfTheSpecialCharactersSurvives) {
    const std::string alphabet = "a \t\\\"";
    std::vector<std::string> arguments = {""};
    for (std::size_t length = 1, first = 0; length <= 6; ++length) {
        const std::size_t end = arguments.size();
        for (std::size_t i = first; i < end; ++i) {
            for (const char c : alphabet) {
                arguments.push_back(arguments[i] + c);
            }
        }
        first = end;
    }
    std::mt19937 random(20240601);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    for (int i = 0; i < 500; ++i) {
        std::string a;
        for (int j = 0; j < 40; ++j) {
            a += alphabet[pick(random)];
        }
        arguments.push_back(a);
    }
    for (const auto& a : arguments) {
        ASSERT_EQ(SplitWindowsArguments(EscapeCommandLineArgument(a)), Args{a}) << EscapeCommandLineArgument(a);
    }
    for (std::size_t i = 0; i + 2 < arguments.size(); i += 97) {
        const Args list = {arguments[i], arguments[i + 1], arguments[i + 2]};
        ASSERT_EQ(SplitWindowsArguments(Quote(list)), list) << Quote(list);
    }
}

} // namespace
