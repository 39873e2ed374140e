/*
 * Runs a manager's search, update and installed listings under a time limit and turns their
 * failures into a failure flag beside the rows. Each public listing hands an attempt to
 * TrackListing, which gathers what went wrong in a ListingTracker; RunAttempt does the work and,
 * after a failed first attempt, may repair the manager and call itself once more. The raw listing
 * runs as a task of its own in RunListingTaskWithTimeout, which binds a process list and a token
 * to it. Tools run through RunListingProcess pick both up from the flow, so a listing that is
 * given up can have its processes killed and its token cancelled.
 */
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Processes/ManagedProcessRunner.h"
#include "Lumapak/Core/Runtime/FlowContext.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/DangerousTask.h"
#include "Lumapak/PackageEngine/Health/ManagerHealthStore.h"
#include "Lumapak/PackageEngine/Listing/ListingProcesses.h"
#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"
#include "Lumapak/PackageEngine/Logging/ProcessTaskLogger.h"
#include "Lumapak/PackageEngine/ManagerClasses/ListingTracker.h"
#include "Lumapak/PackageEngine/ManagerClasses/PackageManager.h"
#include "Lumapak/Platform/Process.h"
#include "RunningListings.h"

namespace Lumapak::PackageEngine::ManagerClasses {

namespace {

using Core::Logging::Logger;
using Core::SettingsEngine::Settings;
using Interfaces::PackageList;
using Listing::PackageListingScope;
namespace Runtime = Core::Runtime;

// What a tool run of a listing needs to know about the listing it belongs to.
struct CurrentListing {
    // Belongs to the listing's entry in RunningListings and is cancelled when the listing times
    // out or its caller gives up on it.
    Runtime::CancellationToken Token;
    // The user's setting lifts the time limit only when this is true as well; an index refresh
    // passes false and so keeps ListingTimeout whatever the setting says.
    bool TimeoutMayBeDisabled = false;
};
// Set inside the listing's task and read by RunWithTaskLog and CurrentListingToken, so the raw
// listing methods need no parameter for it.
const Runtime::FlowLocal<CurrentListing> gCurrentListing{};

// Long enough never to end a listing's tool run when the user has turned the time-outs off; the
// runner refuses to run without a budget.
constexpr std::chrono::hours kNoBudget{24 * 365 * 10};

// The error must not be null, since rethrowing a null exception_ptr is undefined. Rethrowing is
// how the stored error's type is recovered; anything not derived from std::exception has no text
// to read.
std::string MessageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

std::string TypeNameOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return Core::ErrorTypeName(e);
    } catch (...) {
        return "Unknown";
    }
}

} // namespace

// NotReadyWarning and FailureVerb start with a space because they are appended directly to the
// manager's name; FailureVerb is then followed by the error's type, a colon and its message.
struct PackageManager::AttemptKind {
    ManagerListingKind Kind;
    const char* TaskName;
    const char* NotReadyWarning;
    const char* FailureVerb;
};

// --- Public listings --------------------------------------------------------------------------------

PackageList PackageManager::FindPackages(std::string_view query) {
    bool incomplete = false;
    return FindPackages(query, incomplete);
}

PackageList PackageManager::FindPackages(std::string_view query, bool& incomplete) {
    const AttemptKind kind{ManagerListingKind::Search, "_findPackages", " is disabled but yet FindPackages was called",
                           " failed to find packages with exception "};
    return TrackListing(
        kind.Kind, [&](ListingTracker& tracker) { return RunAttempt(kind, query, true, tracker); }, &incomplete);
}

PackageList PackageManager::GetAvailableUpdates() {
    bool incomplete = false;
    return GetAvailableUpdates(incomplete);
}

PackageList PackageManager::GetAvailableUpdates(bool& incomplete) {
    // Clears the outcome of the previous run. TrackListing writes the final value, but a listing
    // left through its caller's cancellation does not get that far, so the flag then stays
    // cleared.
    SetLastUpdatesListingFailed(false);
    const AttemptKind kind{ManagerListingKind::Updates, "_getAvailableUpdates",
                           " is disabled but yet GetAvailableUpdates was called",
                           " failed to list available updates with exception "};
    return TrackListing(
        kind.Kind, [&](ListingTracker& tracker) { return RunAttempt(kind, {}, true, tracker); }, &incomplete);
}

