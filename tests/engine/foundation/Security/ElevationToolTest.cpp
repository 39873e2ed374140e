/*
 * Checks how ElevationTool builds its calls and reads the answers, in two stages. The first tests
 * pass literal paths, exit codes and text to its functions and start no process. The contract
 * tests hand the same argument vectors to RunTool, which runs a fake elevation tool, and then give
 * the exit code and output to the same reading functions. The fake takes its orders from
 * environment variables held in scoped objects, so those objects must be alive when RunTool starts
 * it.
 */
#include "Lumapak/Core/Security/ElevationTool.h"

#include "Lumapak/Core/Processes/ManagedProcessRunner.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/ExitCode.h"
#include "Lumapak/Platform/PathText.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using Lumapak::Core::Security::ElevationTool;
using Args = std::vector<std::string>;

namespace {

TEST(ElevationToolTest, CallsAreArgumentVectors) {
    // The program to run comes first and its arguments follow, one per element. "A B" stays a
    // single element with no quotes added, so quoting is left to whatever starts the process.
    EXPECT_EQ(ElevationTool::RunElevatedArguments("C:\\Tools\\winget.exe", {"install", "--id", "A B"}),
              (Args{"C:\\Tools\\winget.exe", "install", "--id", "A B"}));
    EXPECT_EQ(ElevationTool::RunElevatedArguments("/usr/bin/tool", {}), (Args{"/usr/bin/tool"}));
    EXPECT_EQ(ElevationTool::CacheOnArguments(4242), (Args{"cache", "on", "--pid", "4242", "-d", "1"}));
    EXPECT_EQ(ElevationTool::CacheStatusArguments(), (Args{"status", "CacheAvailable"}));
}

TEST(ElevationToolTest, CacheKindFollowsTheToolsFileName) {
    struct Case {
        std::string path;
        ElevationTool::CacheKind kind;
        Args arguments;
    };
    using K = ElevationTool::CacheKind;
    // Only the last path component decides, and both slash styles count as separators: "C:\x\sudo"
    // gives "sudo" and so Sudo. The match covers the whole name, which is why "sudo.exe" is not
    // Sudo. Names that are neither "sudo" nor "pkexec" here fall through to Queryable.
    const std::vector<Case> cases = {
        {"C:\\Program Files\\gsudo\\gsudo.exe", K::Queryable, {"cache", "on", "--pid", "7", "-d", "1"}},
        {"/opt/vkz/gsudo", K::Queryable, {"cache", "on", "--pid", "7", "-d", "1"}},
        {"/usr/bin/sudo", K::Sudo, {"-v"}},
        {"C:\\x\\sudo", K::Sudo, {"-v"}},
        {"sudo.exe", K::Queryable, {"cache", "on", "--pid", "7", "-d", "1"}},
        {"/usr/bin/pkexec", K::None, {}},
        {"pkexec", K::None, {}},
        {"/usr/bin/PKEXEC", K::Queryable, {"cache", "on", "--pid", "7", "-d", "1"}}, // compared exactly
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ElevationTool::CacheKindOf(c.path), c.kind) << c.path;
        // The process id 7 shows up only in the Queryable form. Sudo gets a fixed "-v", and None
        // gives an empty vector, meaning there is no caching call to make.
        EXPECT_EQ(ElevationTool::CachingArguments(ElevationTool::CacheKindOf(c.path), 7), c.arguments) << c.path;
    }
}

TEST(ElevationToolTest, ReadsTheCacheStatusAnswer) {
    struct Case {
        std::string output;
        std::optional<bool> status;
    };
    // Surrounding white space and letter case are ignored, but the rest must be exactly one of the
    // two words. nullopt means "no answer" and must stay distinct from false: "1" and "true false"
    // are not read as either.
    const std::vector<Case> cases = {
        {"true", true},     {"True\r\n", true},    {"  FALSE \n", false},        {"false", false},
        {"", std::nullopt}, {"yes", std::nullopt}, {"true false", std::nullopt}, {"1", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ElevationTool::ReadCacheStatus(c.output), c.status) << c.output;
    }
    // The message is found inside a longer line and regardless of case, while a different error or
    // empty text does not count as an unknown query.
    EXPECT_TRUE(ElevationTool::ReportsUnknownStatusQuery("Error: 'CacheAvailable' is NOT A VALID STATUS KEY.\n"));
    EXPECT_FALSE(ElevationTool::ReportsUnknownStatusQuery("Error: access denied"));
    EXPECT_FALSE(ElevationTool::ReportsUnknownStatusQuery(""));
}

