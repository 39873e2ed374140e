/*
 * Runs the manager base's three listings (search, installed, updates) against a fake tool and
 * checks what comes back: rows, the incomplete flag, log texts, health records and the number of
 * tool runs. Each test first sets the tool's answers, then makes an initialised manager, lists
 * through one helper and reads the shared log and health store. The plain tests cover parsing,
 * disabled managers, repair and retry, unreadable rows, oversized output and cancellation. The
 * time-out tests run the listing on another thread and move a manual clock, so they must wait
 * until the tool hangs and the timers are armed before they advance it.
 */
#include "ManagerTestSupport.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/Logging/ProcessTaskLogger.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

#include <future>

namespace {

using namespace ManagerTest;
using namespace std::chrono_literals;
using Lumapak::Core::Runtime::ManualClock;
using Lumapak::Core::Runtime::ScopedClockOverride;
using Lumapak::Core::SettingsEngine::Settings;
using Lumapak::PackageEngine::Enums::ManagerListingKind;
using Lumapak::PackageEngine::Health::ManagerHealthStore;
using Lumapak::PackageEngine::Interfaces::PackageList;
using Lumapak::PackageEngine::Listing::PackageListingScope;
using Lumapak::PackageEngine::Logging::ProcessTaskLogger;
namespace Logging = Lumapak::Core::Logging;

using ListingTest = ManagerFixture;

// What one listing gave back. The flag starts as false because the manager's listing methods take
// it by reference, so a listing that leaves it alone counts as complete.
struct Outcome {
    PackageList rows;
    bool incomplete = false;
};

// Sends one kind to the matching manager method, so that table-driven tests can loop over kinds.
// The query is fixed as "app", which is why the fake tool is given its answers under "search app".
// Exceptions pass through to the caller, which the cancellation test relies on.
Outcome List(ReferenceManager& manager, ManagerListingKind kind) {
    Outcome outcome;
    switch (kind) {
    case ManagerListingKind::Search: outcome.rows = manager.FindPackages("app", outcome.incomplete); break;
    case ManagerListingKind::Installed: outcome.rows = manager.GetInstalledPackages(outcome.incomplete); break;
    case ManagerListingKind::Updates: outcome.rows = manager.GetAvailableUpdates(outcome.incomplete); break;
    }
    return outcome;
}

// Flattens rows to "id version", with the new version appended only where there is one, so that a
// whole listing compares in one step: an update row reads "App 1.0 1.1", an installed row "App
// 1.0".
std::vector<std::string> Ids(const PackageList& rows) {
    std::vector<std::string> ids;
    for (const auto& row : rows) {
        ids.push_back(row->Id() + " " + row->Version() + (row->NewVersion().empty() ? "" : " " + row->NewVersion()));
    }
    return ids;
}

// The last process task logger of the manager.
std::shared_ptr<ProcessTaskLogger> LastToolRun(const ReferenceManager& manager) {
    const auto operations = manager.TaskLogger()->Operations();
    // Null both when nothing was logged and when the newest operation is no process logger, so
    // callers assert the pointer before they read it.
    return operations.empty() ? nullptr : std::dynamic_pointer_cast<ProcessTaskLogger>(operations.back());
}

// True for an empty list as well, so a caller first makes sure that it collected process ids.
bool AllEnded(const std::vector<int>& ids) {
    return std::none_of(ids.begin(), ids.end(), [](int id) { return VkzTest::IsProcessRunning(id); });
}
// An empty list fails here, unlike in AllEnded: ids that were never collected must not pass for
// processes still alive.
bool AllRunning(const std::vector<int>& ids) {
    return !ids.empty() && std::all_of(ids.begin(), ids.end(), [](int id) { return VkzTest::IsProcessRunning(id); });
}

TEST_F(ListingTest, RowsAreReadFromTheToolsOutputAndRecorded) {
    // The progress texts end in lone carriage returns and "Checking" in a newline. None of them
    // may turn into a package or make the listing incomplete.
    tool_.Answer("search app", "Searching...\r50%\rApp|App One|1.0\nLib|Lib|2.0\r\n");
    tool_.Answer("installed", "App|App One|1.0|\nLib|Lib|2.0|\n");
    tool_.Answer("updates", "Checking\nApp|App One|1.0|1.1\n");
    auto manager = Ready();
    const struct {
        ManagerListingKind kind;
        std::vector<std::string> rows;
        const char* found;
    } cases[] = {
        {ManagerListingKind::Search,
         {"App 1.0", "Lib 2.0"},
         "Found 2 available packages from RefTool with the query app"},
        {ManagerListingKind::Installed, {"App 1.0", "Lib 2.0"}, "Found 2 installed packages from RefTool"},
        {ManagerListingKind::Updates, {"App 1.0 1.1"}, "Found 1 available updates from RefTool"},
    };
    // The order of the cases matters after the loop: Updates comes last, so the last tool run
    // examined below is the updates run.
    for (const auto& c : cases) {
        SCOPED_TRACE(Lumapak::PackageEngine::Enums::ToString(c.kind));
        const auto outcome = List(*manager, c.kind);
        EXPECT_EQ(Ids(outcome.rows), c.rows);
        EXPECT_FALSE(outcome.incomplete);
        EXPECT_EQ(CountLogs(c.found, Logging::LevelInfo), 1);
        const auto health = ManagerHealthStore::TryGetRecord("RefTool");
        ASSERT_TRUE(health.has_value());
        // The count recorded is that of the listing just made, here 2, 2 and 1, kept apart for
        // each kind within the manager's one record.
        EXPECT_EQ((*health)[c.kind].LastPackageCount, static_cast<int>(c.rows.size()));
        EXPECT_TRUE((*health)[c.kind].LastSuccessUtc.has_value());
        EXPECT_EQ(manager->RunningListingCount(), 0u);
    }
    // The updates listing refreshed the indexes first; the tool's output went to its logger.
    EXPECT_EQ(tool_.CallCount("refresh"), 1);
    const auto run = LastToolRun(*manager);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->StdOutLines(), (std::vector<std::string>{"Checking", "App|App One|1.0|1.1"}));
    EXPECT_EQ(run->ReturnCode(), 0);
    // The overload without the flag returns the same rows; the name is the second column of the
    // tool's output, not the id.
    EXPECT_EQ(manager->FindPackages("app").front()->Name(), "App One");
}

