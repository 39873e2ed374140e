#pragma once
// What the rule that offers updates inside a skipped major version remembers per manager, so that
// every scan does not ask the tool again: the version lists (30 minutes), the failed listings
// (5 minutes) and the feed's answers about candidates (30 minutes). Entries expire by age and are
// replaced, never removed otherwise. Safe from any thread; two threads may both store a result.

#include "Lumapak/Core/Runtime/Clock.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Lumapak::PackageEngine::ManagerClasses {

class SkippedMajorCaches {
public:
    static constexpr std::chrono::minutes VersionsLifetime{30};
    static constexpr std::chrono::minutes FailureLifetime{5};
    static constexpr std::chrono::minutes EligibilityLifetime{30};

    // The stored list for the key when it was listed with the same pre-release flag less than
    // VersionsLifetime before `now`, and either for the same offered version (ordinal) or `pinned`.
    std::optional<std::vector<std::string>> FreshVersions(std::int64_t key, std::string_view newVersion,
                                                          bool includePreReleases, bool pinned,
                                                          Core::Runtime::UtcTime now) const;
    // Stores a non-empty list and forgets the key's failure.
    void StoreVersions(std::int64_t key, std::string newVersion, std::vector<std::string> versions,
                       bool includePreReleases, Core::Runtime::UtcTime now);

    // Whether the key's version listing failed less than FailureLifetime before `now`.
    bool FailedRecently(std::int64_t key, Core::Runtime::UtcTime now) const;
    void StoreFailure(std::int64_t key, Core::Runtime::UtcTime now);

    // The stored answer for the candidate when it is less than EligibilityLifetime old.
    std::optional<bool> FreshEligibility(std::string_view candidate, std::int64_t key,
                                         Core::Runtime::UtcTime now) const;
    void StoreEligibility(std::string candidate, std::int64_t key, bool eligible, Core::Runtime::UtcTime now);

private:
    struct VersionsEntry {
        std::string NewVersion;
        std::vector<std::string> Versions;
        bool IncludePreReleases = false;
        Core::Runtime::UtcTime Time;
    };
    struct EligibilityEntry {
        bool Eligible = false;
        Core::Runtime::UtcTime Time;
    };

    mutable std::mutex mutex_;
    std::map<std::int64_t, VersionsEntry> versions_;
    std::map<std::int64_t, Core::Runtime::UtcTime> failures_;
    std::map<std::pair<std::string, std::int64_t>, EligibilityEntry, std::less<>> eligibility_;
};

} // namespace Lumapak::PackageEngine::ManagerClasses