PackageList PackageManager::GetInstalledPackages() {
    bool incomplete = false;
    return GetInstalledPackages(incomplete);
}

PackageList PackageManager::GetInstalledPackages(bool& incomplete) {
    SetLastInstalledListingFailed(false);
    const AttemptKind kind{ManagerListingKind::Installed, "_getInstalledPackages",
                           " is disabled but yet GetInstalledPackages was called",
                           " failed to list installed packages with exception "};
    return TrackListing(
        kind.Kind, [&](ListingTracker& tracker) { return RunAttempt(kind, {}, true, tracker); }, &incomplete);
}

// Abandoned listings are counted too, until their tasks end and are forgotten.
std::size_t PackageManager::RunningListingCount() const { return running_->Count(); }

PackageList PackageManager::TrackListing(ManagerListingKind kind,
                                         const std::function<PackageList(ListingTracker&)>& attempt, bool* incomplete) {
    // Shared with the failure tracker, which an abandoned listing task may still call later.
    const auto tracker = std::make_shared<ListingTracker>();
    PackageList rows;
    {
        const auto restore =
            PackageListingScope::TrackFailures([tracker](const std::exception_ptr& error) { tracker->Report(error); });
        rows = attempt(*tracker);
    }
    // An attempt can return rows and still have had a failure reported on the way. Such a report
    // becomes the listing's failure only if the attempt recorded none, so the error that ended an
    // attempt is not overwritten.
    if (const auto report = tracker->IncompleteReport()) {
        Logger::Warn("Manager " + Name() + " returned an incomplete " + Enums::ToString(kind) +
                         " listing: " + MessageOf(report),
                     "TrackListing");
        if (!tracker->Failure) {
            tracker->Failure = report;
        }
    }
    // A manager that is not ready yields no rows, which counts as a failure for updates and
    // installed packages but not for a search: there `incomplete` comes back false beside an empty
    // list.
    const bool failed = tracker->Failure != nullptr || (tracker->ManagerNotReady && kind != ManagerListingKind::Search);
    if (kind == ManagerListingKind::Installed) {
        SetLastInstalledListingFailed(failed);
    } else if (kind == ManagerListingKind::Updates) {
        SetLastUpdatesListingFailed(failed);
    }
    // A manager that was not ready ran no listing, so there is nothing to record.
    // FirstAttemptError is passed even when the second attempt succeeded, which tells a listing
    // saved by the retry from one that worked at once.
    if (!tracker->ManagerNotReady) {
        Health::ManagerHealthStore::RecordListing(
            Name(), kind, std::chrono::duration<double, std::milli>(tracker->Elapsed()),
            static_cast<std::int32_t>(rows.size()), tracker->Failure, tracker->FirstAttemptError);
    }
    // Written only when the attempt returns; a cancelled listing leaves the caller's variable as
    // it was.
    if (incomplete) {
        *incomplete = failed;
    }
    return rows;
}

