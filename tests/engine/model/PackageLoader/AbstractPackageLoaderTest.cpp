/*
 * Runs a small concrete loader against scripted managers and checks which rows survive a reload,
 * what state and scan it leaves, and which events it announces in what order. A typical test
 * scripts a listing, builds the loader, attaches a Recorder just before the step whose events
 * matter, and then reloads, adds or removes rows. Tests of overlapping work hold the manager's
 * gate, wait until a listing has really started, act while it is blocked, and release it before
 * they call Get on the reload. That order matters, because a held listing waits without a timeout
 * and Get would never return.
 */
#include "Lumapak/PackageEngine/PackageLoader/AbstractPackageLoader.h"
#include "LoaderTestSupport.h"
#include "Lumapak/PackageEngine/PackageLoader/InstalledPackagesLoader.h"

#include <gtest/gtest.h>

namespace {

using namespace LoaderTest;
using PackageLoader::AbstractPackageLoader;
using PackageLoader::InstalledPackagesLoader;
using PackageLoader::LoaderOptions;
using PackageLoader::PackageLoadFinishedEventArgs;
using PackageLoader::PackagesChangedEvent;

// A loader of the managers' installed listings with the options the test chooses; it counts its
// hook and may refuse or fail on chosen rows.
class TestLoader final : public AbstractPackageLoader {
public:
    TestLoader(ManagerList managers, LoaderOptions options) : AbstractPackageLoader(std::move(managers), options) {}

    // The manager writes the incomplete flag through the reference, so rows and flag come from the
    // same call. An exception from a scripted failure passes straight through and is left to the
    // base class.
    ManagerListing LoadPackagesFromManager(Interfaces::IPackageManager& manager) override {
        ManagerListing listing;
        listing.Packages = manager.GetInstalledPackages(listing.Incomplete);
        return listing;
    }
    Runtime::Task<bool> IsPackageValid(PackagePtr package) override {
        if (package->Id() == failOn) {
            // Returns a faulted task instead of throwing, so the error appears where the loader
            // takes the result of the validity check.
            return Runtime::FromException<bool>(std::make_exception_ptr(std::runtime_error("rule failed")));
        }
        return Runtime::FromResult(package->Id() != refuse);
    }
    // Counts the rows that reach the hook, which lets tests prove that refused and duplicate rows
    // were turned away earlier.
    Runtime::Task<void> WhenAddingPackage(PackagePtr) override {
        ++hookCalls;
        return Runtime::CompletedTask();
    }

    // Plain strings read without a lock while a reload runs, so change them only before a reload
    // starts or after its Get has returned.
    std::string refuse;
    std::string failOn;
    std::atomic<int> hookCalls{0};

protected:
    // This name appears inside kAlreadyLoading, which is compared as a whole line, so the two must
    // change together.
    std::string TypeName() const override { return "Lumapak.PackageEngine.PackageLoader.TestLoader"; }
};

// Everything a loader announces, in order.
struct Recorder {
    // The handlers capture this, so a Recorder must stay at one address while it is subscribed.
    // Events raised before its construction are not recorded, and several tests rely on that to
    // leave out their setup.
    explicit Recorder(AbstractPackageLoader& loader)
        : changed(
              loader.PackagesChanged().Subscribe([this](AbstractPackageLoader* const&, const PackagesChangedEvent& e) {
                  std::lock_guard lock(mutex);
                  // Two rows added and none removed gives "changed +2 -0"; a change that is not
                  // incremental gives "reset", whatever its lists hold.
                  events.push_back(e.IsIncremental ? "changed +" + std::to_string(e.Added.size()) + " -" +
                                                         std::to_string(e.Removed.size())
                                                   : "reset");
                  changes.push_back(e);
              })),
          finished(loader.FinishedLoading().Subscribe(
              [this](AbstractPackageLoader* const&, const PackageLoadFinishedEventArgs& e) {
                  std::lock_guard lock(mutex);
                  events.push_back(e.ListingOnly ? "finished listing-only" : "finished");
                  // Keeps the address rather than a copy, so a test can check that the shared
                  // argument object itself was passed.
                  finishedArgs.push_back(&e);
              })),
          started(loader.StartedLoading().Subscribe([this](AbstractPackageLoader* const&) {
              std::lock_guard lock(mutex);
              events.push_back("started");
          })) {}

