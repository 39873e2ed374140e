#include "Lumapak/PackageEngine/Health/ManagerHealthStore.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Text/Strings.h"
#include "src/Health/DebouncedSave.h"
#include "src/Health/ManagerHealthFile.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <system_error>
#include <unordered_map>

namespace fs = std::filesystem;

namespace Lumapak::PackageEngine::Health {

using Core::Logging::Logger;
namespace Runtime = Core::Runtime;

namespace {

struct StoreState {
    std::mutex lock;
    // The records exist (possibly empty) once the first use tried to read the file.
    bool loaded = false;
    // Where the records were read from; none when the data directory could not be found then.
    std::optional<fs::path> path;
    // In file order, then in order of first use; names are never removed.
    ManagerHealthRecords records;
    std::unordered_map<std::string, std::size_t, Core::Text::OrdinalIgnoreCaseHash, Core::Text::OrdinalIgnoreCaseEqual>
        index;
    DebouncedSave save{ManagerHealthStore::SaveDelay};
    Runtime::Event<std::string> changed;
};

// Never destroyed: the exit hook and a timer callback on the pool may use it while the process ends.
StoreState& State() {
    static StoreState* state = new StoreState();
    return *state;
}

void ExitFlush() noexcept {
    try {
        ManagerHealthStore::Flush();
    } catch (...) {
        // The process is ending; there is nobody left to tell.
    }
}

void Load(StoreState& state) {
    state.loaded = true;
    // Registered with the first use, so that whatever is pending is written when the program ends;
    // once only, since a reset store loads again.
    static const bool exitHookRegistered = (std::atexit(&ExitFlush), true);
    (void)exitHookRegistered;
    try {
        state.path = ManagerHealthStore::FilePath();
        std::optional<ManagerHealthRecords> records = ReadManagerHealthFile(*state.path);
        if (!records) {
            return;
        }
        decltype(state.index) index;
        for (std::size_t i = 0; i < records->size(); ++i) {
            index.emplace((*records)[i].first, i);
        }
        state.records = std::move(*records);
        state.index = std::move(index);
    } catch (const Core::IoError& e) {
        Logger::Warn(std::string("Could not read the package manager health record: ") + e.what());
    } catch (const Core::AccessError& e) {
        Logger::Warn(std::string("Could not read the package manager health record: ") + e.what());
    } catch (const Core::InvalidDataError& e) {
        Logger::Warn(std::string("Could not read the package manager health record: ") + e.what());
    } catch (const std::system_error& e) {
        Logger::Warn(std::string("Could not read the package manager health record: ") + e.what());
    }
}

void EnsureLoaded(StoreState& state) {
    if (!state.loaded) {
        Load(state);
    }
}

// Under the store's lock.
void Write(StoreState& state) {
    if (!state.loaded) {
        return;
    }
    try {
        if (!state.path) {
            state.path = ManagerHealthStore::FilePath();
        }
        WriteManagerHealthFile(*state.path, state.records);
    } catch (const Core::IoError& e) {
        Logger::Warn(std::string("Could not save the package manager health record: ") + e.what());
    } catch (const Core::AccessError& e) {
        Logger::Warn(std::string("Could not save the package manager health record: ") + e.what());
    } catch (const std::system_error& e) {
        Logger::Warn(std::string("Could not save the package manager health record: ") + e.what());
    }
}

void SaveFromTimer(std::uint64_t generation) {
    StoreState& state = State();
    Runtime::Timer fired;
    std::lock_guard guard(state.lock);
    // A Flush in the meantime has already written this change.
    if (!state.save.TakeDue(generation, fired)) {
        return;
    }
    Write(state);
    // `fired` is released after the lock, from its own callback, which never waits.
}

// Under the store's lock. A pending save carries this change too.
void ScheduleSave(StoreState& state) { state.save.Schedule(&SaveFromTimer); }

ManagerHealthRecord& RecordOf(StoreState& state, std::string_view managerName) {
    if (const auto found = state.index.find(std::string(managerName)); found != state.index.end()) {
        return state.records[found->second].second;
    }
    state.index.emplace(std::string(managerName), state.records.size());
    state.records.emplace_back(std::string(managerName), ManagerHealthRecord{});
    return state.records.back().second;
}

std::int64_t WholeMilliseconds(double milliseconds) {
    if (std::isnan(milliseconds)) {
        return 0;
    }
    // 2^63 is exactly representable; everything from there on is clamped.
    constexpr double limit = 9223372036854775808.0;
    if (milliseconds >= limit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (milliseconds <= -limit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(milliseconds);
}

// The file keeps 100 ns ticks; keeping the same in memory makes a reloaded record equal.
UtcTime NowInTicks() {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    return std::chrono::floor<Ticks>(Runtime::Clock::Current().UtcNow());
}

std::string TypeNameWithoutNamespace(const std::exception& error) {
    std::string name = Core::ErrorTypeName(error);
    // The namespace ends at the last "::" before any template arguments.
    const auto templateStart = name.find('<');
    const auto cut = name.rfind("::", templateStart == std::string::npos ? std::string::npos : templateStart);
    return cut == std::string::npos ? name : name.substr(cut + 2);
}

// Replaces each "(?<=://)[^/?#\s@]+@" by "****@".
std::string MaskUrlUserInfo(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t searchFrom = 0;
    while (true) {
        const auto scheme = text.find("://", searchFrom);
        if (scheme == std::string_view::npos) {
            break;
        }
        const std::size_t start = scheme + 3;
        std::size_t end = start;
        while (end < text.size()) {
            const char c = text[end];
            if (c == '/' || c == '?' || c == '#' || c == '@') {
                break;
            }
            std::size_t next = end;
            if (Core::Text::IsWhiteSpace(Core::Text::DecodeUtf8(text, next))) {
                break;
            }
            end = next;
        }
        if (end > start && end < text.size() && text[end] == '@') {
            out.append(text.substr(copied, start - copied));
            out += "****@";
            copied = end + 1;
            searchFrom = end + 1;
        } else {
            searchFrom = start;
        }
    }
    out.append(text.substr(copied));
    return out;
}

} // namespace

void ManagerHealthStore::RecordListing(std::string_view managerName, Enums::ManagerListingKind kind,
                                       std::chrono::duration<double, std::milli> duration, std::int32_t packageCount,
                                       const std::exception_ptr& failure, const std::exception_ptr& firstAttemptError) {
    // Worked out before the lock: the redaction and the error walk take no part of the store.
    const std::optional<std::string> failureReason = failure ? std::optional(Describe(failure)) : std::nullopt;
    const std::optional<std::string> repairReason =
        firstAttemptError ? std::optional(Describe(firstAttemptError)) : std::nullopt;
    const bool timedOut = failure && (IsTimeout(failure) || (firstAttemptError && IsTimeout(firstAttemptError)));

    StoreState& state = State();
    {
        std::lock_guard guard(state.lock);
        EnsureLoaded(state);
        ManagerListingHealth& health = RecordOf(state, managerName)[kind];
        const UtcTime now = NowInTicks();

        health.RecentDurationsMs.push_back(WholeMilliseconds(duration.count()));
        if (health.RecentDurationsMs.size() > ManagerListingHealth::MaxRecentDurations) {
            health.RecentDurationsMs.erase(health.RecentDurationsMs.begin(),
                                           health.RecentDurationsMs.end() -
                                               static_cast<std::ptrdiff_t>(ManagerListingHealth::MaxRecentDurations));
        }
        if (firstAttemptError) {
            health.LastFastRepairUtc = now;
            health.LastFastRepairReason = repairReason;
        }
        if (failure) {
            if (health.ConsecutiveFailures == 0) {
                health.FailureStreakStartUtc = now;
            } else if (!health.FailureStreakStartUtc) {
                // A record from before streaks were kept: its streak began no later than its last failure.
                health.FailureStreakStartUtc = health.LastFailureUtc;
            }
            health.LastFailureUtc = now;
            health.LastFailureReason = failureReason;
            health.LastFailureWasTimeout = timedOut;
            if (health.ConsecutiveFailures < std::numeric_limits<std::int32_t>::max()) {
                ++health.ConsecutiveFailures;
            }
        } else {
            health.LastSuccessUtc = now;
            health.ConsecutiveFailures = 0;
            health.FailureStreakStartUtc.reset();
            health.LastPackageCount = packageCount;
        }
        ScheduleSave(state);
    }
    state.changed.Raise(std::string(managerName));
}

std::optional<ManagerHealthRecord> ManagerHealthStore::TryGetRecord(std::string_view managerName) {
    StoreState& state = State();
    std::lock_guard guard(state.lock);
    EnsureLoaded(state);
    if (const auto found = state.index.find(std::string(managerName)); found != state.index.end()) {
        return state.records[found->second].second;
    }
    return std::nullopt;
}

Core::Runtime::Event<std::string>& ManagerHealthStore::Changed() { return State().changed; }

void ManagerHealthStore::NotifyChanged(std::string_view managerName) {
    State().changed.Raise(std::string(managerName));
}

void ManagerHealthStore::Flush() {
    StoreState& state = State();
    Runtime::Timer pending;
    {
        std::lock_guard guard(state.lock);
        pending = state.save.TakePending();
        Write(state);
    }
    // Cancelled outside the lock: cancelling waits for a callback that may be waiting for the lock
    // (it then finds nothing pending).
    pending.Cancel();
}

void ManagerHealthStore::ResetForTesting() {
    StoreState& state = State();
    Runtime::Timer pending;
    {
        std::lock_guard guard(state.lock);
        pending = state.save.TakePending();
        state.loaded = false;
        state.path.reset();
        state.records.clear();
        state.index.clear();
    }
    pending.Cancel();
}

std::string ManagerHealthStore::Describe(const std::exception& error) {
    return MaskUrlUserInfo(Logger::Redact(TypeNameWithoutNamespace(error) + ": " + error.what()));
}

std::string ManagerHealthStore::Describe(const std::exception_ptr& error) {
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return Describe(e);
    } catch (...) {
        return "Exception: An unknown error occurred.";
    }
}

bool ManagerHealthStore::IsTimeout(const std::exception& error) { return Core::IsTimeout(error); }

bool ManagerHealthStore::IsTimeout(const std::exception_ptr& error) { return Core::IsTimeout(error); }

bool ManagerHealthStore::IsTimeoutHResult(std::int32_t code) { return Core::IsTimeoutResultCode(code); }

fs::path ManagerHealthStore::FilePath() { return Core::Data::CoreData::LumapakDataDirectory() / FileName; }

} // namespace Lumapak::PackageEngine::Health