// Failures end as an empty list with the error in the tracker, while the caller's cancellation is
// raised. There are at most two attempts, since the retry passes firstAttempt as false and that
// rules out another repair.
PackageList PackageManager::RunAttempt(const AttemptKind& kind, std::string_view query, bool firstAttempt,
                                       ListingTracker& tracker) {
    const std::string task = kind.TaskName;
    // A search has no last-listing flag, so nothing is set for it.
    const auto setKindFlag = [&] {
        if (kind.Kind == ManagerListingKind::Updates) {
            SetLastUpdatesListingFailed(true);
        } else if (kind.Kind == ManagerListingKind::Installed) {
            SetLastInstalledListingFailed(true);
        }
    };
    std::exception_ptr error;
    try {
        if (!IsReady()) {
            Logger::Warn("Manager " + Name() + kind.NotReadyWarning, task);
            if (firstAttempt) {
                tracker.ManagerNotReady = true;
            } else {
                // Not ready after the repair: the error that led to the repair is reported as the
                // failure. ManagerNotReady stays false here, so TrackListing still records the
                // listing's health.
                tracker.Failure = tracker.FirstAttemptError;
                setKindFlag();
            }
            return {};
        }
        // The refresh runs before the first attempt only and has a time limit of its own, so it
        // takes nothing from the listing's. Inside a listing-only scope it also needs
        // IndexRefreshUpdatesOnlyCatalogues() to be true.
        if (kind.Kind == ManagerListingKind::Updates && firstAttempt &&
            (!PackageListingScope::IsListingOnly() || IndexRefreshUpdatesOnlyCatalogues())) {
            RefreshPackageIndexesSafely();
        }
        // An abandoned listing keeps its manager alive until its task ends.
        const auto self = weak_from_this().lock();
        std::function<PackageList()> raw;
        switch (kind.Kind) {
        case ManagerListingKind::Search:
            // The query is copied into a string because the text behind the view may be gone by
            // the time an abandoned task reads it.
            raw = [this, self, text = std::string(query)] { return FindPackages_UnSafe(text); };
            break;
        case ManagerListingKind::Updates: raw = [this, self] { return GetAvailableUpdates_UnSafe(); }; break;
        case ManagerListingKind::Installed: raw = [this, self] { return GetInstalledPackages_UnSafe(); }; break;
        }
        auto rows = RunListingTaskWithTimeout(std::move(raw), task, true);
        const auto count = std::to_string(rows.size());
        switch (kind.Kind) {
        case ManagerListingKind::Search:
            Logger::Info("Found " + count + " available packages from " + Name() + " with the query " +
                             std::string(query),
                         task);
            break;
        case ManagerListingKind::Updates:
            Logger::Info("Found " + count + " available updates from " + Name(), task);
            // Runs on the calling thread after the listing's time limit has stopped counting. Rows
            // are replaced one for one, so the count logged above still holds.
            rows = OfferUpdatesWithinSkippedMajors(rows);
            break;
        case ManagerListingKind::Installed:
            Logger::Info("Found " + count + " installed packages from " + Name(), task);
            break;
        }
        return rows;
    } catch (...) {
        // The runtime raises a task's own error, never a wrapper, so there is nothing to unwrap.
        error = std::current_exception();
    }
    // A caller that gave up wants no repair and no second attempt, and no failure recorded.
    PackageListingScope::CallerToken().ThrowIfCancellationRequested();

    // A time-out is retried only if RetryListingTasksOnTimeout() allows it. When that is false, a
    // listing that timed out goes straight to the failure below, while any other first error still
    // leads to a repair and a second attempt. A listing-only scope rules out both.
    if (firstAttempt && (RetryListingTasksOnTimeout() || !Core::IsTimeout(error)) &&
        !PackageListingScope::IsListingOnly()) {
        Logger::Warn("Manager " + DisplayName() + kind.FailureVerb + TypeNameOf(error) + ": " + MessageOf(error), task);
        Logger::Warn("Since this was the first attempt, " + Name() +
                         ".AttemptFastRepair() will be called and the procedure will be restarted",
                     task);
        tracker.FirstAttemptError = error;
        try {
            AttemptFastRepair();
        } catch (const std::exception& repairError) {
            // The listings never raise; the second attempt tells whether the tool works again.
            Logger::Warn(repairError, task);
        }
        return RunAttempt(kind, query, false, tracker);
    }

    switch (kind.Kind) {
    case ManagerListingKind::Search:
        Logger::Error("Error finding packages on manager " + Name() + " with query " + std::string(query), task);
        break;
    case ManagerListingKind::Updates: Logger::Error("Error finding updates on manager " + Name(), task); break;
    case ManagerListingKind::Installed:
        Logger::Error("Error finding installed packages on manager " + Name(), task);
        break;
    }
    Logger::Error(error, task);
    setKindFlag();
    tracker.Failure = error;
    return {};
}