    std::vector<std::string> Events() const {
        // Returns a copy made under the lock, so the caller can inspect it while handlers may
        // still be appending.
        std::lock_guard lock(mutex);
        return events;
    }
    std::vector<PackagesChangedEvent> Changes() const {
        std::lock_guard lock(mutex);
        return changes;
    }

    mutable std::mutex mutex;
    std::vector<std::string> events;
    std::vector<PackagesChangedEvent> changes;
    std::vector<const PackageLoadFinishedEventArgs*> finishedArgs;
    // Declared last so that the mutex and the vectors exist before a handler can run, and are
    // destroyed after the subscriptions.
    Lumapak::Core::Runtime::EventSubscription changed, finished, started;
};

constexpr std::string_view kAlreadyLoading =
    "[Lumapak.PackageEngine.PackageLoader.TestLoader] Packages are already being loaded!!!";

class AbstractPackageLoaderTest : public LoaderFixture {
protected:
    std::shared_ptr<TestLoader> NewLoader(AbstractPackageLoader::ManagerList managers, LoaderOptions options = {}) {
        // Overwrites whatever identifier the test passed; options is a by-value copy, so the
        // caller's object is unaffected.
        options.LoaderIdentifier = "TEST_PACKAGES";
        return std::make_shared<TestLoader>(std::move(managers), options);
    }

    // The base fixture is already constructed at this point, so NewManager can register both
    // managers for its cleanup. GoogleTest builds a new fixture per test, so listing counts start
    // at zero in each.
    std::shared_ptr<ScriptedManager> winget = NewManager("Winget", "winget");
    std::shared_ptr<ScriptedManager> scoop = NewManager("Scoop", "scoop");
};

// Winget offers three rows of which one is refused, and scoop is not ready, so two rows and one
// succeeded manager must remain.
TEST_F(AbstractPackageLoaderTest, ReloadAsksReadyManagersAndRecordsTheScan) {
    winget->SetRows({Row(winget, "A", "1.0"), Row(winget, "B", "1.0"), Row(winget, "Refused", "1.0")});
    scoop->SetRows({Row(scoop, "C", "1.0")});
    scoop->Ready = false;
    const auto loader = NewLoader({winget, scoop}, {.WaitsForNetwork = true});
    loader->refuse = "Refused";
    Recorder recorder(*loader);

    loader->ReloadPackagesCore(false).Get();

    EXPECT_EQ(scoop->Listings(), 0);
    EXPECT_EQ(Ids(loader->Packages()), (std::vector<std::string>{"A", "B"}));
    // Two calls for three listed rows: the refused one must be turned away before the hook.
    EXPECT_EQ(loader->hookCalls.load(), 2);
    EXPECT_TRUE(loader->IsLoaded());
    EXPECT_FALSE(loader->IsLoading());
    EXPECT_FALSE(loader->LastLoadReportedFailures());
    // Both rows arrive in a single change after the reset, not in one change each.
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"started", "reset", "changed +2 -0", "finished"}));
    // Compares addresses, so an equal copy of the arguments would not pass.
    EXPECT_EQ(recorder.finishedArgs.at(0), &PackageLoadFinishedEventArgs::For(false));
    const auto scan = loader->LastCompletedScan();
    ASSERT_TRUE(scan.has_value());
    EXPECT_EQ(scan->StartGeneration, 1u);
    EXPECT_EQ(Ids(*scan->Packages), (std::vector<std::string>{"A", "B"}));
    // An ASSERT, because front() on an empty list would be undefined behaviour.
    ASSERT_EQ(scan->SucceededManagers->size(), 1u);
    EXPECT_EQ(scan->SucceededManagers->front(), winget);
    EXPECT_NE(scan->ToString().find("StartGeneration = 1"), std::string::npos);
}

