#pragma once
// How the recent listings of one package manager went, per kind of listing. Kept by
// ManagerHealthStore and stored in "ManagerHealth.json".

#include "Lumapak/PackageEngine/Enums.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Lumapak::PackageEngine::Health {

using UtcTime = std::chrono::system_clock::time_point;

// One manager and one kind of listing.
struct ManagerListingHealth {
    // The newest durations kept in RecentDurationsMs.
    static constexpr std::size_t MaxRecentDurations = 10;

    // End of the last successful listing.
    std::optional<UtcTime> LastSuccessUtc;
    // End of the last failed listing.
    std::optional<UtcTime> LastFailureUtc;
    std::optional<std::string> LastFailureReason;
    // Whether the last failure, or the first-attempt error reported with it, was a time-out.
    bool LastFailureWasTimeout = false;
    // Failed listings since the last success.
    std::int32_t ConsecutiveFailures = 0;
    // When the current run of failures began; none after a success.
    std::optional<UtcTime> FailureStreakStartUtc;
    // Packages returned by the last successful listing.
    std::optional<std::int32_t> LastPackageCount;
    // When a listing last failed at its first attempt and was retried after a fast repair.
    std::optional<UtcTime> LastFastRepairUtc;
    std::optional<std::string> LastFastRepairReason;
    // Durations of the last listings in milliseconds, oldest first.
    std::vector<std::int64_t> RecentDurationsMs;

    bool operator==(const ManagerListingHealth&) const = default;
};

// One manager: its three listings, always present.
struct ManagerHealthRecord {
    ManagerListingHealth Search;
    ManagerListingHealth Installed;
    ManagerListingHealth Updates;

    // Search for Search, Installed for Installed, Updates for every other number.
    ManagerListingHealth& operator[](Enums::ManagerListingKind kind) {
        switch (kind) {
        case Enums::ManagerListingKind::Search: return Search;
        case Enums::ManagerListingKind::Installed: return Installed;
        default: return Updates;
        }
    }
    const ManagerListingHealth& operator[](Enums::ManagerListingKind kind) const {
        return const_cast<ManagerHealthRecord&>(*this)[kind];
    }

    bool operator==(const ManagerHealthRecord&) const = default;
};

} // namespace Lumapak::PackageEngine::Health