// --- The time limit ---------------------------------------------------------------------------------

PackageList PackageManager::RunListingTaskWithTimeout(std::function<PackageList()> listing, std::string_view taskName,
                                                      bool timeoutMayBeDisabled) {
    // The handle is copied so that the continuation below can forget the entry without needing the
    // manager. A task that has ended is forgotten before this method returns or throws; an
    // abandoned one is forgotten when it ends.
    const auto running = running_;
    const auto entry = running->Start();
    const CurrentListing current{entry.Cancellation->Token(), timeoutMayBeDisabled};
    auto task = Runtime::Run([entry, current, listing = std::move(listing)] {
        // Both scopes are opened inside the task, so they last as long as the listing itself runs,
        // even after this method has stopped waiting for it.
        const Listing::ListingProcesses::Scope processes(entry.Processes);
        const Runtime::FlowScope<CurrentListing> flow(gCurrentListing, current);
        return listing();
    });

    const auto caller = PackageListingScope::CallerToken();
    try {
        // WaitFor gives false when the limit passes. The setting is read only then, so turning it
        // on during a listing still takes effect for that listing; the second wait is bounded by
        // the caller's token alone.
        bool ended = task.WaitFor(ListingTimeout, caller);
        if (!ended && timeoutMayBeDisabled && Settings::Get(Settings::K::DisableTimeoutOnPackageListingTasks)) {
            task.Wait(caller);
            ended = true;
        }
        if (ended) {
            // Get raises the task's own error, and the handler below then forgets the entry and
            // passes the error on.
            auto rows = std::move(task).Get();
            running->Forget(entry);
            return rows;
        }
    } catch (...) {
        // A caller that gives up abandons the listing as a time-out does; a listing that ended
        // meanwhile is forgotten with its own outcome.
        if (!caller.IsCancellationRequested() || task.IsCompleted()) {
            // When the caller gave up while the task still runs, this branch is skipped and
            // control falls through to the abandoning steps below, which raise the cancellation
            // again at their end.
            running->Forget(entry);
            throw;
        }
    }

    // Reached after a time-out, or when the caller gave up on a running task. The processes are
    // killed directly, so ending a tool does not depend on the listing's code looking at its
    // token.
    entry.Processes->KillAll();
    try {
        // An error raised while cancelling is only logged, because the entry must still be
        // forgotten and the time-out still raised.
        running->Cancel(entry);
    } catch (const std::exception& error) {
        Logger::Warn("A cancelled listing task of manager " + Name() + " failed to stop: " + error.what(),
                     "CancelListing");
    }
    task.Then([running, entry](const Runtime::Task<PackageList>&) { running->Forget(entry); },
              Runtime::TaskContinuation::Synchronous);
    Core::CoreTools::FinalizeDangerousTask(task);
    // The caller's cancellation wins over the time-out, so the message below is raised only for a
    // caller that was still waiting.
    caller.ThrowIfCancellationRequested();
    std::string message = "Task " + std::string(taskName) + " for manager " + Name() + " did not finish after " +
                          std::to_string(ListingTimeout.count()) + " seconds, aborting.";
    if (timeoutMayBeDisabled) {
        message += "  You may disable timeouts from Lumapak Advanced Settings";
    }
    throw Core::TimeoutError(message);
}

// A failed or timed-out refresh is logged and does not count as a failed attempt, so it leads to
// no repair; the caller's cancellation is still passed on.
void PackageManager::RefreshPackageIndexesSafely() {
    try {
        const auto self = weak_from_this().lock();
        RunListingTaskWithTimeout(
            [this, self] {
                RefreshPackageIndexes();
                // The time-limited runner expects a function that returns rows, so an empty list
                // serves as the result.
                return PackageList{};
            },
            "RefreshPackageIndexes", false);
    } catch (...) {
        const auto error = std::current_exception();
        PackageListingScope::CallerToken().ThrowIfCancellationRequested();
        Logger::Warn("Manager " + DisplayName() + " could not refresh its package indexes (" + TypeNameOf(error) +
                         ": " + MessageOf(error) +
                         "). The available updates will be listed with the indexes as they are, which may result "
                         "in an incomplete list.",
                     "RefreshPackageIndexesSafely");
    }
}

