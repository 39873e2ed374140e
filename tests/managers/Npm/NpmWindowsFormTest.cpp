// The Windows form of the npm command line (npm.cmd through Windows PowerShell), read back with the
// Windows argument splitter: no character of the script path or the query can end its PowerShell
// literal or add a command.

#include "NpmTestSupport.h"
#include "PowerShell/PowerShellStandin.h"

#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Managers/ManagerStatus.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/Platform/CommandLine.h"

#include <filesystem>

namespace {

using namespace NpmTest;
using Lumapak::Platform::SplitWindowsArguments;

// The text of a PowerShell single-quoted literal ('...' with '' for a quote); none when the text is
// not exactly one such literal.
std::optional<std::string> ReadSingleQuoted(std::string_view text) {
    // The length is checked first: front() on an empty text is undefined, and a lone quote would
    // pass as both the opening and the closing one.
    if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') {
        return std::nullopt;
    }
    std::string value;
    // Runs over the inside only, stopping before the closing quote.
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '\'') {
            // A quote inside must be followed by a second one that is not the closing quote. In
            // 'a'' the quote at index 2 gives 2 + 2 >= 4, so the text is refused.
            if (i + 2 >= text.size() || text[i + 1] != '\'') {
                return std::nullopt;
            }
            // Skips the first quote of the pair so that one is kept: 'it''s' reads back as it's.
            ++i;
        }
        value += text[i];
    }
    return value;
}

TEST(NpmWindowsFormTest, TheScriptPathIsOneSingleQuotedLiteralWhateverItHolds) {
    // Blanks, an apostrophe, a quote followed by a second command, variable and subexpression
    // syntax, an ampersand with parentheses, and backticks with doubled quotes: each could split
    // or end a literal that was not quoted well.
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
        // Four leading items, one item for the whole call of the script, and the three npm
        // arguments. A path that broke out of its quoting would change this count.
        ASSERT_EQ(argv.size(), 8u);
        EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 4),
                  (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command"}));
        // The call operator is needed because PowerShell would merely print a quoted path that
        // stands alone. The literal starts after these two characters.
        ASSERT_EQ(argv[4].rfind("& ", 0), 0u) << argv[4];
        EXPECT_EQ(ReadSingleQuoted(argv[4].substr(2)), std::optional<std::string>(path));
        EXPECT_EQ(std::vector<std::string>(argv.begin() + 5, argv.end()),
                  (std::vector<std::string>{"outdated", "--json", "--global"}));
    }
}

TEST(NpmWindowsFormTest, TheSearchQueryIsASingleQuotedLiteralToo) {
    const auto callArguments = Npm::BuildPowerShellCallArguments(R"(C:\node\npm.cmd)");
    // The query holds a quote, a semicolon and a subexpression, so a quoting mistake would show up
    // as a second command or an expansion.
    const auto argv = SplitWindowsArguments(Npm::BuildSearchArguments(callArguments, "it's; $(calc)"));
    ASSERT_GT(argv.size(), 4u);
    // PowerShell joins the items after -Command with blanks into the command text.
    std::string command;
    // Index 4 is the first item after the four leading ones, the last of which is -Command.
    for (std::size_t i = 4; i < argv.size(); ++i) {
        command += (i == 4 ? "" : " ") + argv[i];
    }
    // The quote of the query is doubled, and inside single quotes the semicolon and $(calc) stay
    // plain text.
    EXPECT_EQ(command, R"(& 'C:\node\npm.cmd' search 'it''s; $(calc)' --json)");
}

TEST(NpmWindowsFormTest, ThePowerShellScriptBesideNpmCmdIsFoundOnlyWhenItExists) {
    VkzTest::TempDir folder;
    VkzTest::WriteFile(folder / "npm.cmd", "@echo off\n");
    // Asked while npm.cmd stands alone, and again once npm.ps1 lies beside it, so the file's
    // presence is the one thing that changes between the two answers.
    EXPECT_EQ(Npm::ResolvePowerShellEntryPoint(folder / "npm.cmd"), std::nullopt);
    VkzTest::WriteFile(folder / "npm.ps1", "#!/usr/bin/env pwsh\n");
    EXPECT_EQ(Npm::ResolvePowerShellEntryPoint(folder / "npm.cmd"), folder / "npm.ps1");
}

} // namespace