// Progress a tool redraws with lone carriage returns reaches the task log as the lines the
// managers' readers cut, on both streams.
TEST_F(ListingTest, TheTaskLogCutsTheToolsOutputAtEveryLineEnd) {
    // Three kinds of line end are mixed here. The "\r\n" after "100%" counts as one end, so no
    // empty line appears between "100%" and the package row, and the blank before "50%" is kept.
    tool_.Answer("installed", "Loading\r 50%\r100%\r\nApp|App One|1.0|\n", 0, "slow\rsource\r\n");
    auto manager = Ready();
    EXPECT_EQ(Ids(List(*manager, ManagerListingKind::Installed).rows), std::vector<std::string>{"App 1.0"});
    const auto run = LastToolRun(*manager);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->StdOutLines(), (std::vector<std::string>{"Loading", " 50%", "100%", "App|App One|1.0|"}));
    EXPECT_EQ(run->StdErrLines(), (std::vector<std::string>{"slow", "source"}));
}

TEST_F(ListingTest, ADisabledManagerListsNothingAndWritesNoHealthRecord) {
    auto manager = Ready();
    // Disabled only after Ready, which expects a manager that is ready. The setting is therefore
    // looked at when a listing is called, not just at initialisation.
    Settings::SetDictionaryItem(Settings::K::DisabledManagers, "RefTool", true);
    const struct {
        ManagerListingKind kind;
        bool incomplete;
        const char* warning;
    } cases[] = {
        {ManagerListingKind::Search, false, "Manager RefTool is disabled but yet FindPackages was called"},
        {ManagerListingKind::Installed, true, "Manager RefTool is disabled but yet GetInstalledPackages was called"},
        {ManagerListingKind::Updates, true, "Manager RefTool is disabled but yet GetAvailableUpdates was called"},
    };
    // A disabled search comes back empty but complete, while the installed and updates listings
    // come back incomplete, so that their empty result can't be taken for "no packages".
    for (const auto& c : cases) {
        SCOPED_TRACE(Lumapak::PackageEngine::Enums::ToString(c.kind));
        const auto outcome = List(*manager, c.kind);
        EXPECT_TRUE(outcome.rows.empty());
        EXPECT_EQ(outcome.incomplete, c.incomplete);
        EXPECT_EQ(CountLogs(c.warning, Logging::LevelWarn), 1);
    }
    EXPECT_TRUE(manager->LastInstalledListingFailed());
    EXPECT_TRUE(manager->LastUpdatesListingFailed());
    EXPECT_FALSE(ManagerHealthStore::TryGetRecord("RefTool").has_value());
    EXPECT_EQ(manager->FastRepairs(), 0);
    // The version query from initialisation is the tool's one call: the updates listing did not
    // even refresh the indexes.
    EXPECT_EQ(tool_.Calls(), std::vector<std::string>{"--version"});
}

