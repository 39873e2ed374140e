/*
 * Finds processes by name through /proc and lets the caller ask them to close, wait for them or
 * kill them. Each object owns a pidfd opened when it was found, so signals sent through it stay
 * with that process even if its pid is reused. These processes need not be children, so their end
 * is noticed by polling the pidfd instead of reaping.
 */
#include "Lumapak/Platform/RunningProcess.h"

#include "../AsciiText.h"
#include "ExitState.h"
#include "../UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Lumapak::Platform {

namespace {

// The kernel cuts this name to 15 bytes, so "averylongprogramname" reads as "averylongprogra"; the
// full name can then match only through ProgramFileName. A file that cannot be read gives an empty
// name.
std::string ShortName(const std::string& pidText) {
    std::ifstream comm("/proc/" + pidText + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::string ProgramFileName(const std::string& pidText) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink("/proc/" + pidText + "/exe", error);
    return error ? std::string() : target.filename().string();
}

} // namespace

RunningProcess::~RunningProcess() {
    if (pidfd_ >= 0) {
        ::close(pidfd_);
    }
}

// The source is left with -1, which its destructor takes as nothing to close.
RunningProcess::RunningProcess(RunningProcess&& other) noexcept
    : pid_(other.pid_), pidfd_(std::exchange(other.pidfd_, -1)) {}

RunningProcess& RunningProcess::operator=(RunningProcess&& other) noexcept {
    // Without this test, assigning an object to itself would close the descriptor it is meant to
    // keep.
    if (this != &other) {
        if (pidfd_ >= 0) {
            ::close(pidfd_);
        }
        pid_ = other.pid_;
        pidfd_ = std::exchange(other.pidfd_, -1);
    }
    return *this;
}

std::vector<RunningProcess> RunningProcess::GetProcessesByName(std::string_view name) {
    std::vector<RunningProcess> found;
    // A process whose program cannot be read has no program file name: an empty name must not
    // find every such process.
    if (name.empty()) {
        return found;
    }
    const auto self = ::getpid();
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
    if (!proc) {
        throw std::system_error(errno, std::generic_category(), "Cannot list the processes");
    }
    while (const auto* entry = ::readdir(proc.get())) {
        const std::string pidText = entry->d_name;
        int pid = 0;
        const auto [end, error] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
        // Only entries that are digits throughout are processes: "12ab" parses as 12 but stops
        // before the end and is skipped. This process never finds itself.
        if (error != std::errc() || end != pidText.data() + pidText.size() || pid == self) {
            continue;
        }
        if (!Detail::EqualsAsciiIgnoreCase(ShortName(pidText), name) &&
            !Detail::EqualsAsciiIgnoreCase(ProgramFileName(pidText), name)) {
            continue;
        }
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        // A process that has ended and been reaped since its entry was read fails to open and is
        // simply left out.
        if (pidfd >= 0) {
            found.push_back(RunningProcess(pid, pidfd));
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.pid_ < b.pid_; });
    return found;
}

// A zero timeout makes a single poll that returns at once.
bool RunningProcess::HasExited() const { return WaitForExit(std::chrono::nanoseconds::zero()); }

// SIGTERM can be handled or ignored, so returning does not mean the process will end. One that is
// already gone is not an error.
void RunningProcess::CloseMainWindow() {
    if (::syscall(SYS_pidfd_send_signal, pidfd_, SIGTERM, nullptr, 0) != 0 && errno != ESRCH) {
        throw std::system_error(errno, std::generic_category(), "Cannot ask a process to close");
    }
}

bool RunningProcess::WaitForExit(std::chrono::nanoseconds timeout, std::stop_token stop) const {
    // Short slices, so that a stop request is seen soon.
    constexpr auto slice = std::chrono::milliseconds(20);
    // Parts of a millisecond are dropped, so a timeout below 1 ms becomes a single check.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
    while (true) {
        pollfd watched{pidfd_, POLLIN, 0};
        // A timeout of 50 ms is waited as 20, 20 and 10 ms.
        const auto wait = std::min(left, std::chrono::milliseconds(slice));
        const int result = ::poll(&watched, 1, static_cast<int>(wait.count()));
        // A pidfd becomes readable when its process ends.
        if (result > 0) {
            return true;
        }
        if (result < 0 && errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "Cannot wait for a process");
        }
        left -= wait;
        // Tested after the poll, so the process is looked at once even when the timeout is zero or
        // a stop was already requested.
        if (left <= std::chrono::milliseconds::zero() || stop.stop_requested()) {
            return false;
        }
    }
}

void RunningProcess::Kill(bool entireProcessTree) {
    if (HasExited()) {
        return;
    }
    // The duplicate names the same process and is closed on leaving, while pidfd_ stays open for
    // later calls.
    const detail::UniqueFd borrowed(::dup(pidfd_));
    if (!borrowed) {
        throw std::system_error(errno, std::generic_category(), "Cannot kill a process");
    }
    if (entireProcessTree) {
        detail::KillForeignProcessTree(pid_, borrowed);
    } else if (::syscall(SYS_pidfd_send_signal, borrowed.Get(), SIGKILL, nullptr, 0) != 0 && errno != ESRCH) {
        throw std::system_error(errno, std::generic_category(), "Cannot kill a process");
    }
}

} // namespace Lumapak::Platform