TEST(ElevationToolTest, RecognisesARefusedConsent) {
    const std::string refusal(ElevationTool::ConsentRefusedLine);
    struct Case {
        int exitCode;
        Args lines;
        bool refused;
    };
    // Two things must agree: the exit code, and either no output at all or a last line equal to
    // the refusal text. Earlier lines do not matter, so "Elevating..." before it is accepted, but
    // a line after it or one trailing space makes the answer false.
    const std::vector<Case> cases = {
        {999, {}, true},
        {999, {refusal}, true},
        {999, {"Elevating...", refusal}, true},
        {999, {refusal, "more"}, false},
        {999, {refusal + " "}, false},
        {999, {"error: the operation was canceled by the user."}, false},
        {Lumapak::Platform::ReportedExitCode(999), {refusal}, true}, // 999 as the platform reports it
        {1, {refusal}, false},
        {0, {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ElevationTool::IsConsentRefused(c.exitCode, c.lines), c.refused) << c.exitCode;
    }
}

// The calls above against the stand-in elevation tool (tests/support/elevation-standin), run as the
// engine runs it.
Lumapak::Core::Processes::ProcessRunResult RunTool(const Args& arguments) {
    // The fake tool is the file that gets started, so the vector holds only what follows it. For
    // an elevated run, element 0 is therefore the target program and not the tool.
    auto process = std::make_shared<Lumapak::Platform::Process>();
    process->StartInfo().FileName = Lumapak::Platform::PathFromUtf8(VKZ_ELEVATION_STANDIN_PROGRAM);
    process->StartInfo().ArgumentList = arguments;
    // Get() blocks until the run has ended, so callers receive a finished result and can read the
    // exit code and both outputs at once.
    return Lumapak::Core::Processes::ManagedProcessRunner::RunAsync(process, std::chrono::seconds(30), {}, {}, 1 << 16)
        .Get();
}

Args Lines(const std::string& output) {
    Args lines = Lumapak::Core::Text::Split(output, '\n');
    // Output that ends in a newline leaves an empty last piece after the split. It is dropped
    // because IsConsentRefused looks at the last line: "refusal\n" must give the refusal and not
    // "". Only one piece is removed, so a real blank line at the end stays.
    if (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

// The target: the process tests' child program (tests/support/process-child), whose arguments are
// the steps it runs.
const std::string& Target() {
    // Static, so the reference handed out stays valid after the call returns.
    static const std::string target = VKZ_PROCESS_CHILD_PROGRAM;
    return target;
}

TEST(ElevationToolContractTest, TheToolRunsTheTargetAndPassesItsResultThrough) {
    // Every argument reaches the target as it is: a lost empty one would make "out" print "err".
    const auto run = RunTool(ElevationTool::RunElevatedArguments(
        Target(), {"out", "a b|", "out", "\"q\"|", "out", "", "out", "|\n", "err", "warning\n", "exit", "42"}));
    EXPECT_EQ(run.ExitCode, 42);
    // The four "out" texts are joined with nothing between them: "a b|", then "\"q\"|", then the
    // empty one, then "|\n". The two bars side by side mark the place of the empty argument.
    EXPECT_EQ(run.StandardOutput, "a b|\"q\"||\n");
    EXPECT_EQ(run.StandardError, "warning\n");
    EXPECT_FALSE(ElevationTool::IsConsentRefused(run.ExitCode, Lines(run.StandardOutput)));
}

TEST(ElevationToolContractTest, ARefusedConsentIsRecognised) {
    // Set before the run, because a child process takes its environment when it starts.
    VkzTest::ScopedEnv refuse("FAKE_GSUDO_REFUSE", "1");
    const auto run = RunTool(ElevationTool::RunElevatedArguments(Target(), {}));
    // The exit code alone is checked first, then code and output together, so a failure shows
    // which half of the fake tool's answer was not recognised.
    EXPECT_TRUE(ElevationTool::IsConsentRefusedExitCode(run.ExitCode));
    EXPECT_TRUE(ElevationTool::IsConsentRefused(run.ExitCode, Lines(run.StandardOutput)));
}

TEST(ElevationToolContractTest, CacheCallsAndStatusAnswers) {
    EXPECT_EQ(RunTool(ElevationTool::CacheOnArguments(1234)).ExitCode, 0);
    struct Case {
        std::string status;
        std::optional<bool> answer;
        bool unknownQuery;
    };
    // The answer is read from standard output and the unknown-query report from standard error.
    // "unsupported" needs both: no boolean on the first and the error text on the second.
    const std::vector<Case> cases = {
        {"true", true, false}, {"false", false, false}, {"unsupported", std::nullopt, true}};
    for (const auto& c : cases) {
        // Declared inside the loop so that each status is in force for its own run and is released
        // before the next case sets another.
        VkzTest::ScopedEnv status("FAKE_GSUDO_STATUS", c.status);
        const auto run = RunTool(ElevationTool::CacheStatusArguments());
        EXPECT_EQ(ElevationTool::ReadCacheStatus(run.StandardOutput), c.answer) << c.status;
        EXPECT_EQ(ElevationTool::ReportsUnknownStatusQuery(run.StandardError), c.unknownQuery) << c.status;
    }
}

} // namespace