TEST_F(ListingTest, AFailedFirstAttemptIsRepairedAndRetriedOutsideAListingOnlyFlow) {
    // The columns to compare are the last three. Outside a listing-only flow a failure costs one
    // repair and a second run, whether or not that run succeeds; inside such a flow the first
    // failure is final, with no repair and one run.
    const struct {
        const char* name;
        bool failsOnce;
        bool listingOnly;
        std::vector<std::string> rows;
        int repairs;
        int runs;
    } cases[] = {
        {"fails once", true, false, {"App 1.0"}, 1, 2},
        {"fails always", false, false, {}, 1, 2},
        {"fails once, listing only", true, true, {}, 0, 1},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Log entries and health records pile up over the loop, so each case uses its own manager
        // name (Retry1, Retry2, Retry3) to be able to count exactly its own.
        const std::string name = "Retry" + std::to_string(++index);
        if (c.failsOnce) {
            tool_.Answer("installed", "App|App|1.0|\n");
            tool_.FailOnce("installed", "the index is broken");
        } else {
            tool_.Answer("installed", "", 3, "the index is broken");
        }
        // The tool is shared by the cases and its call count keeps growing, so the check below
        // uses the difference.
        const auto callsBefore = tool_.CallCount("installed");
        auto manager = Ready({.Name = name});
        Outcome outcome;
        if (c.listingOnly) {
            // The scope object must live until the listing returns; it ends with this block, so
            // the next case starts outside the flow.
            const auto scope = PackageListingScope::EnterListingOnly();
            outcome = List(*manager, ManagerListingKind::Installed);
        } else {
            // With no scope in force, a failed first attempt here goes through the repair and the
            // restart.
            outcome = List(*manager, ManagerListingKind::Installed);
        }
        EXPECT_EQ(Ids(outcome.rows), c.rows);
        const bool failed = c.rows.empty();
        EXPECT_EQ(outcome.incomplete, failed);
        EXPECT_EQ(manager->LastInstalledListingFailed(), failed);
        EXPECT_EQ(manager->FastRepairs(), c.repairs);
        EXPECT_EQ(tool_.CallCount("installed") - callsBefore, c.runs);
        EXPECT_EQ(CountLogs("Since this was the first attempt, " + name +
                                ".AttemptFastRepair() will be called and the procedure will be restarted",
                            Logging::LevelWarn),
                  c.repairs);
        // The first attempt's failure is a warning, and it is logged just where a repair follows.
        // The error checked next belongs to a listing that failed for good.
        EXPECT_EQ(CountLogs("Manager Reference Tool failed to list installed packages with exception "
                            "InvalidDataError: " +
                                name + " installed ended with exit code",
                            Logging::LevelWarn),
                  c.repairs);
        EXPECT_EQ(CountLogs("Error finding installed packages on manager " + name, Logging::LevelError),
                  failed ? 1 : 0);
        const auto health = ManagerHealthStore::TryGetRecord(name);
        ASSERT_TRUE(health.has_value());
        const auto& installed = health->Installed;
        EXPECT_EQ(installed.LastFastRepairReason.has_value(), c.repairs == 1);
        if (installed.LastFastRepairReason) {
            EXPECT_NE(installed.LastFastRepairReason->find("the index is broken"), std::string::npos);
        }
        // Counted by listing, not by attempt: "fails always" runs the tool twice and still records
        // one failure, and "fails once" records none because its second run succeeds.
        EXPECT_EQ(installed.ConsecutiveFailures, failed ? 1 : 0);
        EXPECT_EQ(installed.LastSuccessUtc.has_value(), !failed);
    }
}

