// The Windows form of the npm command line (npm.cmd through Windows PowerShell), read back with the
// Windows argument splitter: no character of the script path or the query can end its PowerShell
// literal or add a command.

#include "NpmTestSupport.h"

#include "Lumapak/Platform/CommandLine.h"

#include <filesystem>

namespace {

using namespace NpmTest;
using Lumapak::Platform::SplitWindowsArguments;

// The text of a PowerShell single-quoted literal ('...' with '' for a quote); none when the text is
// not exactly one such literal.
std::optional<std::string> ReadSingleQuoted(std::string_view text) {
    if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') {
        return std::nullopt;
    }
    std::string value;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '\'') {
            if (i + 2 >= text.size() || text[i + 1] != '\'') {
                return std::nullopt;
            }
            ++i;
        }
        value += text[i];
    }
    return value;
}

TEST(NpmWindowsFormTest, TheScriptPathIsOneSingleQuotedLiteralWhateverItHolds) {
    const char* paths[] = {
        R"(C:\Program Files\nodejs\npm.cmd)",
        R"(C:\Users\O'Brien\AppData\Roaming\npm\npm.cmd)",
        R"(C:\Tools\a'; Remove-Item C:\ -Recurse; '\npm.cmd)",
        R"(C:\Tools\$env:TEMP\$(calc)\npm.cmd)",
        R"(C:\Tools\a & b (x86)\npm.cmd)",
        R"(C:\Tools\``tick'' ''\npm.cmd)",
    };
    for (const auto* path : paths) {
        SCOPED_TRACE(path);
        const auto callArguments = Npm::BuildPowerShellCallArguments(path);
        const auto argv = SplitWindowsArguments(callArguments + " outdated --json --global");
        ASSERT_EQ(argv.size(), 8u);
        EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 4),
                  (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command"}));
        ASSERT_EQ(argv[4].rfind("& ", 0), 0u) << argv[4];
        EXPECT_EQ(ReadSingleQuoted(argv[4].substr(2)), std::optional<std::string>(path));
        EXPECT_EQ(std::vector<std::string>(argv.begin() + 5, argv.end()),
                  (std::vector<std::string>{"outdated", "--json", "--global"}));
    }
}

TEST(NpmWindowsFormTest, TheSearchQueryIsASingleQuotedLiteralToo) {
    const auto callArguments = Npm::BuildPowerShellCallArguments(R"(C:\node\npm.cmd)");
    const auto argv = SplitWindowsArguments(Npm::BuildSearchArguments(callArguments, "it's; $(calc)"));
    ASSERT_GT(argv.size(), 4u);
    // PowerShell joins the items after -Command with blanks into the command text.
    std::string command;
    for (std::size_t i = 4; i < argv.size(); ++i) {
        command += (i == 4 ? "" : " ") + argv[i];
    }
    EXPECT_EQ(command, R"(& 'C:\node\npm.cmd' search 'it''s; $(calc)' --json)");
}

TEST(NpmWindowsFormTest, ThePowerShellScriptBesideNpmCmdIsFoundOnlyWhenItExists) {
    VkzTest::TempDir folder;
    VkzTest::WriteFile(folder / "npm.cmd", "@echo off\n");
    EXPECT_EQ(Npm::ResolvePowerShellEntryPoint(folder / "npm.cmd"), std::nullopt);
    VkzTest::WriteFile(folder / "npm.ps1", "#!/usr/bin/env pwsh\n");
    EXPECT_EQ(Npm::ResolvePowerShellEntryPoint(folder / "npm.cmd"), folder / "npm.ps1");
}

} // namespace
