#include "StopWait.h"

#include <cerrno>
#include <cstdint>
#include <system_error>

#include <poll.h>
#include <sys/eventfd.h>

namespace Lumapak::Platform::detail {

StopWaker::StopWaker() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!event_) {
        throw std::system_error(errno, std::generic_category(), "Cannot create an event descriptor");
    }
}

void StopWaker::Drain() noexcept {
    std::uint64_t count = 0;
    while (::read(event_.Get(), &count, sizeof count) > 0) {
    }
}

StopWaker::Ready StopWaker::Wait(int fd, short events, const std::stop_token& stop) {
    if (stop.stop_requested()) {
        return Ready::Stopped;
    }
    Ready ready = Ready::Yes;
    {
        const int eventFd = event_.Get();
        std::stop_callback wake(stop, [eventFd]() noexcept {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(eventFd, &one, sizeof one);
        });
        pollfd fds[2] = {{fd, events, 0}, {eventFd, POLLIN, 0}};
        const nfds_t count = stop.stop_possible() ? 2 : 1;
        for (;;) {
            const int n = ::poll(fds, count, -1);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw std::system_error(errno, std::generic_category(), "Cannot wait for a pipe");
            }
            if (count == 2 && (fds[1].revents & POLLIN) != 0) {
                if (stop.stop_requested()) {
                    ready = Ready::Stopped;
                    break;
                }
                Drain();
            }
            if (fds[0].revents != 0) {
                break;
            }
        }
    }
    // The callback has finished (or never ran) once it is gone; clear what it left for next time.
    Drain();
    return ready;
}

} // namespace Lumapak::Platform::detail