// One manager's trouble must not spoil the whole reload: the loader still counts as loaded and
// still records a scan. The manager is merely absent from SucceededManagers, and the failure flag
// is set.
TEST_F(AbstractPackageLoaderTest, FailingIncompleteAndThrowingManagersAreReported) {
    struct Case {
        const char* label;
        ScriptedManager::Script script;
        bool ready;
        bool failures;
        bool succeeded;
    };
    // Builds a new row for each case, so no package object is shared between the loaders.
    const auto row = [&] { return PackageList{Row(winget, "A", "1.0")}; };
    const Case cases[] = {
        {"complete", {row(), false, false}, true, false, true},
        {"incomplete", {row(), true, false}, true, true, false},
        {"throws", {row(), false, true}, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        winget->SetListing(c.script);
        const auto loader = NewLoader({winget});
        loader->ReloadPackagesCore(false).Get();
        EXPECT_EQ(loader->LastLoadReportedFailures(), c.failures);
        EXPECT_EQ(loader->LastCompletedScan()->SucceededManagers->size(), c.succeeded ? 1u : 0u);
        // Rows of a listing that returned are kept, also when it was incomplete.
        EXPECT_EQ(loader->Count(), c.script.Throws ? 0u : 1u);
        EXPECT_TRUE(loader->IsLoaded());
    }
}

// The listing holds A 1.0, A 2.0 and a 1.0. Keyed by identity they collapse into one row; keyed by
// version, A 1.0 and A 2.0 stay while a 1.0 still matches the first, since ids differing only in
// case are the same package.
TEST_F(AbstractPackageLoaderTest, RowsAreKeyedByIdentityOrByIdentityAndVersion) {
    const auto first = Row(winget, "A", "1.0");
    winget->SetRows({first, Row(winget, "A", "2.0"), Row(winget, "a", "1.0")});
    struct Case {
        bool keysByVersion;
        std::size_t rows;
    };
    for (const Case c : {Case{false, 1}, Case{true, 2}}) {
        SCOPED_TRACE(c.keysByVersion);
        const auto loader = NewLoader({winget}, {.KeysByVersion = c.keysByVersion});
        loader->ReloadPackagesCore(false).Get();
        EXPECT_EQ(loader->Count(), c.rows);
        // The row listed first wins and later duplicates do not replace it. The comparison is by
        // pointer.
        EXPECT_EQ(loader->Packages().front(), first);
        // The same installation from a second listing in the same reload is skipped before the hook.
        EXPECT_EQ(loader->hookCalls.load(), static_cast<int>(c.rows));
        if (c.keysByVersion) {
            // Removal uses a newly built row, so it has to match by key. With the version in the
            // key, 1.0 must be left alone.
            loader->Remove(Row(winget, "A", "2.0"));
            EXPECT_EQ(loader->Packages(), PackageList{first});
        }
    }
}

// Two reloads with different row objects for the same packages show that check marks are carried
// over by identity, not by object.
TEST_F(AbstractPackageLoaderTest, ReloadReplacesRowsAndKeepsTheUsersSelection) {
    const auto kept = Row(winget, "Kept", "1.0");
    const auto unchecked = Row(winget, "Unchecked", "1.0");
    const auto reinstall = Row(winget, "Reinstall", "1.0");
    reinstall->SetIsReinstallOnly(true);
    const auto becomesReinstall = Row(winget, "BecomesReinstall", "1.0");
    winget->SetRows({kept, unchecked, reinstall, becomesReinstall, Row(winget, "Dropped", "1.0")});
    const auto loader = NewLoader({winget}, {.ChecksAddedPackages = true});
    loader->ReloadPackagesCore(false).Get();
    EXPECT_TRUE(kept->IsChecked());
    EXPECT_FALSE(reinstall->IsChecked());
    // Unchecked and Reinstall are now set opposite to what loading gave them, so after the second
    // reload a remembered choice can be told apart from the default.
    unchecked->SetIsChecked(false);
    reinstall->SetIsChecked(true);
    becomesReinstall->SetIsChecked(true);

    // The next listing has new rows for the same installations, one of them now reinstall-only.
    const auto keptAgain = Row(winget, "Kept", "1.0");
    const auto uncheckedAgain = Row(winget, "Unchecked", "1.0");
    const auto reinstallAgain = Row(winget, "Reinstall", "1.0");
    reinstallAgain->SetIsReinstallOnly(true);
    const auto nowReinstall = Row(winget, "BecomesReinstall", "1.0");
    nowReinstall->SetIsReinstallOnly(true);
    const auto fresh = Row(winget, "Fresh", "1.0");
    winget->SetRows({keptAgain, uncheckedAgain, reinstallAgain, nowReinstall, fresh});
    loader->ReloadPackagesCore(false).Get();

    // List equality compares pointers, so an old row kept in place of its new counterpart would
    // fail here, and so would a leftover Dropped row.
    EXPECT_EQ(loader->Packages(), (PackageList{keptAgain, uncheckedAgain, reinstallAgain, nowReinstall, fresh}));
    EXPECT_TRUE(keptAgain->IsChecked());
    EXPECT_FALSE(uncheckedAgain->IsChecked());
    // A remembered choice applies to a reinstall-only row only when it was reinstall-only already.
    EXPECT_TRUE(reinstallAgain->IsChecked());
    EXPECT_FALSE(nowReinstall->IsChecked());
    // Nothing is remembered for a package seen for the first time, so the ChecksAddedPackages
    // default applies.
    EXPECT_TRUE(fresh->IsChecked());
    EXPECT_EQ(loader->LastCompletedScan()->StartGeneration, 2u);
}

// Covers both ways a running reload loses its right to add rows: a clear while its listing is
// blocked, and a stop followed by a newer reload.
TEST_F(AbstractPackageLoaderTest, AReloadOvertakenByAStopOrALaterReloadAddsNothing) {
    winget->SetRows({Row(winget, "Stale", "1.0")});
    winget->Hold();
    const auto loader = NewLoader({winget});
    Recorder recorder(*loader);
    // Keep the task and do not call Get yet: its listing is blocked until Release.
    const auto stale = loader->ReloadPackagesCore(false);
    winget->WaitForListings(1);
    const auto waiter = loader->WaitForManagerAsync(*winget);
    EXPECT_FALSE(waiter.IsCompleted());

    loader->ClearPackages(true);
    // The waiter must be let go although the listing is still held. The time limit turns a hang
    // into a test failure.
    EXPECT_TRUE(waiter.WaitFor(std::chrono::seconds(10)));
    EXPECT_FALSE(loader->IsLoading());

    // The listing ends after the clear: its rows must not be added.
    winget->Release();
    // The overtaken reload still ends without an exception; its rows are simply discarded.
    stale.Get();
    EXPECT_EQ(loader->Count(), 0u);
    EXPECT_FALSE(loader->LastCompletedScan().has_value());
    EXPECT_FALSE(loader->IsLoaded());
    // Only ClearPackages announced an end.
    const auto events = recorder.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "finished"), 1);

    // A reload stopped while its listing runs, and a new one started meanwhile: only the new one's
    // rows stay.
    winget->SetRows({Row(winget, "Overtaken", "1.0")});
    // Installs a new closed gate. The first listing took the earlier one, which is already open.
    winget->Hold();
    const auto second = loader->ReloadPackagesCore(false);
    // The count runs on from the first half of the test, so the second listing is number 2.
    // Waiting here ensures it has already taken the "Overtaken" rows before the script changes.
    winget->WaitForListings(2);
    // Without this stop the third reload would be dropped as overlapping a full one.
    loader->StopLoading(false);
    winget->SetRows({Row(winget, "Fresh", "1.0")});
    const auto third = loader->ReloadPackagesCore(false);
    winget->WaitForListings(3);
    // Both blocked listings took the same gate, so one Release frees them in no fixed order. The
    // result must not depend on which ends first.
    winget->Release();
    second.Get();
    third.Get();
    EXPECT_EQ(Ids(loader->Packages()), std::vector<std::string>{"Fresh"});
    // Stopped reloads use up a generation too: the cleared one took 1, the stopped one 2 and this
    // one 3.
    EXPECT_EQ(loader->LastCompletedScan()->StartGeneration, 3u);
    EXPECT_EQ(loader->Generation(), 3u);
}

