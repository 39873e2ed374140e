// The tree kill seen from inside: a child that has ended but is not reaped yet (its pid and group
// still its own) must count as exited, so what it left behind in its group is not killed.
#include "../../src/platform/src/Process/ExitState.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Lumapak::Platform::Process;
using Lumapak::Platform::detail::UniqueFd;
using VkzTest::IsProcessRunning;
using VkzTest::TempDir;

int PidFdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

TEST(ProcessTreeKill, AChildThatEndedButIsNotReapedYetLeavesItsGroupAlone) {
    TempDir dir;
    const auto pidFile = dir / "left.pid";
    const std::string script = "sleep 60 >/dev/null 2>&1 & echo $! > \"" + pidFile.string() + "\"";

    posix_spawnattr_t attributes;
    ASSERT_EQ(posix_spawnattr_init(&attributes), 0);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    std::string sh = "/bin/sh", dashC = "-c", body = script;
    char* argv[] = {sh.data(), dashC.data(), body.data(), nullptr};
    pid_t root = 0;
    ASSERT_EQ(posix_spawn(&root, "/bin/sh", nullptr, &attributes, argv, environ), 0);
    posix_spawnattr_destroy(&attributes);

    // Ended, left unreaped: the moment between "has it exited?" and the kill.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(root), &info, WEXITED | WNOWAIT), 0);
    int left = 0;
    std::ifstream(pidFile) >> left;
    ASSERT_GT(left, 0);
    const UniqueFd leftFd(PidFdOpen(left));
    ASSERT_GE(leftFd.Get(), 0);

    Process::ExitState state(root, UniqueFd(PidFdOpen(root)));
    ASSERT_GE(state.pidfd.Get(), 0);
    Lumapak::Platform::detail::KillProcessTree(state);

    pollfd ended{leftFd.Get(), POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, 500), 0) << "the process the ended child left behind was killed";
    EXPECT_TRUE(IsProcessRunning(left));

    ::kill(left, SIGKILL);
    ::waitid(P_PID, static_cast<id_t>(root), &info, WEXITED);
}

} // namespace
