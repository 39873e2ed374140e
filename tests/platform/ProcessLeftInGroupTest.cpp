// What an ended child leaves in its process group is killed only when asked for, and only while
// the child's own descriptor names that group.

#include "Lumapak/Platform/Process.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

using Lumapak::Platform::Process;

TEST(ProcessLeftInGroup, AnEndedChildsGroupMemberIsKilledOnRequestAndARunningChildIsLeftAlone) {
    Process child;
    child.StartInfo().FileName = "/bin/sh";
    child.StartInfo().ArgumentList = {"-c", "sleep 60 >/dev/null 2>&1 & echo $!; read line"};
    child.StartInfo().RedirectStandardInput = true;
    child.StartInfo().RedirectStandardOutput = true;
    ASSERT_TRUE(child.Start());
    std::string text;
    while (text.find('\n') == std::string::npos) {
        ASSERT_EQ(child.StandardOutput()->Read(text, 64), Lumapak::Platform::ReadStatus::Data);
    }
    const int left = std::stoi(text);
    EXPECT_FALSE(child.KillLeftInGroup()) << "the child still runs";
    EXPECT_TRUE(VkzTest::IsProcessRunning(left));

    child.StandardInput()->Close();
    child.WaitForExit();
    EXPECT_TRUE(VkzTest::IsProcessRunning(left));
    EXPECT_TRUE(child.KillLeftInGroup());
    EXPECT_TRUE(VkzTest::WaitUntil([&] { return !VkzTest::IsProcessRunning(left); }));
    ::kill(left, SIGKILL);
}

} // namespace