// A second reload is dropped with a log line, except a full one requested during a listing-only
// one, which runs afterwards.
TEST_F(AbstractPackageLoaderTest, OverlappingReloadsAreDroppedOrWaitForAListingOnlyOne) {
    winget->SetRows({Row(winget, "A", "1.0")});
    struct Case {
        const char* label;
        bool runningListingOnly;
        bool secondListingOnly;
        bool secondRuns;
    };
    const Case cases[] = {
        {"full during full", false, false, false},
        {"listing-only during full", false, true, false},
        {"listing-only during listing-only", true, true, false},
        {"full during listing-only", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto loader = NewLoader({winget});
        Recorder recorder(*loader);
        // Winget and the log are shared by the four cases, so listings and log lines are measured
        // as differences from the start of each case.
        const int before = winget->Listings();
        const auto dropped = CountLogged(kAlreadyLoading);
        winget->Hold();
        const auto first = loader->ReloadPackagesCore(c.runningListingOnly);
        winget->WaitForListings(before + 1);
        // Has to return while the first listing is still held; a call that blocked here would
        // never reach Release.
        const auto second = loader->ReloadPackagesCore(c.secondListingOnly);
        EXPECT_EQ(CountLogged(kAlreadyLoading) - dropped, c.secondRuns ? 0 : 1);
        winget->Release();
        first.Get();
        second.Get();
        EXPECT_EQ(winget->Listings() - before, c.secondRuns ? 2 : 1);
        EXPECT_EQ(loader->Generation(), c.secondRuns ? 2u : 1u);
        const auto flags = winget->ListingOnlyFlags();
        // One flag is stored per listing, so the index before is this case's first listing and
        // before + 1 its second, which exists only when the second reload ran.
        EXPECT_EQ(flags[before], c.runningListingOnly);
        if (c.secondRuns) {
            EXPECT_FALSE(flags[before + 1]);
            EXPECT_EQ(recorder.Events().back(), "finished");
        }
    }
}

TEST_F(AbstractPackageLoaderTest, ManagersNotReadyAreNeitherAskedNorWaitedFor) {
    scoop->Ready = false;
    winget->Hold();
    const auto loader = NewLoader({winget, scoop});
    // With no reload under way there is nothing to wait for, so the task is already complete.
    EXPECT_TRUE(loader->WaitForManagerAsync(*winget).IsCompleted());
    const auto reload = loader->ReloadPackagesCore(false);
    winget->WaitForListings(1);
    // Scoop's wait must end while winget is still held, which shows that the two are tracked
    // separately.
    EXPECT_TRUE(loader->WaitForManagerAsync(*scoop).WaitFor(std::chrono::seconds(10)));
    const auto wingetDone = loader->WaitForManagerAsync(*winget);
    EXPECT_FALSE(wingetDone.IsCompleted());
    winget->Release();
    reload.Get();
    EXPECT_TRUE(wingetDone.IsCompleted());
    EXPECT_EQ(scoop->Listings(), 0);
}

TEST_F(AbstractPackageLoaderTest, ALockedLoaderOnlyAnnouncesAReset) {
    winget->SetRows({Row(winget, "B", "1.0")});
    const auto loader = NewLoader({winget}, {.ReloadLocked = true});
    // Adding directly still works on a locked loader. This row must survive the reload, and since
    // the Recorder is attached later, its own change event is not recorded.
    loader->AddForeign(Row(winget, "A", "1.0")).Get();
    Recorder recorder(*loader);
    loader->ReloadPackagesCore(false).Get();
    EXPECT_EQ(recorder.Events(), std::vector<std::string>{"reset"});
    EXPECT_EQ(Ids(loader->Packages()), std::vector<std::string>{"A"});
    EXPECT_EQ(winget->Listings(), 0);
}

// An error in the validity rule ends the whole reload, unlike a throwing manager, which leaves the
// loader loaded with a recorded scan.
TEST_F(AbstractPackageLoaderTest, AFailingReloadEndsNotLoadedAndAnnouncesItsEnd) {
    winget->SetRows({Row(winget, "A", "1.0"), Row(winget, "Bad", "1.0")});
    const auto loader = NewLoader({winget});
    loader->failOn = "Bad";
    Recorder recorder(*loader);
    loader->ReloadPackagesCore(true).Get();
    EXPECT_FALSE(loader->IsLoading());
    EXPECT_FALSE(loader->IsLoaded());
    EXPECT_TRUE(loader->LastLoadReportedFailures());
    EXPECT_FALSE(loader->LastCompletedScan().has_value());
    EXPECT_EQ(recorder.Events().back(), "finished listing-only");
    EXPECT_FALSE(Lines(4).empty());
    // The next reload starts normally.
    loader->failOn.clear();
    // Would be dropped as overlapping if the failed reload had left the loader marked as loading.
    loader->ReloadPackagesCore(false).Get();
    EXPECT_TRUE(loader->IsLoaded());
}

TEST_F(AbstractPackageLoaderTest, AddForeignOfAPresentKeyKeepsTheRowAndStillAnnouncesIt) {
    const auto loader = NewLoader({winget});
    const auto first = Row(winget, "A", "1.0");
    const auto again = Row(winget, "A", "1.0");
    loader->AddForeign(first).Get();
    Recorder recorder(*loader);
    loader->AddForeign(again).Get();
    // A null package is ignored: no row, no hook call and no event.
    loader->AddForeign(nullptr).Get();
    EXPECT_EQ(loader->Packages(), PackageList{first});
    EXPECT_EQ(loader->hookCalls.load(), 1);
    ASSERT_EQ(recorder.Changes().size(), 1u);
    // The event carries the object passed in, not the row the loader kept, so a listener cannot
    // assume that Added holds the loader's own objects.
    EXPECT_EQ(recorder.Changes()[0].Added, PackageList{again});
}

TEST_F(AbstractPackageLoaderTest, RemoveOfAnEquivalentAnnouncesTheRowRemoved) {
    // The same source name at another address is another installation, yet stands for the row.
    const auto moved = std::make_shared<ModelTest::FakeSource>(*winget, "main", "https://moved.example/feed");
    const auto installed = std::make_shared<InstalledPackagesLoader>(AbstractPackageLoader::ManagerList{winget});
    const auto row = Row(winget, "A", "1.0");
    installed->AddForeign(row).Get();
    Recorder recorder(*installed);
    installed->Remove(Row(winget, "A", "1.0", "", std::nullopt, moved));
    EXPECT_EQ(installed->Count(), 0u);
    ASSERT_EQ(recorder.Changes().size(), 1u);
    // Here the event carries the loader's own row rather than the equivalent passed to Remove, so
    // listeners can find it by pointer.
    EXPECT_EQ(recorder.Changes()[0].Removed, PackageList{row});
    // Removing a package that is not held announces nothing, so the count stays at one.
    installed->Remove(Row(winget, "Unknown", "1.0"));
    EXPECT_EQ(recorder.Changes().size(), 1u);
}

} // namespace