TEST_F(ListingTest, UnreadableRowsMakeTheListingIncompleteAndTheFirstReportIsTheFailure) {
    // Two rows fit the format and two don't. The broken ones stand between and after the good
    // ones, which shows that reading goes on past a bad row.
    tool_.Answer("installed", "App|App|1.0|\nbroken|row\nLib|Lib|2.0|\nalso|broken|row|with|more\n");
    auto manager = Ready();
    const auto outcome = List(*manager, ManagerListingKind::Installed);
    EXPECT_EQ(Ids(outcome.rows), (std::vector<std::string>{"App 1.0", "Lib 2.0"}));
    EXPECT_TRUE(outcome.incomplete);
    EXPECT_TRUE(manager->LastInstalledListingFailed());
    EXPECT_EQ(CountLogs("Manager RefTool returned an incomplete", Logging::LevelWarn), 1);
    // Together with the count above, this pins down that the single warning names the first bad
    // row, "broken|row", and that the later one adds no warning of its own.
    EXPECT_EQ(CountLogs("Manager RefTool returned an incomplete Installed listing: Unreadable row: broken|row",
                        Logging::LevelWarn),
              1);
    const auto health = ManagerHealthStore::TryGetRecord("RefTool");
    ASSERT_TRUE(health.has_value());
    EXPECT_EQ(health->Installed.ConsecutiveFailures, 1);
    // An incomplete listing that still has rows counts as a failure in the health record, yet it
    // starts no repair.
    EXPECT_EQ(manager->FastRepairs(), 0);

    // Inside a listing-only flow the report ends the listing, and it is not retried.
    const auto scope = PackageListingScope::EnterListingOnly();
    const auto strict = List(*manager, ManagerListingKind::Installed);
    // The same output gave two rows above. Here the readable rows are dropped too, because the
    // first bad row ends the listing.
    EXPECT_TRUE(strict.rows.empty());
    EXPECT_TRUE(strict.incomplete);
    EXPECT_EQ(manager->FastRepairs(), 0);
    EXPECT_EQ(CountLogs("Error finding installed packages on manager RefTool", Logging::LevelError), 1);
}

