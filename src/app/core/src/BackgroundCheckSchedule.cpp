/*
 * Decides whether a repeated check is due from the current time, the time of the last check and an
 * interval in minutes, keeping no state of its own.
 */
#include "VKZ/UpdateManager/Core/BackgroundCheckSchedule.h"

#include <chrono>

namespace VKZ::UpdateManager::Core {

bool BackgroundCheckSchedule::IsDue(const Lumapak::Core::Text::DateTimeOffset& current,
                                    const std::optional<Lumapak::Core::Text::DateTimeOffset>& last,
                                    std::int32_t minutes) {
    // An interval outside the bounds counts as never due, even when no check has run yet.
    if (minutes < MinimumMinutes || minutes > MaximumMinutes) {
        return false;
    }
    if (!last) {
        return true;
    }
    // Instants are compared, so differing UTC offsets do not matter; with 240 minutes, a check
    // exactly 240 minutes old is due.
    return current.Instant() - last->Instant() >= std::chrono::minutes(minutes);
}

} // namespace VKZ::UpdateManager::Core
