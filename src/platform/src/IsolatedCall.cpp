/*
 * Runs a registered work in a forked child and brings its answer back through a pipe, so a crash
 * or a hang in the work does not take the caller with it. The parent finds the work before
 * forking, reads until the pipe ends, then reaps the child. An answer counts only if it came
 * whole, within the size and time limits, from a child that exited with zero.
 */
#include "Lumapak/Platform/IsolatedCall.h"

#include "src/IsolatedWorks.h"

#include <cerrno>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Lumapak::Platform {

namespace {

void WriteAll(int descriptor, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(descriptor, data.data(), data.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Reads the child's whole answer; nothing when it is too large or does not end in time.
std::optional<std::string> ReadAnswer(int descriptor, std::size_t maxAnswerBytes, std::chrono::milliseconds limit) {
    std::string answer;
    char buffer[65536];
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A remainder under one millisecond is cut to zero and counts as expired. This also keeps
        // a negative timeout, which means waiting without end, away from poll.
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd waiting{descriptor, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return std::nullopt;
        }
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return std::nullopt;
        }
        if (count == 0) {
            return answer;
        }
        // An answer of exactly maxAnswerBytes passes; one byte more drops all of it.
        if (answer.size() + static_cast<std::size_t>(count) > maxAnswerBytes) {
            return std::nullopt;
        }
        answer.append(buffer, static_cast<std::size_t>(count));
    }
}

} // namespace

namespace Detail {

// The forked copy runs the work itself, straight after the fork.
void RunIsolatedWorkIfAskedFor(std::string_view, IsolatedWork) {}

} // namespace Detail

std::optional<std::string> RunIsolated(std::string_view workName, std::string_view input, std::size_t maxAnswerBytes,
                                       std::chrono::milliseconds limit) {
    const IsolatedWork work = Detail::FindIsolatedWork(workName);
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    const pid_t child = ::fork();
    if (child < 0) {
        // Saved first, as the close calls may overwrite errno.
        const int error = errno;
        ::close(channel[0]);
        ::close(channel[1]);
        throw std::system_error(error, std::generic_category(), "fork");
    }
    if (child == 0) {
        ::close(channel[0]);
        std::string answer;
        try {
            answer = work(input);
        } catch (...) {
            ::_exit(1);
        }
        WriteAll(channel[1], answer);
        ::_exit(0);
    }
    ::close(channel[1]);
    // Reading ends only when no write end is left open, so the parent had to close its own first.
    auto answer = ReadAnswer(channel[0], maxAnswerBytes, limit);
    ::close(channel[0]);
    if (!answer) {
        ::kill(child, SIGKILL);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A work that threw sends nothing, which reads like an empty answer; the exit status tells the
    // two apart.
    if (!answer || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return answer;
}

} // namespace Lumapak::Platform