TEST_F(ListingTest, OutputBeyondTheLimitIsAnErrorNotAPartialList) {
    std::string huge;
    // The loop stops at the first size above the limit. One row is 13 bytes, so the text ends at
    // most 13 bytes past it and the 20 spare bytes avoid a reallocation.
    huge.reserve(static_cast<std::size_t>(ReferenceManager::ListingOutputLimit) + 20);
    while (huge.size() <= static_cast<std::size_t>(ReferenceManager::ListingOutputLimit)) {
        huge += "App|App|1.0|\n";
    }
    tool_.Answer("installed", huge);
    auto manager = Ready();
    const auto outcome = List(*manager, ManagerListingKind::Installed);
    // Every row up to the limit was readable, but a cut-off inventory would look like missing
    // packages, so none of them is returned.
    EXPECT_TRUE(outcome.rows.empty());
    EXPECT_TRUE(outcome.incomplete);
    EXPECT_EQ(CountLogs("InvalidDataError: Package manager output exceeded its limit; the inventory is incomplete.",
                        Logging::LevelError),
              1);
    const auto run = LastToolRun(*manager);
    ASSERT_TRUE(run);
    // The run is closed with -1 in place of a code from the tool, and its error stream gets one
    // line saying that the listing did not complete.
    EXPECT_EQ(run->ReturnCode(), -1);
    EXPECT_FALSE(run->IsOpen());
    const auto errors = run->StdErrLines();
    EXPECT_EQ(std::count(errors.begin(), errors.end(),
                         "Listing did not complete; the process time budget includes stdout and stderr."),
              1);
}

