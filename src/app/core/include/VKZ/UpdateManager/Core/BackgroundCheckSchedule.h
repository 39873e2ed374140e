#pragma once
// The interval rule of the background checks: the workspace's interval scan and the self-update
// check both ask it whether their check is due.

#include "Lumapak/Core/Text/DateTimeOffset.h"

#include <cstdint>
#include <optional>

namespace VKZ::UpdateManager::Core {

struct BackgroundCheckSchedule {
    // The shortest and longest interval that ever makes a check due (15 minutes to 7 days).
    static constexpr std::int32_t MinimumMinutes = 15;
    static constexpr std::int32_t MaximumMinutes = 10080;

    // False for an interval outside MinimumMinutes..MaximumMinutes whatever the times; else true when
    // there is no last check or at least `minutes` have passed from `last` to `current` (as instants).
    static bool IsDue(const Lumapak::Core::Text::DateTimeOffset& current,
                      const std::optional<Lumapak::Core::Text::DateTimeOffset>& last, std::int32_t minutes);
};

} // namespace VKZ::UpdateManager::Core
