#include "ExitState.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <exception>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Lumapak::Platform::detail {

namespace {

// Rounds of looking for new descendants; each round stops what it found, so a tree that keeps
// growing after that many rounds is one that forks faster than it can be stopped.
constexpr int kMaxRounds = 16;

int SendSignal(const UniqueFd& pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd.Get(), signal, nullptr, 0));
}

// The parent pid of a process, from /proc/<pid>/stat ("pid (name) state ppid ..."; the name may
// hold blanks and parentheses, so the fields start after the last ')').
bool ReadParent(int procFd, const char* pidText, pid_t& parent) {
    std::string path = std::string(pidText) + "/stat";
    const int fd = ::openat(procFd, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    UniqueFd file(fd);
    char buffer[512];
    ssize_t n = 0;
    do {
        n = ::read(fd, buffer, sizeof buffer - 1);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        return false;
    }
    const std::string_view stat(buffer, static_cast<std::size_t>(n));
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos || close + 4 >= stat.size()) {
        return false;
    }
    const auto fields = stat.substr(close + 4); // after ") S "
    const auto result = std::from_chars(fields.data(), fields.data() + fields.size(), parent);
    return result.ec == std::errc();
}

// Every process of the system with its parent.
std::vector<std::pair<pid_t, pid_t>> ReadParentLinks() {
    std::vector<std::pair<pid_t, pid_t>> links;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        throw std::system_error(errno, std::generic_category(), "Cannot list the processes");
    }
    while (const dirent* entry = ::readdir(proc)) {
        pid_t pid = 0;
        const char* name = entry->d_name;
        const auto end = name + std::strlen(name);
        if (std::from_chars(name, end, pid).ptr != end || pid <= 0) {
            continue;
        }
        pid_t parent = 0;
        if (ReadParent(::dirfd(proc), name, parent)) {
            links.emplace_back(pid, parent);
        }
    }
    ::closedir(proc);
    return links;
}

// Waits for the stopped-or-ended report of the child without taking it, so the watcher still
// reaps it: true when the child has ended.
bool RootHasEnded(const UniqueFd& pidfd) {
    siginfo_t info{};
    int result = 0;
    do {
        result = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd.Get()), &info,
                          WEXITED | WSTOPPED | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        if (errno == ECHILD) {
            return true; // reaped elsewhere
        }
        throw std::system_error(errno, std::generic_category(), "Cannot wait for a child process");
    }
    return info.si_code == CLD_EXITED || info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
}

// Stops the descendants of the stopped `root` found through parent links, adding each to
// `descendants` as it is stopped.
void StopDescendants(pid_t root, std::vector<pid_t>& descendants) {
    std::set<pid_t> members{root};
    for (int round = 0; round < kMaxRounds; ++round) {
        const auto links = ReadParentLinks();
        bool found = false;
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& [pid, parent] : links) {
                if (members.count(parent) != 0 && members.insert(pid).second) {
                    // Stopped before its own children are looked for in the next round.
                    ::kill(pid, SIGSTOP);
                    descendants.push_back(pid);
                    grew = found = true;
                }
            }
        }
        if (!found) {
            break;
        }
    }
}

} // namespace

void KillForeignProcessTree(pid_t pid, const UniqueFd& pidfd) {
    if (SendSignal(pidfd, SIGSTOP) != 0) {
        if (errno == ESRCH) {
            return;
        }
        throw std::system_error(errno, std::generic_category(), "Cannot stop a process");
    }
    std::vector<pid_t> descendants;
    std::exception_ptr lookupFailure;
    try {
        StopDescendants(pid, descendants);
    } catch (...) {
        lookupFailure = std::current_exception();
    }
    for (const pid_t descendant : descendants) {
        ::kill(descendant, SIGKILL);
    }
    if (SendSignal(pidfd, SIGKILL) != 0 && errno != ESRCH) {
        throw std::system_error(errno, std::generic_category(), "Cannot kill a process");
    }
    if (lookupFailure) {
        std::rethrow_exception(lookupFailure);
    }
}

void KillProcessTree(Process::ExitState& state) {
    if (SendSignal(state.pidfd, SIGSTOP) != 0) {
        if (errno == ESRCH) {
            return;
        }
        throw std::system_error(errno, std::generic_category(), "Cannot stop a child process");
    }
    // The child may have ended since the caller looked (or be ending while the stop is on its
    // way); an ended child still names its group until it is reaped, and what it left there is
    // not ours to kill. So wait until it has either stopped or ended.
    if (RootHasEnded(state.pidfd)) {
        return;
    }
    std::vector<pid_t> descendants;
    // A failed look-up (no descriptor left for /proc) must not leave the child stopped: what was
    // found, the group and the child are killed all the same, and then the failure is raised.
    std::exception_ptr lookupFailure;
    try {
        StopDescendants(state.pid, descendants);
    } catch (...) {
        lookupFailure = std::current_exception();
    }
    // The group's pid is the unreaped child's, so it names this tree's group and nothing else.
    ::kill(-state.pid, SIGKILL);
    for (const pid_t pid : descendants) {
        ::kill(pid, SIGKILL);
    }
    if (SendSignal(state.pidfd, SIGKILL) != 0 && errno != ESRCH) {
        throw std::system_error(errno, std::generic_category(), "Cannot kill a child process");
    }
    if (lookupFailure) {
        std::rethrow_exception(lookupFailure);
    }
}

} // namespace Lumapak::Platform::detail