// The caller's token ends a hanging listing of each kind at once: the tool's whole tree is killed,
// no repair or second attempt follows, and the listing raises a cancellation, recording no failure.
TEST_F(ListingTest, TheCallersTokenEndsAHangingListingWithoutASecondAttempt) {
    const struct {
        ManagerListingKind kind;
        const char* arguments;
    } cases[] = {
        {ManagerListingKind::Search, "search app"},
        {ManagerListingKind::Installed, "installed"},
        {ManagerListingKind::Updates, "updates"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        tool_.Hang(c.arguments);
        auto manager = Ready();
        Lumapak::Core::Runtime::CancellationTokenSource cancel;
        auto listing = std::async(std::launch::async, [&] {
            // Entered inside the task, on the thread that lists: the scope belongs to the flow
            // that opens it, and it has to stay open until the listing ends.
            const auto scope = PackageListingScope::CancelWith(cancel.Token());
            return List(*manager, c.kind);
        });
        // Two ids stand for the tool and the child it starts. Cancelling before both exist would
        // not show that the whole tree is killed.
        ASSERT_TRUE(WaitUntil([&] { return tool_.HangingProcessIds(c.arguments).size() >= 2; }));
        const auto ids = tool_.HangingProcessIds(c.arguments);

        cancel.Cancel();
        // Only a fault waits this long: the tool hangs for ever and the listing's own limit is 60 s.
        ASSERT_EQ(listing.wait_for(30s), std::future_status::ready) << "the listing went on after the cancellation";
        EXPECT_THROW(listing.get(), Lumapak::Core::OperationCanceledError);
        EXPECT_TRUE(WaitUntil([&] { return AllEnded(ids); }));
        // Each kind has its own arguments, so this count isn't mixed with the earlier cases; one
        // call means that no second attempt was made.
        EXPECT_EQ(tool_.CallCount(c.arguments), 1);
        EXPECT_EQ(manager->FastRepairs(), 0);
        const auto health = ManagerHealthStore::TryGetRecord("RefTool");
        // Passes with no record at all and with a record that holds no failure time for this kind.
        EXPECT_FALSE(health && (*health)[c.kind].LastFailureUtc) << "a cancellation is no failure of the tool";
        Settle(*manager);
    }
}

// Time-outs run on a manual clock; the listing's wait and its tool's budget both take their time
// from it, so a test moves through 60 s at once.
class ListingTimeoutTest : public ManagerFixture {
protected:
    ListingTimeoutTest() : clockOverride_(clock_) {}
    // The body runs while the clock and its override are still in place. Ten minutes lie well
    // beyond the 60 s limits, so timers armed by then come due.
    ~ListingTimeoutTest() override {
        // Lets the runner's budgets end whatever still hangs.
        clock_.Advance(10min);
    }

    // The task holds its own reference to the manager. The future comes from std::async, so its
    // destructor waits for the listing: a test has to let the listing finish, by clock or by tool,
    // before the future goes out of scope.
    std::future<Outcome> Start(const std::shared_ptr<ReferenceManager>& manager, ManagerListingKind kind) {
        return std::async(std::launch::async, [manager, kind] { return List(*manager, kind); });
    }
    // The listings their own limit abandoned: each logs its time-out once, as a warning or an error.
    // The limit and the tool's budget end at the same instant of the manual clock, and either may stop
    // a listing first, so a test settles on this count rather than on a fixed one.
    static int AbandonedByTheirLimit() {
        // This part is common to the message with the hint and the one without it, so both are
        // counted. It fits only managers that keep the default name RefTool.
        constexpr std::string_view limit = " for manager RefTool did not finish after 60 seconds";
        return CountLogs(limit, Logging::LevelWarn) + CountLogs(limit, Logging::LevelError);
    }
    // Waits until `count` hanging tool runs for the arguments have started their child.
    std::vector<int> WaitForHanging(std::string_view arguments, std::size_t count) const {
        // A hanging run reports two ids, its own and its child's, so one run means 2 ids and two
        // runs mean 4. The ids of earlier runs stay in the list.
        EXPECT_TRUE(WaitUntil([&] { return tool_.HangingProcessIds(arguments).size() >= 2 * count; }));
        return tool_.HangingProcessIds(arguments);
    }

    // Declared before the override that refers to it, so it is built first and destroyed last.
    ManualClock clock_;
    ScopedClockOverride clockOverride_;
};

// On the manual clock the first listing runs from 0 to 60 s and the second from 30 to 90 s. At 60
// s just the first may end, and its processes must be told apart from those of the second, which
// has the same manager and the same arguments.
TEST_F(ListingTimeoutTest, ATimeOutKillsExactlyThatListingsProcessesAndIsFinalWithoutRetryOnTimeout) {
    tool_.Hang("installed");
    auto manager = Ready({.RetryListingTasksOnTimeout = false});

    auto first = Start(manager, ManagerListingKind::Installed);
    const auto firstIds = WaitForHanging("installed", 1);
    // Two timers for each listing, its limit and its tool's budget. A timer armed after the
    // advance would count its 60 s from the later time and not come due when the test expects it.
    ASSERT_TRUE(clock_.WaitForPending(2));
    clock_.Advance(30s);
    auto second = Start(manager, ManagerListingKind::Installed);
    auto allIds = WaitForHanging("installed", 2);
    ASSERT_TRUE(clock_.WaitForPending(4));
    EXPECT_EQ(manager->RunningListingCount(), 2u);

    clock_.Advance(30s);
    const auto firstOutcome = first.get();
    EXPECT_TRUE(firstOutcome.rows.empty());
    EXPECT_TRUE(firstOutcome.incomplete);
    EXPECT_TRUE(WaitUntil([&] { return AllEnded(firstIds); }));
    // The ids are taken as being in the order of the runs: the first two belong to the first
    // listing, the rest to the second.
    const std::vector<int> secondIds(allIds.begin() + 2, allIds.end());
    EXPECT_TRUE(AllRunning(secondIds));
    // A wait of zero only asks for the state: the second listing has 30 s left and must still be
    // running.
    EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);

    EXPECT_EQ(manager->FastRepairs(), 0);
    // One call for each of the two listings. A retry of the first would have made a third.
    EXPECT_EQ(tool_.CallCount("installed"), 2);
    // The listing's limit and its tool's budget end at the same instant of the manual clock, so either
    // may be the time-out that is reported (the texts are checked on their own below).
    EXPECT_GE(CountLogs("TimeoutError: ", Logging::LevelError), 1);
    EXPECT_EQ(CountLogs("Error finding installed packages on manager RefTool", Logging::LevelError), 1);
    const auto health = ManagerHealthStore::TryGetRecord("RefTool");
    ASSERT_TRUE(health.has_value());
    EXPECT_TRUE(health->Installed.LastFailureWasTimeout);

    // Now at 90 s, which is 60 s after the second listing started.
    clock_.Advance(30s);
    EXPECT_TRUE(second.get().incomplete);
    EXPECT_TRUE(WaitUntil([&] { return AllEnded(secondIds); }));
    // Abandoned listings are forgotten once their tasks end, and their errors are logged.
    Settle(*manager, AbandonedByTheirLimit());
}

