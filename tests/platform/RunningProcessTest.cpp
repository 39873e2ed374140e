// Processes found by name: which ones the name finds, and killing one found that way with what it
// started. The processes are copies of the tests' child program (tests/support/process-child)
// under a name of the test's own.

#include "Lumapak/Platform/RunningProcess.h"
#include "Lumapak/Platform/PathText.h"
#include "Lumapak/Platform/Process.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

namespace {

using namespace VkzTest;
using Lumapak::Platform::PathFromUtf8;
using Lumapak::Platform::PathToUtf8;
using Lumapak::Platform::Process;
using Lumapak::Platform::ReadStatus;
using Lumapak::Platform::RunningProcess;

const std::filesystem::path& ChildProgram() {
    static const std::filesystem::path program = PathFromUtf8(VKZ_PROCESS_CHILD_PROGRAM);
    return program;
}

// A name no other process has: short enough for the kernel's 15-character process name.
std::string UniqueName(const std::string& prefix) { return prefix + std::to_string(std::random_device{}() % 10000000); }

// The child program copied to `dir` under `name` (and this system's program ending), started
// with `steps`; gives the first line it prints.
std::string StartAndReadLine(Process& process, const TempDir& dir, const std::string& name,
                             std::vector<std::string> steps) {
    auto copy = dir / name;
    copy += ChildProgram().extension();
    std::filesystem::copy_file(ChildProgram(), copy);
    process.StartInfo().FileName = copy;
    process.StartInfo().ArgumentList = std::move(steps);
    process.StartInfo().RedirectStandardOutput = true;
    process.Start();
    std::string text;
    while (text.find('\n') == std::string::npos && process.StandardOutput()->Read(text, 64) == ReadStatus::Data) {
    }
    return text.substr(0, text.find('\n'));
}

TEST(RunningProcessTest, FindsProcessesByNameIgnoringCaseAndKillsTheirTree) {
    TempDir dir;
    const auto name = UniqueName("vkzrp");
    Process process;
    // Its own child runs under the program's usual name, so only the copy goes by `name`.
    ASSERT_EQ(StartAndReadLine(process, dir, name,
                               {"start-with", PathToUtf8(ChildProgram()), "sleep", "30000", "--", "out", "ready\n",
                                "sleep", "30000"}),
              "ready");

    std::string upper = name;
    upper[0] = 'V';
    auto found = RunningProcess::GetProcessesByName(upper);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Id(), process.Id());
    EXPECT_FALSE(found[0].HasExited());
    EXPECT_TRUE(RunningProcess::GetProcessesByName(name + "x").empty());
    // Processes whose program may not be read have no program name; an empty name finds none.
    EXPECT_TRUE(RunningProcess::GetProcessesByName("").empty());
    EXPECT_FALSE(found[0].WaitForExit(std::chrono::milliseconds(30)));

    found[0].Kill(true);
    EXPECT_TRUE(found[0].WaitForExit(std::chrono::seconds(10)));
    EXPECT_TRUE(process.WaitForExit(std::chrono::seconds(10)));
    // The grandchild held the output too: the stream ends only once it is gone.
    std::string rest;
    while (process.StandardOutput()->Read(rest, 64) == ReadStatus::Data) {
    }
    EXPECT_EQ(rest, "");
}

TEST(RunningProcessTest, CloseRequestEndsAProcessThatHonoursIt) {
    TempDir dir;
    const auto name = UniqueName("vkzrc");
    Process process;
    const auto line = StartAndReadLine(process, dir, name, {"until-closed"});
    if (line == "no-window") {
        GTEST_SKIP() << "no window can be made here (wine without a display driver), so none can be asked to close";
    }
    ASSERT_EQ(line, "ready");
    auto found = RunningProcess::GetProcessesByName(name);
    ASSERT_EQ(found.size(), 1u);
    found[0].CloseMainWindow();
    EXPECT_TRUE(found[0].WaitForExit(std::chrono::seconds(10)));
    EXPECT_TRUE(process.WaitForExit(std::chrono::seconds(10)));
    EXPECT_EQ(process.ExitCode(), 0);
}

} // namespace
