// Processes found by name: which ones the name finds, and killing one found that way with what it
// started.

#include "Lumapak/Platform/RunningProcess.h"
#include "Lumapak/Platform/Process.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace VkzTest;
using Lumapak::Platform::Process;
using Lumapak::Platform::ReadStatus;
using Lumapak::Platform::RunningProcess;

// Starts the script and gives the first line it prints.
std::string StartAndReadLine(Process& process, const std::filesystem::path& script) {
    process.StartInfo().FileName = script;
    process.StartInfo().RedirectStandardOutput = true;
    process.Start();
    std::string text;
    while (text.find('\n') == std::string::npos && process.StandardOutput()->Read(text, 64) == ReadStatus::Data) {
    }
    return text.substr(0, text.find('\n'));
}

// A forked child keeps its parent's program name until it has started its own program; waits for that.
void WaitUntilNamed(int pid, const std::string& name) {
    const auto comm = std::filesystem::path("/proc") / std::to_string(pid) / "comm";
    for (int i = 0; i < 1000 && ReadFile(comm) != name + "\n"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool GoneSoon(int pid) {
    for (int i = 0; i < 500 && IsProcessRunning(pid); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !IsProcessRunning(pid);
}

TEST(RunningProcessTest, FindsProcessesByNameIgnoringCaseAndKillsTheirTree) {
    TempDir dir;
    const auto name = "vkzrp" + std::to_string(::getpid());
    WriteExecutable(dir / name, "#!/bin/sh\nsleep 30 &\necho $!\nwait\n");
    Process process;
    const int child = std::stoi(StartAndReadLine(process, dir / name));
    WaitUntilNamed(child, "sleep");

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
    EXPECT_TRUE(GoneSoon(child));
}

TEST(RunningProcessTest, CloseRequestEndsAProcessThatHonoursIt) {
    TempDir dir;
    const auto name = "vkzrc" + std::to_string(::getpid());
    WriteExecutable(dir / name, "#!/bin/sh\ntrap 'exit 0' TERM\necho ready\nwhile :; do sleep 0.05; done\n");
    Process process;
    ASSERT_EQ(StartAndReadLine(process, dir / name), "ready");
    auto found = RunningProcess::GetProcessesByName(name);
    ASSERT_EQ(found.size(), 1u);
    found[0].CloseMainWindow();
    EXPECT_TRUE(found[0].WaitForExit(std::chrono::seconds(10)));
    EXPECT_TRUE(process.WaitForExit(std::chrono::seconds(10)));
    EXPECT_EQ(process.ExitCode(), 0);
}

} // namespace