TEST_F(ListingTimeoutTest, ATimedOutFirstAttemptIsRetriedWhenTheManagerAllowsIt) {
    tool_.Hang("installed");
    auto manager = Ready();
    auto listing = Start(manager, ManagerListingKind::Installed);
    // The first run must have begun to hang before the answer is replaced below; otherwise the
    // first attempt could already read the good answer and nothing would time out.
    WaitForHanging("installed", 1);
    ASSERT_TRUE(clock_.WaitForPending(2));
    // The second attempt finds the tool repaired.
    tool_.Answer("installed", "App|App|1.0|\n");
    // Ends the first attempt alone. The second gets its answer at once, so the clock needn't move
    // again.
    clock_.Advance(60s);
    const auto outcome = listing.get();
    EXPECT_EQ(Ids(outcome.rows), std::vector<std::string>{"App 1.0"});
    EXPECT_FALSE(outcome.incomplete);
    EXPECT_EQ(manager->FastRepairs(), 1);
    const auto health = ManagerHealthStore::TryGetRecord("RefTool");
    ASSERT_TRUE(health.has_value());
    ASSERT_TRUE(health->Installed.LastFastRepairReason.has_value());
    // The listing's limit or its tool's budget, whichever stopped the first attempt.
    EXPECT_TRUE(health->Installed.LastFastRepairReason->starts_with("TimeoutError: "))
        << *health->Installed.LastFastRepairReason;
    // A time-out that the retry made good leaves no failure behind, only the reason for the
    // repair.
    EXPECT_EQ(health->Installed.ConsecutiveFailures, 0);
    Settle(*manager, AbandonedByTheirLimit());
}

TEST_F(ListingTimeoutTest, DisabledTimeOutsLetAListingRunOnButTheIndexRefreshStillStopsWithoutTheHint) {
    Settings::Set(Settings::K::DisableTimeoutOnPackageListingTasks, true);
    tool_.Hang("refresh");
    tool_.Answer("updates", "App|App|1.0|1.1\n");
    // The updates run is held back until Go is called, so the test decides when the tool may
    // answer, however far the clock has moved.
    tool_.Gate("updates");
    auto manager = Ready();
    auto listing = Start(manager, ManagerListingKind::Updates);

    const auto refreshIds = WaitForHanging("refresh", 1);
    // The refresh has its limit and its budget armed even though the setting turns off time-outs
    // for listings.
    ASSERT_TRUE(clock_.WaitForPending(2));
    clock_.Advance(60s);
    EXPECT_TRUE(WaitUntil([&] { return AllEnded(refreshIds); }));
    // The refresh's limit or its tool's budget (both 60 s, both on the manual clock) stops it.
    EXPECT_TRUE(WaitUntil([] {
        return CountLogs("Manager Reference Tool could not refresh its package indexes (TimeoutError: ",
                         Logging::LevelWarn) == 1;
    }));

    // The updates tool runs past the listing's limit and past its own budget.
    ASSERT_TRUE(WaitUntil([&] { return !tool_.HangingProcessIds("updates").empty(); }));
    ASSERT_TRUE(clock_.WaitForPending(2));
    // One second past the 60 s that would have ended the listing. The wait after it is in real
    // time and gives a wrong time-out a chance to show.
    clock_.Advance(61s);
    EXPECT_EQ(listing.wait_for(200ms), std::future_status::timeout);
    EXPECT_TRUE(AllRunning(tool_.HangingProcessIds("updates")));
    tool_.Go("updates");
    const auto outcome = listing.get();
    EXPECT_EQ(Ids(outcome.rows), std::vector<std::string>{"App 1.0 1.1"});
    EXPECT_FALSE(outcome.incomplete);
    EXPECT_EQ(CountLogs("did not finish after", Logging::LevelError), 0);
    // The refresh did time out, but its warning must not offer the setting, which is already on
    // here and has no effect on a refresh.
    EXPECT_EQ(CountLogs("You may disable timeouts", Logging::LevelWarn), 0);
    Settle(*manager, AbandonedByTheirLimit());
}

