#pragma once
// Waiting for a file descriptor to become ready while a std::stop_token may end the wait: the
// stop request writes to an eventfd that the wait polls beside the descriptor.

#include "../UniqueFd.h"

#include <stop_token>

namespace Lumapak::Platform::detail {

class StopWaker {
public:
    // Raises std::system_error when no eventfd can be made.
    StopWaker();

    enum class Ready { Yes, Stopped };
    // Waits until `fd` reports one of `events` (POLLIN, POLLOUT; errors and hang-up count as
    // ready) or the token asks to stop. One wait at a time.
    Ready Wait(int fd, short events, const std::stop_token& stop);

private:
    void Drain() noexcept;
    UniqueFd event_;
};

} // namespace Lumapak::Platform::detail
