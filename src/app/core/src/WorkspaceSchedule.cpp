// The schedule tick: the interval check with its optional automatic updates, and the daily
// automatic run at the configured time of day.

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/Text/TimeOfDay.h"
#include "VKZ/UpdateManager/Core/BackgroundCheckSchedule.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

#include <chrono>
#include <utility>

namespace VKZ::UpdateManager::Core {

namespace Runtime = Lumapak::Core::Runtime;
using Lumapak::Core::Logging::Logger;

namespace {

// Clears the tick's flag however the tick ends.
class TickFlag {
public:
    explicit TickFlag(std::atomic<bool>& flag) : flag_(flag) {}
    TickFlag(const TickFlag&) = delete;
    TickFlag& operator=(const TickFlag&) = delete;
    ~TickFlag() { flag_.store(false); }

private:
    std::atomic<bool>& flag_;
};

} // namespace

VkzWorkspace::Task<bool> VkzWorkspace::TickAsync(Lumapak::Core::Text::DateTimeOffset current) {
    bool idle = false;
    if (!ticking_.compare_exchange_strong(idle, true)) {
        Logger::Info("Schedule tick skipped: the previous tick is still running.");
        return Runtime::FromResult(false);
    }
    return RunTracked([this, current] {
        const TickFlag flag(ticking_);

        bool due = false;
        {
            const auto state = LockState();
            // Before the first stored check the interval counts from the workspace's creation.
            due = !isScanning_.load() && BackgroundCheckSchedule::IsDue(current, state->LastCheck.value_or(createdAt_),
                                                                        state->CheckIntervalMinutes);
        }
        if (due) {
            // A scan skipped because the gate is taken leaves LastCheck alone, so the next tick
            // tries again; the automatic updates still run on the previous rows.
            ScanAsync({}, false).Get();
            bool updateAfterCheck = false;
            {
                const auto state = LockState();
                updateAfterCheck = state->UpdateProgramsAfterIntervalCheck;
            }
            if (updateAfterCheck) {
                UpdateAutomaticallyAllowedAsync().Get();
            }
        }

        std::optional<InventoryRows> selected;
        {
            const auto state = LockState();
            if (state->ScheduledUpdatesEnabled) {
                const auto local = current.LocalTime();
                const auto day = std::chrono::floor<std::chrono::days>(local);
                const std::chrono::year_month_day today{day};
                const auto at = Lumapak::Core::Text::ParseTimeOfDay(state->UpdateTime);
                if (state->LastScheduledUpdateDate != today && at && local - day >= *at) {
                    // Recorded before the updates start, so a failed or interrupted run is not
                    // repeated on the same date.
                    state->LastScheduledUpdateDate = today;
                    selected = AutomaticUpdateRowsLocked(*state);
                }
            }
        }
        if (selected) {
            SaveStateAsync().Get();
            RunAutomaticUpdates(*selected);
        }
        return true;
    });
}

VkzWorkspace::Task<void> VkzWorkspace::UpdateAutomaticallyAllowedAsync() {
    return RunTracked([this] {
        InventoryRows selected;
        {
            const auto state = LockState();
            selected = AutomaticUpdateRowsLocked(*state);
        }
        RunAutomaticUpdates(selected);
    });
}

InventoryRows VkzWorkspace::AutomaticUpdateRowsLocked(WorkspaceState& state) const {
    const auto updates = Updates();
    InventoryRows selected;
    for (const auto& row : *updates) {
        if (IsAllowedLocked(state, row) && PolicyForLocked(state, row).AutomaticUpdates) {
            selected.push_back(row);
        }
    }
    return selected;
}

void VkzWorkspace::RunAutomaticUpdates(const InventoryRows& rows) {
    for (const auto& row : rows) {
        // A failure after queueing is in the returned history entry; a refusal before it leaves here.
        (void)RunAsync(row, OperationType::Update, std::nullopt, true).Get();
    }
    if (!rows.empty()) {
        ScanAsync({}, false).Get();
    }
}

} // namespace VKZ::UpdateManager::Core