TEST_F(ListingTimeoutTest, ATimedOutListingNamesItsTaskAndOffersTheHintOnlyWhereTheLimitMayBeDisabled) {
    struct Case {
        const char* what;
        bool mayBeDisabled;
        bool disabledSetting;
        const char* message;
    };
    // The second flag is what decides: where the limit may not be disabled, the message carries no
    // hint and the setting changes nothing, as the last case shows by timing out with the setting
    // on.
    const Case cases[] = {
        {"a listing", true, false,
         "Task _getInstalledPackages for manager RefTool did not finish after 60 seconds, aborting.  You may disable "
         "timeouts from Lumapak Advanced Settings"},
        {"the index refresh", false, false,
         "Task _getInstalledPackages for manager RefTool did not finish after 60 seconds, aborting."},
        {"the index refresh with time-outs disabled", false, true,
         "Task _getInstalledPackages for manager RefTool did not finish after 60 seconds, aborting."},
    };
    auto manager = Ready();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Settings::Set(Settings::K::DisableTimeoutOnPackageListingTasks, c.disabledSetting);
        // A listing with no tool: only the listing's own limit is on the clock.
        auto release = std::make_shared<std::promise<void>>();
        // The inner task holds its own reference to the promise, because it goes on waiting after
        // the time-out has been raised and must not depend on the caller's variables.
        auto listing = std::async(std::launch::async, [&, release] {
            return manager->RunListingTaskWithTimeout(
                [release] {
                    release->get_future().wait();
                    return PackageList{};
                },
                "_getInstalledPackages", c.mayBeDisabled);
        });
        // The listing's limit is its one sleeper: advancing once some other timer is armed would move the
        // clock before the limit starts, and the listing would wait for ever.
        ASSERT_TRUE(WaitUntil([&] { return clock_.SleeperCount() == 1; }));
        clock_.Advance(60s);
        try {
            listing.get();
            ADD_FAILURE() << "no time-out";
        } catch (const Lumapak::Core::TimeoutError& error) {
            // Compared as a whole rather than searched, so a hint added to the two cases without
            // one would fail.
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        // The task given up at the time-out is still blocked and still counted as running. It is
        // released here so that the next case starts with no listing and no sleeper.
        release->set_value();
        EXPECT_TRUE(WaitUntil([&] { return manager->RunningListingCount() == 0; }));
    }
}

TEST_F(ListingTimeoutTest, TheListingTokenAndProcessListReachOnlyTheListingsOwnFlow) {
    auto manager = Ready();
    EXPECT_FALSE(ReferenceManager::CurrentListingToken().CanBeCanceled());
    Lumapak::Core::Runtime::CancellationToken inside;
    // The listing ends by itself and the clock never moves, so the token seen inside has no reason
    // to be cancelled, which is checked after the call.
    manager->RunListingTaskWithTimeout(
        [&] {
            inside = ReferenceManager::CurrentListingToken();
            // A task started inside the listing sees the same listing.
            EXPECT_TRUE(Lumapak::Core::Runtime::Run([] {
                            return ReferenceManager::CurrentListingToken().CanBeCanceled();
                        }).Get());
            return PackageList{};
        },
        "probe", true);
    EXPECT_TRUE(inside.CanBeCanceled());
    EXPECT_FALSE(inside.IsCancellationRequested());
    EXPECT_FALSE(ReferenceManager::CurrentListingToken().CanBeCanceled());
    EXPECT_EQ(manager->RunningListingCount(), 0u);
}

} // namespace