// --- Tool runs of a listing -------------------------------------------------------------------------

Runtime::CancellationToken PackageManager::CurrentListingToken() { return gCurrentListing.Get().Token; }

// Adds the process to the list that the current listing's task has opened, which is the list
// KillAll works through when the listing is given up. With a null process or outside a listing it
// does nothing.
void PackageManager::RegisterListingProcess(const std::shared_ptr<Platform::Process>& process) {
    if (process && Listing::ListingProcesses::Current()) {
        Listing::ListingProcesses::RegisterWithCurrent(Listing::IListingProcess::ForProcess(process));
    }
}

namespace {

// The run of RunListingProcess; when `outputLines` is given, the standard output's lines (cut
// once, whether or not there is a logger) go there as well as to the log.
Core::Processes::ProcessRunResult RunWithTaskLog(const std::shared_ptr<Platform::Process>& process,
                                                 const std::shared_ptr<Logging::ProcessTaskLogger>& logger,
                                                 std::vector<std::string>* outputLines) {
    // The tool's budget is lifted under the same two conditions as the listing's limit; otherwise
    // the runner would end a tool that the listing is still allowed to wait for. kNoBudget is
    // 87,600 hours, about 3.15e17 nanoseconds, which fits a 64-bit count.
    const auto current = gCurrentListing.Get();
    const std::chrono::nanoseconds budget =
        current.TimeoutMayBeDisabled && Settings::Get(Settings::K::DisableTimeoutOnPackageListingTasks)
            ? std::chrono::nanoseconds(kNoBudget)
            : std::chrono::nanoseconds(PackageManager::ListingTimeout);
    try {
        auto result = Core::Processes::ManagedProcessRunner::RunAsync(
                          process, budget, current.Token,
                          [](const std::shared_ptr<Platform::Process>& started) {
                              PackageManager::RegisterListingProcess(started);
                          },
                          PackageManager::ListingOutputLimit)
                          .Get();
        // Cut as the managers' readers cut it, so the task log shows the lines they read.
        if (outputLines) {
            *outputLines = Core::Text::SplitOutputLines(result.StandardOutput);
        }
        if (logger) {
            logger->AddToStdOut(outputLines ? *outputLines : Core::Text::SplitOutputLines(result.StandardOutput));
            logger->AddToStdErr(Core::Text::SplitOutputLines(result.StandardError));
        }
        // Checked after logging, so the log keeps the part that was read. The throw passes through
        // the handler below, which closes the log with -1; returning the result instead would pass
        // a partial list off as a whole one.
        if (result.OutputTruncated) {
            throw Core::InvalidDataError("Package manager output exceeded its limit; the inventory is incomplete.");
        }
        if (logger) {
            logger->Close(result.ExitCode);
        }
        return result;
    } catch (...) {
        if (logger) {
            try {
                logger->AddToStdErr(
                    std::string_view("Listing did not complete; the process time budget includes stdout and stderr."));
                logger->Close(-1);
            } catch (const std::exception&) {
                // A logger closed meanwhile keeps what it had; the run's own error matters.
            }
        }
        throw;
    }
}

} // namespace

Core::Processes::ProcessRunResult PackageManager::RunListingProcess(
    const std::shared_ptr<Platform::Process>& process, const std::shared_ptr<Logging::ProcessTaskLogger>& logger) {
    return RunWithTaskLog(process, logger, nullptr);
}

// The lines are written into the run while its output is being logged, so a caller need not cut
// StandardOutput again. If the run throws, no partial ListingRun is returned.
PackageManager::ListingRun PackageManager::RunListingProcessForLines(
    const std::shared_ptr<Platform::Process>& process, const std::shared_ptr<Logging::ProcessTaskLogger>& logger) {
    ListingRun run;
    run.Result = RunWithTaskLog(process, logger, &run.OutputLines);
    return run;
}

} // namespace Lumapak::PackageEngine::ManagerClasses
