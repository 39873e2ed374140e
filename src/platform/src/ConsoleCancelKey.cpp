#include "Lumapak/Platform/ConsoleCancelKey.h"

#include "UniqueFd.h"

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace Lumapak::Platform {

namespace {

// The write end of the live handler's pipe; -1 while none lives. The signal handler may only
// write to it, so a press becomes one byte that the handler's thread turns into the callback.
std::atomic<int> gPressWriter{-1};

constexpr char Press = 'p';
constexpr char Stop = 's';

void OnSignal(int) {
    const int saved = errno;
    const int fd = gPressWriter.load();
    if (fd >= 0) {
        // Non-blocking: a full pipe already holds enough presses.
        (void)!::write(fd, &Press, 1);
    }
    errno = saved;
}

[[noreturn]] void ThrowSystem(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

} // namespace

struct ConsoleCancelKeyHandler::State {
    detail::UniqueFd reader;
    detail::UniqueFd writer;
    struct sigaction previous {};
    std::thread thread;
};

ConsoleCancelKeyHandler::ConsoleCancelKeyHandler(std::function<void()> onCancelKey) : state_(new State) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ThrowSystem("pipe2");
    }
    state_->reader.Reset(fds[0]);
    state_->writer.Reset(fds[1]);
    if (::fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) {
        ThrowSystem("fcntl");
    }
    int none = -1;
    if (!gPressWriter.compare_exchange_strong(none, fds[1])) {
        throw std::logic_error("A console cancel-key handler is already active.");
    }

    try {
        state_->thread = std::thread([reader = fds[0], callback = std::move(onCancelKey)] {
            for (;;) {
                char byte = 0;
                const auto got = ::read(reader, &byte, 1);
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got <= 0 || byte == Stop) {
                    return;
                }
                callback();
            }
        });
    } catch (...) {
        gPressWriter.store(-1);
        throw;
    }

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, &state_->previous) != 0) {
        const int error = errno;
        gPressWriter.store(-1);
        (void)!::write(fds[1], &Stop, 1);
        state_->thread.join();
        throw std::system_error(error, std::generic_category(), "sigaction");
    }
}

ConsoleCancelKeyHandler::~ConsoleCancelKeyHandler() {
    (void)::sigaction(SIGINT, &state_->previous, nullptr);
    gPressWriter.store(-1);
    // The stop byte queues behind every press written before it, so each of those still calls back.
    const int writer = state_->writer.Get();
    while (::write(writer, &Stop, 1) < 0 && (errno == EINTR || errno == EAGAIN)) {
        std::this_thread::yield();
    }
    state_->thread.join();
}

} // namespace Lumapak::Platform
