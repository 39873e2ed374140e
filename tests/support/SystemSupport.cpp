/*
 * Does the Linux side of the test helpers with direct system calls: processes and their state,
 * pipes, executable files and capabilities. ForkedChild runs a function in a fork and hands back
 * its exit code through Wait, while a Channel made before the fork lets the two processes signal
 * each other. Questions that matter only on Windows get fixed answers here.
 */
#include "SystemSupport.h"
#include "ChildKill.h"
#include "TestSupport.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <linux/capability.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace VkzTest {

int Detail::NextTempDirNumber() {
    static std::atomic<int> counter{0};
    return counter++;
}

// A forked child is a copy of its parent, which owns the folders.
bool Detail::IsForkedChildStandIn() { return false; }

bool RunningUnderWine() { return false; }

std::string SearchPathWith(const fs::path& folder) { return folder.string() + ":/usr/bin:/bin"; }

void WriteExecutable(const fs::path& path, std::string_view content) {
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path());
    }
    // The mode given to open is cut by the umask and ignored for a file that exists, so the chmod
    // at the end sets it for certain.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (fd < 0) {
        throw std::runtime_error("cannot write " + path.string());
    }
    std::size_t done = 0;
    // One write may take only part of the content, so the loop goes on from where the last one
    // stopped.
    while (done < content.size()) {
        const auto n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path.string());
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    ::chmod(path.c_str(), 0755);
}

bool MachinePipesAreShared() { return false; }

bool IsProcessRunning(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!in || !std::getline(in, stat)) {
        return false;
    }
    // The state letter follows the program name in parentheses, and that name may itself hold a
    // ")", so the last one counts: in "42 (a)b) S" it is at index 7 and the state at 9.
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

bool RunsAsAdministrator() { return ::geteuid() == 0; }

// `pid` must be positive: kill takes 0 or a negative number for a group or more.
void KillProcess(int pid) { ::kill(pid, SIGKILL); }

Channel::Channel() {
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    read_ = fds[0];
    write_ = fds[1];
}

Channel::~Channel() {
    ::close(static_cast<int>(read_));
    ::close(static_cast<int>(write_));
}

void Channel::Send(char byte) {
    if (::write(static_cast<int>(write_), &byte, 1) != 1) {
        throw std::runtime_error("cannot write to the channel");
    }
}

char Channel::Receive() {
    char byte = 0;
    if (::read(static_cast<int>(read_), &byte, 1) != 1) {
        throw std::runtime_error("the channel was closed");
    }
    return byte;
}

bool DropFileAccessOverride() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    // The capabilities are numbers 1 and 2, so the mask clears the bits of 6 in the first word and
    // keeps the others. Clearing the permitted set as well is what prevents raising them again.
    const auto dropped = ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    data[0].effective &= dropped;
    data[0].permitted &= dropped;
    data[0].inheritable &= dropped;
    return ::syscall(SYS_capset, &header, data) == 0;
}

ForkedChild::ForkedChild(const std::function<int()>& body) {
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("cannot fork");
    }
    // The child never leaves this block, so it cannot run on into the rest of the parent's test;
    // an exception from `body` becomes exit code 99.
    if (pid_ == 0) {
        int code = 1;
        try {
            code = body();
        } catch (...) {
            code = 99;
        }
        // No atexit handlers or static destructors of the parent's copy (the sandbox is the parent's).
        ::_exit(code);
    }
}

ForkedChild::~ForkedChild() {
    if (pid_ > 0) {
        Wait();
    }
}

int ForkedChild::Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("cannot wait for the child");
        }
    }
    // Tells the destructor that nothing is left to wait for; Pid() gives -1 from here on.
    pid_ = -1;
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Only sends the signal; the child still has to be reaped, as Wait does.
void KillChild(int pid) {
    if (pid > 0) {
        ::kill(pid, SIGKILL);
    }
}

} // namespace VkzTest
