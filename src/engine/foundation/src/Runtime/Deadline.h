#pragma once
// Deadlines on the steady clock for waits of any length.

#include <chrono>
#include <optional>

namespace Lumapak::Core::Runtime::Detail {

// `now` + `wait`; nothing when the sum does not fit the clock, which stands for a wait without end
// (adding would wrap round to the past and end the wait at once).
inline std::optional<std::chrono::steady_clock::time_point> DeadlineAfter(std::chrono::steady_clock::time_point now,
                                                                          std::chrono::steady_clock::duration wait) {
    if (wait >= std::chrono::steady_clock::time_point::max() - now) {
        return std::nullopt;
    }
    return now + wait;
}

} // namespace Lumapak::Core::Runtime::Detail
