/*
 * Keeps the local index file of a pre-indexed source recent enough and opens it for reading.
 * Opening goes through EnsurePreindexedIndex, which decides from the file's presence, its age and
 * the last attempt whether RefreshPreindexedSource has to run. A refresh runs under a lock shared
 * by key, and its result is remembered in recentAttempts_ so that a stale index does not cause a
 * new download on each query. Failures there end in a diagnostic and an outcome, not an exception.
 */
#include "Lumapak/Platform/PathText.h"
#include "Vestrel/Tamsel/Core/PreIndexedSource.h"
#include "Vestrel/Tamsel/Core/Repository.h"

#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Text/Strings.h"

#include <system_error>

namespace Vestrel::Tamsel::Core {

namespace {

UtcTime Now() { return Lumapak::Core::Runtime::Clock::Current().UtcNow(); }

// The file clock is converted to system time so that the result can be compared with LastUpdate
// and Now.
std::optional<UtcTime> FileWriteTime(const std::filesystem::path& file) {
    std::error_code error;
    const auto written = std::filesystem::last_write_time(file, error);
    if (error) {
        return std::nullopt;
    }
    return std::chrono::time_point_cast<UtcTime::duration>(std::chrono::file_clock::to_sys(written));
}

bool FileExists(const std::filesystem::path& file) {
    std::error_code error;
    // A path that cannot be examined counts as missing, because the error code is dropped.
    return std::filesystem::is_regular_file(file, error);
}

} // namespace

std::filesystem::path Repository::PreindexedIndexPath(const SourceRecord& source) const {
    return SourceStoreManager::SourceStateDir(source, appRoot_, UsesSourceIdentifiers()) / "index.db";
}

PreIndexedConnection Repository::OpenPreindexedConnection(std::int32_t sourceIndex) {
    const std::filesystem::path path = PreindexedIndexPath(store_.Sources->at(sourceIndex));
    // The refresh has to finish before the file is opened. When it fails, the open still goes
    // ahead with whatever index is on disk, and the outcome carries the error.
    PreIndexedRefreshOutcome outcome = EnsurePreindexedIndex(sourceIndex, path);
    // Opened by path and read-only; closing the value releases the file, so a refresh can replace it.
    return PreIndexedConnection{IndexDatabase::OpenReadOnly(path), std::move(outcome)};
}

PreIndexedRefreshOutcome Repository::EnsurePreindexedIndex(std::int32_t sourceIndex,
                                                           const std::filesystem::path& indexPath) {
    const SourceRecord& source = store_.Sources->at(sourceIndex);
    // Stays true only when there is no index file at all: then neither the staleness check nor a
    // recent attempt may hold back the refresh.
    bool force = true;
    if (FileExists(indexPath)) {
        if (!IsPreindexedIndexStale(source, indexPath)) {
            return {};
        }
        PreIndexedRefreshOutcome recent;
        // A stale index is not refreshed again within RecentAttemptWindow; the earlier result,
        // success or failure, is handed back instead.
        if (TryGetRecentPreindexedRefreshAttempt(PreindexedRefreshLockKey(source), recent)) {
            return recent;
        }
        force = false;
    }
    try {
        RefreshPreindexedSource(sourceIndex, force, false);
        return PreIndexedRefreshOutcome{true, true, nullptr, false};
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        EmitDiagnostic(CreateSourceWarning(sourceIndex, "source-refresh", error));
        return PreIndexedRefreshOutcome{true, false, error, false};
    }
}

bool Repository::IsPreindexedIndexStale(const SourceRecord& source, const std::filesystem::path& indexPath) const {
    // Without an interval automatic updates are off, and even a missing file is not reported as
    // stale.
    if (!autoUpdateInterval_) {
        return false;
    }
    // LastUpdate is kept in UTC already (the store reads every stamp as UTC).
    const std::optional<UtcTime> last = source.LastUpdate;
    std::optional<UtcTime> reference;
    if (FileExists(indexPath)) {
        reference = FileWriteTime(indexPath);
        // The later of the two times counts. With a file from 10:00, LastUpdate 10:05 and a
        // ten-minute interval, the age at 10:12 is seven minutes and the index is still fresh; by
        // file time alone it would be stale.
        if (last && (!reference || *last > *reference)) {
            reference = last;
        }
    } else {
        reference = last;
    }
    if (!reference) {
        return true;
    }
    return Now() - *reference >= *autoUpdateInterval_;
}

std::string Repository::RefreshPreindexedSource(std::int32_t sourceIndex, bool force, bool forManifestRetry) {
    SourceRecord& source = store_.Sources->at(sourceIndex);
    const std::string key = PreindexedRefreshLockKey(source);
    const std::lock_guard refreshing(SharedRefreshLocks().LockFor(key));
    const std::filesystem::path path = PreindexedIndexPath(source);
    // Checked again under the lock: another thread may have finished the same refresh while this
    // one waited, and a second download would be wasted.
    if (!force && FileExists(path) && !IsPreindexedIndexStale(source, path)) {
        return "Source already refreshed";
    }
    try {
        std::string status = PreIndexedSource::Update(Http(), source, appRoot_, UsesSourceIdentifiers());
        source.LastUpdate = Now();
        // In direct mode the list comes straight from the system's sources, so the new stamp stays
        // in memory only.
        if (mode_ != EffectiveSourceMode::SystemWingetDirect) {
            SaveStore();
        }
        RecordPreindexedRefreshAttempt(key, nullptr, forManifestRetry);
        return status;
    } catch (...) {
        // Failures are remembered too, so a source that cannot be reached is not tried anew by
        // each query. The exception still goes on to the caller.
        RecordPreindexedRefreshAttempt(key, std::current_exception(), forManifestRetry);
        throw;
    }
}

// The locks are shared beyond one repository, so the app root is part of the key; equal sources
// under different roots do not wait for each other.
std::string Repository::PreindexedRefreshLockKey(const SourceRecord& source) const {
    return Lumapak::Platform::PathToUtf8(appRoot_) + "|" + source.Identifier.value_or("") + "|" +
           source.Name.value_or("");
}

bool Repository::TryGetRecentPreindexedRefreshAttempt(const std::string& key, PreIndexedRefreshOutcome& outcome) const {
    const std::lock_guard guard(recentAttemptsLock_);
    outcome = {};
    const auto found = recentAttempts_.find(key);
    // An attempt dated after now (a clock set back) gives a negative age and so counts as recent.
    if (found == recentAttempts_.end() || Now() - found->second.AttemptedAt >= RecentAttemptWindow) {
        return false;
    }
    const RecentRefreshAttempt& attempt = found->second;
    // The last field is true only when the remembered attempt was not made for a manifest retry.
    outcome = PreIndexedRefreshOutcome{true, attempt.Error == nullptr, attempt.Error, !attempt.ForManifestRetry};
    return true;
}

bool Repository::HasRecentSuccessfulPreindexedRefreshAttempt(const SourceRecord& source) const {
    PreIndexedRefreshOutcome outcome;
    return TryGetRecentPreindexedRefreshAttempt(PreindexedRefreshLockKey(source), outcome) && outcome.Succeeded;
}

void Repository::RecordPreindexedRefreshAttempt(const std::string& key, std::exception_ptr error,
                                                bool forManifestRetry) {
    const std::lock_guard guard(recentAttemptsLock_);
    // A newer attempt replaces the older one under the same key, so only the latest result counts.
    recentAttempts_[key] = RecentRefreshAttempt{std::move(error), forManifestRetry, Now()};
}

// Only reports that a package was missing from the cache; the refresh itself is left to the
// caller.
void Repository::EmitPreindexedRefreshDiagnostic(std::int32_t sourceIndex, const Text& packageId, const Text& version,
                                                 const Text& channel) const {
    const SourceRecord& source = store_.Sources->at(sourceIndex);
    RepositoryWarning warning;
    warning.Operation = "manifest-refresh";
    warning.SourceName = source.Name;
    warning.SourceKind = source.Kind;
    warning.SourceArg = source.Arg;
    warning.SourceIdentifier = source.Identifier;
    warning.RequestUri = SourceRequestUri(source, "source-refresh");
    warning.CachePath = SourceDiagnosticCachePath(source);
    const std::string channelPart = IsNullOrWhiteSpace(channel) ? std::string() : " channel '" + *channel + "'";
    warning.Message = "Package '" + packageId.value_or("") + "' version '" + version.value_or("") + "'" + channelPart +
                      " was missing from the local pre-indexed source cache; refreshing source '" +
                      source.Name.value_or("") + "'.";
    EmitDiagnostic(warning);
}

} // namespace Vestrel::Tamsel::Core
