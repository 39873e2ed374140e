// The process layer running the winget.exe stand-in: what later tests of the WinGet code rely on.
#include "WingetStandin.h"
#include "Lumapak/Platform/ExitCode.h"
#include "Lumapak/Platform/Process.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace Lumapak::Platform;
using namespace std::chrono_literals;
using VkzTest::WingetCase;
using VkzTest::WingetStandin;

struct Run {
    int exitCode = 0;
    std::string output;
    std::string error;
};

// Passes the same string to each Read, so it relies on Read appending. Any status other than Data
// ends the loop, a failure as well as the end of the output.
std::string ReadAll(ProcessOutputReader& reader) {
    std::string text;
    while (reader.Read(text, 4096) == ReadStatus::Data) {
    }
    return text;
}

ProcessStartInfo StartOf(const WingetStandin& standin, std::vector<std::string> arguments) {
    ProcessStartInfo info;
    info.FileName = standin.Program();
    info.ArgumentList = std::move(arguments);
    info.RedirectStandardOutput = true;
    info.RedirectStandardError = true;
    return info;
}

Run RunToEnd(const WingetStandin& standin, std::vector<std::string> arguments) {
    Process process(StartOf(standin, std::move(arguments)));
    process.Start();
    Run run;
    // Both pipes are drained at the same time. Read one after the other, a program that fills the
    // second pipe would block while this side still waits on the first. The join comes before run
    // is returned, as the thread writes into it.
    std::thread errors([&] { run.error = ReadAll(*process.StandardError()); });
    run.output = ReadAll(*process.StandardOutput());
    errors.join();
    process.WaitForExit();
    run.exitCode = process.ExitCode();
    return run;
}

TEST(WingetStandin, AnswersEachArgumentVectorWithItsCase) {
    WingetStandin standin;
    const int noApplicableInstaller = static_cast<int>(0x8A150014u);
    struct Case {
        std::string_view label;
        WingetCase answer;
    };
    // The codes test what a plain exit status would lose: with 8 bits, 256 would arrive as 0 and
    // -1 as 255. The last output contains a NUL, so its length of 9 bytes is given; ö and ß take
    // two bytes each.
    const Case cases[] = {
        {"output only", {{"--version"}, "v1.9.25200\r\n", "", 0}},
        {"output, error and a small code", {{"source", "export"}, "[]", "warn\n", 3}},
        {"an HRESULT through the seam", {{"install", "--id", "X"}, "", "failed\n", noApplicableInstaller}},
        {"a negative code", {{"upgrade"}, "", "", -1}},
        {"a code just past 8 bits", {{"list"}, "", "", 256}},
        {"an argument with a blank, after a delay",
         {{"search", "two words"}, std::string("Größe\0!", 9), "", 0, 150ms}},
    };
    for (const auto& c : cases) {
        standin.Add(c.answer);
    }
    for (const auto& c : cases) {
        const auto run = RunToEnd(standin, c.answer.Arguments);
        EXPECT_EQ(run.output, c.answer.Output) << c.label;
        EXPECT_EQ(run.error, c.answer.Error) << c.label;
        EXPECT_EQ(run.exitCode, c.answer.ExitCode) << c.label;
    }
    // Calls are expected in the order they were run, with "two words" still one argument.
    std::vector<std::vector<std::string>> expected;
    for (const auto& c : cases) {
        expected.push_back(c.answer.Arguments);
    }
    EXPECT_EQ(standin.Calls(), expected);
}

TEST(WingetStandin, TellsAnArgumentVectorWithoutACase) {
    WingetStandin standin;
    standin.Add({{"source", "list"}, "listed", "", 0});
    // The first two arguments match the case, but only a whole vector counts. The call is recorded
    // even though it has no answer.
    const auto run = RunToEnd(standin, {"source", "list", "--extra"});
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.error, "winget stand-in: no case for source list --extra\n");
    EXPECT_EQ(run.exitCode, 99);
    EXPECT_EQ(standin.Calls(), (std::vector<std::vector<std::string>>{{"source", "list", "--extra"}}));
}

TEST(WingetStandin, WithoutTheSeamOnlyTheLowBitsOfA32BitCodeArrive) {
    WingetStandin standin;
    const int code = static_cast<int>(0x8A15000Fu);
    standin.Add({{"export"}, "", "", code});
    // With no folder the code travels as the plain exit status. On Linux that keeps the low byte,
    // so 0x8A15000F arrives as 15.
    SetWideExitCodeFolder(std::nullopt);
    EXPECT_EQ(RunToEnd(standin, {"export"}).exitCode, ReportedExitCode(code));
}

TEST(WingetStandin, AHangingCallIsKilledWithItsTree) {
    WingetStandin standin;
    // The final true makes the call hang after its output.
    standin.Add({{"source", "export"}, "partial", "", 0, 0ms, true});
    Process process(StartOf(standin, {"source", "export"}));
    process.Start();
    std::string output;
    // Waiting for the output first makes sure the program is running before it is killed.
    ASSERT_EQ(process.StandardOutput()->Read(output, 4096), ReadStatus::Data);
    EXPECT_EQ(output, "partial");
    // False means the time ran out, so the program is still alive.
    EXPECT_FALSE(process.WaitForExit(300ms));
    process.Kill(true);
    // The limit keeps a failed kill from blocking the test run.
    ASSERT_TRUE(process.WaitForExit(10s));
    // 137 is 128 + 9, the code of a process ended by SIGKILL, and it is expected on every platform
    // here.
    EXPECT_EQ(process.ExitCode(), 137);
}

} // namespace