namespace {

// Windows PowerShell in the system folder: the PowerShell stand-in (PowerShellStandin.h) copied to
// the place the system's own lies.
class PowerShellStandIn {
public:
    // The variable points the system folder at a temporary one. system_ is declared before
    // systemFolder_, so its path exists when this initialiser reads it.
    PowerShellStandIn() : systemFolder_("VKZ_SYSTEM_FOLDER", system_.Path().string()) {
        // copy_file does not create missing folders, so the parents are made first.
        std::filesystem::create_directories(Path().parent_path());
        std::filesystem::copy_file(standin_.Program(), Path());
    }
    // The same spelling serves for creating the file and for the path expected in the manager's
    // status, which matters where file names are case-sensitive.
    std::filesystem::path Path() const { return system_ / "windowspowershell" / "v1.0" / "powershell.exe"; }
    void Add(const VkzTest::PowerShellCase& answer) { standin_.Add(answer); }
    // The argument vectors of the calls so far.
    std::vector<std::vector<std::string>> Calls() const {
        std::vector<std::vector<std::string>> calls;
        for (const auto& call : standin_.Calls()) {
            calls.push_back(call.Arguments);
        }
        return calls;
    }

private:
    VkzTest::PowerShellStandin standin_{"powershell.exe"};
    VkzTest::TempDir system_;
    VkzTest::ScopedEnv systemFolder_;
};

using NpmWindowsFormRunTest = NpmFixture;

TEST_F(NpmWindowsFormRunTest, NpmCmdRunsThroughPowerShellWithItsPathAsOneLiteral) {
    PowerShellStandIn powerShell;
    VkzTest::TempDir tools;
    // One folder name with a quote, a dollar sign, parentheses, an ampersand and blanks, so a real
    // run covers what the tests above check as text.
    const auto folder = tools / "O'Brien $HOME (x86) & more";
    // Built by hand and not with the tested function: the quote in the folder name is doubled,
    // giving O''Brien between the outer quotes.
    const std::string literal = "& '" + Lumapak::Core::Text::ReplaceAll((folder / "npm.cmd").string(), "'", "''") + "'";
    // The launcher probe gets no answer of its own: this PowerShell cannot run the launcher.
    powerShell.Add({.Key = literal + " --version", .Output = "10.8.2\n"});
    // The key is the command text with the npm arguments after it, joined by blanks.
    powerShell.Add({.Key = literal + " list --json --global",
                    .Output = "{\"dependencies\": {\"left-pad\": {\"version\": \"1.3.0\"}}}\n"});
    VkzTest::WriteFile(folder / "npm.cmd", "@echo off\n");
    // npm.ps1 is present too, yet the expected calls below name npm.cmd, so its presence does not
    // change which script these calls run.
    VkzTest::WriteFile(folder / "npm.ps1", "#!/usr/bin/env pwsh\n");
    const VkzTest::ScopedEnv path("PATH", folder.string() + ":/usr/bin:/bin");

    Npm::Options options;
    // Set explicitly, so the PowerShell form is used on a platform whose PATH is separated by
    // colons.
    options.LaunchForm = Lumapak::PackageEngine::Npm::NpmLaunchForm::WindowsPowerShell;
    const auto npm = std::make_shared<Npm>(options);
    npm->Initialize();
    ASSERT_TRUE(npm->IsReady());
    const auto status = npm->Status();
    // The executable is PowerShell itself; npm.cmd appears only inside its arguments.
    EXPECT_EQ(status->ExecutablePath, powerShell.Path().string());
    EXPECT_EQ(status->Version, "10.8.2");
    // This PowerShell cannot run the operation launcher: operations keep -Command.
    EXPECT_TRUE(status->ExecutableCallArgv.empty());
    EXPECT_EQ(
        CountLogs("Not using -File for npm operations; falling back to -Command", Lumapak::Core::Logging::LevelWarn),
        1);

    // Starts as true so that the check below proves the listing has set it to false.
    bool incomplete = true;
    const auto rows = npm->GetInstalledPackages(incomplete);
    EXPECT_FALSE(incomplete);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->Id(), "left-pad");

    const std::vector<std::string> leading{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", literal};
    const std::vector<std::string> probe{"-NoProfile",
                                         "-ExecutionPolicy",
                                         "Bypass",
                                         "-File",
                                         Lumapak::Core::Data::CoreData::PowerShellOperationLauncher().string(),
                                         "plain",
                                         "Write-Output",
                                         "LUMAPAK_LAUNCHER_OK"};
    // The expected order: the launcher probe, the version query, then the listing. The last two
    // share the same leading items and get their own npm arguments below.
    auto expected = std::vector<std::vector<std::string>>{probe, leading, leading};
    expected[1].push_back("--version");
    expected[2].insert(expected[2].end(), {"list", "--json", "--global"});
    // Comparing the whole list also shows that no further call was made.
    EXPECT_EQ(powerShell.Calls(), expected);
}

} // namespace
