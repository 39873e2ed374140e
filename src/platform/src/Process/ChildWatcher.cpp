/*
 * Notices when child processes end and records their exit codes. WatchChild hands a child's shared
 * state to one process-wide watcher, whose detached thread sleeps in epoll until a pidfd turns
 * readable, then reaps the child through Reap. Reap settles the result under the state's mutex
 * and, after letting go of it, wakes waiters and runs the exit callbacks.
 */
#include "ExitState.h"

#include "Lumapak/Platform/ExitCode.h"

#include <array>
#include <cerrno>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <sys/epoll.h>
#include <sys/wait.h>

namespace Lumapak::Platform {

namespace {

// A child ended by a signal gets the shell's convention: SIGKILL, number 9, gives 137.
int ExitCodeOf(const siginfo_t& info) {
    switch (info.si_code) {
    case CLD_EXITED: return info.si_status;
    case CLD_KILLED:
    case CLD_DUMPED: return 128 + info.si_status;
    default: return -1;
    }
}

} // namespace

// The caller holds the state's mutex. True means the child has ended; the one call that records
// this also moves the callbacks into `due`, so a later call finds none and each runs once.
bool Process::ExitState::ReapLocked(bool block, Callbacks& due) {
    if (exited) {
        return true;
    }
    siginfo_t info{};
    int result = 0;
    do {
        result = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd.Get()), &info,
                          WEXITED | (block ? 0 : WNOHANG));
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        if (errno != ECHILD) {
            throw std::system_error(errno, std::generic_category(), "Cannot wait for a child process");
        }
        // Reaped elsewhere (a host that ignores SIGCHLD): ended, with no code to tell.
        exitCode = -1;
    } else if (info.si_pid == 0) {
        // With WNOHANG a child still running also gives success, told apart only by the process id
        // left at zero.
        return false;
    } else {
        exitCode = ExitCodeOf(info);
        if (info.si_code == CLD_EXITED) {
            // The wait status keeps just the low eight bits of an exit code, so 256 would read as
            // 0; a wide code held for this pid takes precedence.
            exitCode = TakeWideExitCode(pid).value_or(exitCode);
        }
    }
    exited = true;
    due.swap(callbacks);
    return true;
}

void Process::ExitState::Finish(Callbacks& due) noexcept {
    changed.notify_all();
    for (auto& [key, callback] : due) {
        try {
            callback();
        } catch (...) {
            // Exit callbacks must not raise; one that does cannot keep the others from running.
        }
    }
}

bool Process::ExitState::Reap(bool block) {
    Callbacks due;
    bool done = false;
    {
        std::lock_guard lock(mutex);
        done = ReapLocked(block, due);
    }
    if (done) {
        Finish(due);
    }
    return done;
}

namespace detail {

namespace {

class ChildWatcher {
public:
    static ChildWatcher& Instance() {
        // Lives until the process ends: children may outlive every other object.
        static ChildWatcher* watcher = new ChildWatcher();
        return *watcher;
    }

    // Entered in the map before epoll knows the descriptor, since a child that has already ended
    // raises its event at once and Loop must find the key. Keys count up and are not reused,
    // unlike descriptor numbers.
    void Watch(std::shared_ptr<Process::ExitState> state) {
        const int fd = state->pidfd.Get();
        std::uint64_t key = 0;
        {
            std::lock_guard lock(mutex_);
            key = next_++;
            watched_.emplace(key, std::move(state));
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = key;
        if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &event) != 0) {
            const int error = errno;
            std::lock_guard lock(mutex_);
            watched_.erase(key);
            throw std::system_error(error, std::generic_category(), "Cannot watch a child process");
        }
    }

private:
    ChildWatcher() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
        if (!epoll_) {
            throw std::system_error(errno, std::generic_category(), "Cannot watch child processes");
        }
        std::thread([this] { Loop(); }).detach();
    }

    void Loop() {
        std::array<epoll_event, 32> events{};
        for (;;) {
            const int n = ::epoll_wait(epoll_.Get(), events.data(), static_cast<int>(events.size()), -1);
            if (n < 0) {
                continue; // EINTR; nothing else can fail on a valid epoll descriptor
            }
            for (int i = 0; i < n; ++i) {
                std::shared_ptr<Process::ExitState> state;
                {
                    std::lock_guard lock(mutex_);
                    const auto found = watched_.find(events[static_cast<std::size_t>(i)].data.u64);
                    if (found == watched_.end()) {
                        continue;
                    }
                    // Moved out so that the reap and its callbacks run without the watcher's
                    // mutex, while this reference keeps the pidfd open.
                    state = std::move(found->second);
                    watched_.erase(found);
                }
                ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, state->pidfd.Get(), nullptr);
                try {
                    // A readable pidfd means the child has ended, so the blocking wait returns
                    // promptly.
                    state->Reap(true);
                } catch (...) {
                    // A failed wait: nothing more can be learnt about this child.
                }
            }
        }
    }

    UniqueFd epoll_;
    std::mutex mutex_;
    std::uint64_t next_ = 1;
    std::unordered_map<std::uint64_t, std::shared_ptr<Process::ExitState>> watched_;
};

} // namespace

void WatchChild(std::shared_ptr<Process::ExitState> state) { ChildWatcher::Instance().Watch(std::move(state)); }

} // namespace detail

} // namespace Lumapak::Platform
