/*
 * These tests cover two kinds of state that follow a listing through its tasks: the scope that
 * decides what becomes of a partial failure, and the list of processes the listing has started.
 * The scope tests hold handles for listing-only mode and failure tracking, report an error, and
 * then compare whether it was raised with what a Journal recorded. The process tests bind a list
 * to a flow, register processes from that flow and its tasks, and kill the list. Fakes stand in
 * for processes until the final test, which kills a real process tree through the adapter.
 */
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/Runtime/ThreadPool.h"
#include "Lumapak/PackageEngine/Listing/ListingProcesses.h"
#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace Runtime = Lumapak::Core::Runtime;
using Lumapak::Core::InvalidDataError;
using Lumapak::PackageEngine::Listing::IListingProcess;
using Lumapak::PackageEngine::Listing::ListingProcesses;
using Lumapak::PackageEngine::Listing::PackageListingScope;

// Collects what a tracker saw, and in which order relative to other events.
struct Journal {
    // Guards events, because trackers of concurrent listings add to the journal from different
    // pool threads. The tests read events without the lock, so they do it only after Get has
    // returned for the tasks involved.
    std::mutex mutex;
    std::vector<std::string> events;
    void Add(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    // The returned callback keeps a pointer to this journal, so the journal has to outlive the
    // tracking. The tests declare the journal before the tracking handle, which therefore ends
    // first. The name is copied into the callback.
    PackageListingScope::FailureTracker Tracker(std::string name) {
        return [this, name](const std::exception_ptr& error) {
            try {
                // An exception_ptr gives no access to its message; rethrowing it here is the way
                // to reach what().
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                Add(name + " saw " + e.what());
            }
        };
    }
};

// A meeting point of a fixed number of tasks, used again for each later meeting. Not std::barrier:
// the Windows toolchain's library waits on an atomic without a futex by reading it before it takes
// its lock and wakes without that lock, so a wake-up can fall between the two and the waiter sleeps
// for ever.
class Meeting {
public:
    explicit Meeting(int parties) : parties_(parties) {}
    void ArriveAndWait() {
        std::unique_lock lock(mutex_);
        // Remembered before waiting, so that a waiter can tell its own meeting from the next one.
        const int generation = generation_;
        // The last to arrive does not wait. It resets the count and opens the next generation
        // under the lock. With two parties, the first sets arrived_ to 1 and waits on generation
        // 0; the second makes it 2, puts it back to 0, moves generation_ to 1 and wakes the first.
        if (++arrived_ == parties_) {
            arrived_ = 0;
            ++generation_;
            met_.notify_all();
            return;
        }
        // The condition looks at the generation and not at arrived_, which is back at 0 or already
        // counting the next meeting when a waiter wakes. It also sends a spurious wake-up back to
        // sleep.
        met_.wait(lock, [&] { return generation_ != generation; });
    }

private:
    const int parties_;
    std::mutex mutex_;
    std::condition_variable met_;
    int arrived_ = 0;
    int generation_ = 0;
};

// Waits at a meeting from a pool thread; the pool adds a thread meanwhile, so two tasks can meet
// even on a pool of one.
void Meet(Meeting& meeting) {
    Runtime::ThreadPool::BlockingScope blocking;
    meeting.ArriveAndWait();
}

// Reports one partial failure; answers whether it was raised.
bool Report(const std::string& message) {
    // Only InvalidDataError counts as raised. An error that came out as another type would leave
    // this function and fail the calling test.
    try {
        PackageListingScope::ReportIncomplete(InvalidDataError(message));
        return false;
    } catch (const InvalidDataError&) {
        return true;
    }
}

TEST(PackageListingScopeTest, ReportIncompleteByState) {
    struct Case {
        const char* label;
        bool tracker;
        bool listingOnly;
        bool raised;
        std::vector<std::string> seen;
    };
    // The two states act independently: the tracker decides whether the failure is recorded,
    // listing-only whether it is raised. In the last case the event is in the journal although the
    // call threw, so the tracker must have run before the throw.
    const Case cases[] = {
        {"neither", false, false, false, {}},
        {"tracker only", true, false, false, {"t saw one feed down"}},
        {"listing-only only", false, true, true, {}},
        {"both: tracker first, then raised", true, true, true, {"t saw one feed down"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Journal journal;
        // Optionals let a case leave out either handle and let the test end them at a chosen
        // point.
        std::optional<PackageListingScope::RestoreTracking> tracking;
        std::optional<PackageListingScope::Exit> exit;
        if (c.tracker) {
            tracking.emplace(PackageListingScope::TrackFailures(journal.Tracker("t")));
        }
        if (c.listingOnly) {
            exit.emplace(PackageListingScope::EnterListingOnly());
        }
        EXPECT_EQ(Report("one feed down"), c.raised);
        EXPECT_EQ(journal.events, c.seen);
        // Ended in the reverse order of entry, as nested blocks would do it.
        exit.reset();
        tracking.reset();
    }
    // Checks that no case left its state behind: with listing-only still on, the report below
    // would be raised.
    EXPECT_FALSE(PackageListingScope::IsListingOnly());
    EXPECT_FALSE(Report("after all scopes ended"));
}

TEST(PackageListingScopeTest, RaisedErrorKeepsItsType) {
    auto exit = PackageListingScope::EnterListingOnly();
    // Here the argument has its full type at the call. The next test covers the harder case, where
    // only a base reference is at hand.
    EXPECT_THROW(PackageListingScope::ReportIncomplete(Lumapak::Core::TimeoutError("catalogue timed out")),
                 Lumapak::Core::TimeoutError);
}

TEST(PackageListingScopeTest, ErrorReportedFromItsHandlerKeepsItsTypeAndMessage) {
    // A manager reports what it caught, usually through a reference to a base class.
    Journal journal;
    auto tracking = PackageListingScope::TrackFailures(journal.Tracker("t"));
    auto exit = PackageListingScope::EnterListingOnly();
    // The outer try receives what is raised from inside the inner handler. Its TimeoutError clause
    // has to come before the std::exception clause, which would otherwise match first and hide
    // whether the type was kept.
    try {
        try {
            throw Lumapak::Core::TimeoutError("catalogue timed out");
        } catch (const std::exception& caught) {
            // The static type is std::exception here. Throwing a plain copy of it would slice the
            // error and lose both the TimeoutError type and its message.
            PackageListingScope::ReportIncomplete(caught);
        }
        ADD_FAILURE() << "not raised";
    } catch (const Lumapak::Core::TimeoutError& raised) {
        EXPECT_STREQ(raised.what(), "catalogue timed out");
    } catch (const std::exception& other) {
        ADD_FAILURE() << "raised as another type: " << other.what();
    }
    EXPECT_EQ(journal.events, std::vector<std::string>{"t saw catalogue timed out"});
}

TEST(PackageListingScopeTest, NestedScopesRestoreTheOuterState) {
    Journal journal;
    EXPECT_FALSE(PackageListingScope::IsListingOnly());
    {
        auto outer = PackageListingScope::EnterListingOnly();
        auto outerTracking = PackageListingScope::TrackFailures(journal.Tracker("outer"));
        {
            // The inner handles replace the outer state instead of adding to it: "a" reaches the
            // inner tracker alone.
            auto inner = PackageListingScope::EnterListingOnly();
            auto innerTracking = PackageListingScope::TrackFailures(journal.Tracker("inner"));
            EXPECT_TRUE(PackageListingScope::IsListingOnly());
            EXPECT_TRUE(Report("a"));
        }
        // Ending the inner handle must not switch listing-only off, since the outer one is still
        // held.
        EXPECT_TRUE(PackageListingScope::IsListingOnly());
        EXPECT_TRUE(Report("b"));
        {
            // An empty tracker hides the outer one for this block. The failure is still raised,
            // because listing-only is unchanged, but it appears in no journal.
            auto none = PackageListingScope::TrackFailures({});
            EXPECT_TRUE(Report("untracked"));
        }
    }
    EXPECT_FALSE(PackageListingScope::IsListingOnly());
    EXPECT_FALSE(Report("c"));
    // Of the four reports two are recorded: "untracked" met the empty tracker, and "c" came after
    // the outer handles had ended.
    EXPECT_EQ(journal.events, (std::vector<std::string>{"inner saw a", "outer saw b"}));
}

TEST(PackageListingScopeTest, StateFlowsIntoStartedTasksButNotBack) {
    auto exit = PackageListingScope::EnterListingOnly();
    // The task is started while the handle is held, so it takes over the listing-only state of
    // this flow.
    const bool seenInside = Runtime::Run([] { return PackageListingScope::IsListingOnly(); }).Get();
    EXPECT_TRUE(seenInside);

    Journal journal;
    // Both handles end inside the task. Get waits for it, so the captured journal is still alive
    // when they do.
    Runtime::Run([&] {
        auto tracking = PackageListingScope::TrackFailures(journal.Tracker("task"));
        auto nested = PackageListingScope::EnterListingOnly();
    }).Get();
    // The task's tracker never reached this flow.
    EXPECT_TRUE(Report("outside the task"));
    EXPECT_TRUE(journal.events.empty());
}

TEST(PackageListingScopeTest, ConcurrentListingsDoNotSeeEachOther) {
    // A loader's reload (listing-only, tracked) and a plain search (tracked) run at the same time;
    // the meeting holds both inside their scopes until both have entered them.
    Journal journal;
    // Used twice by each task. The first meeting makes sure both scopes are entered before anyone
    // reports, the second that neither scope ends before both have reported.
    Meeting bothInside(2);
    auto reload = Runtime::Run([&] {
        auto exit = PackageListingScope::EnterListingOnly();
        auto tracking = PackageListingScope::TrackFailures(journal.Tracker("reload"));
        Meet(bothInside);
        const bool raised = Report("reload part failed");
        Meet(bothInside);
        return raised;
    });
    auto search = Runtime::Run([&] {
        auto tracking = PackageListingScope::TrackFailures(journal.Tracker("search"));
        Meet(bothInside);
        // Read while the reload is certainly in listing-only mode, so a state shared between the
        // flows would show here.
        const bool listingOnly = PackageListingScope::IsListingOnly();
        const bool raised = Report("search part failed");
        Meet(bothInside);
        return !listingOnly && !raised;
    });
    EXPECT_TRUE(reload.Get());
    EXPECT_TRUE(search.Get());
    // The two reports can arrive in either order, so the journal is sorted before it is compared.
    std::sort(journal.events.begin(), journal.events.end());
    EXPECT_EQ(journal.events,
              (std::vector<std::string>{"reload saw reload part failed", "search saw search part failed"}));
    EXPECT_FALSE(PackageListingScope::IsListingOnly());
}

// A process whose kind decides how it answers a kill: Running dies, Exited reports itself as ended
// from the start, Vanishes throws InvalidOperationError and Refuses throws AccessError. KillAll
// has to treat these last two differently.
class FakeProcess : public IListingProcess {
public:
    enum class Kind { Running, Exited, Vanishes, Refuses };
    explicit FakeProcess(Kind kind = Kind::Running) : kind_(kind) {}
    bool HasExited() const override { return kind_ == Kind::Exited || killed; }
    void KillTree() override {
        // Counted before anything can throw, so failed attempts are included.
        ++killCalls;
        if (kind_ == Kind::Vanishes) {
            throw Lumapak::Core::InvalidOperationError("No process is associated with this object.");
        }
        if (kind_ == Kind::Refuses) {
            throw Lumapak::Core::AccessError("access denied");
        }
        killed = true;
    }
    std::atomic<bool> killed{false};
    std::atomic<int> killCalls{0};

private:
    Kind kind_;
};

TEST(ListingProcessesTest, TimedOutListingKillsExactlyItsOwnProcesses) {
    const auto first = std::make_shared<ListingProcesses>();
    const auto second = std::make_shared<ListingProcesses>();
    std::vector<std::shared_ptr<FakeProcess>> ofFirst, ofSecond;
    for (int i = 0; i < 3; ++i) {
        ofFirst.push_back(std::make_shared<FakeProcess>());
        ofSecond.push_back(std::make_shared<FakeProcess>());
    }
    // Keeps both listings bound until both have registered everything, so a process that joined
    // the wrong list would show up in the counts.
    Meeting bothRegistered(2);
    const auto listing = [&](std::shared_ptr<ListingProcesses> list, std::vector<std::shared_ptr<FakeProcess>>& own) {
        // The parameter list ends when this lambda returns, possibly before the task has run, so
        // the task takes its own copy. The vectors behind own belong to the test and outlive both
        // tasks.
        return Runtime::Run([&, list] {
            ListingProcesses::Scope bound(list);
            ListingProcesses::RegisterWithCurrent(own[0]);
            // Processes started by tasks of the listing join its list too.
            Runtime::Run([&] { ListingProcesses::RegisterWithCurrent(own[1]); }).Get();
            // A task that starts another task: the list has to be passed on through two levels.
            // The first Get yields the inner task, the second waits for it.
            Runtime::Run([&] { return Runtime::Run([&] { ListingProcesses::RegisterWithCurrent(own[2]); }); })
                .Get()
                .Get();
            ListingProcesses::RegisterWithCurrent(own[0]); // already there
            Meet(bothRegistered);
        });
    };
    auto a = listing(first, ofFirst);
    auto b = listing(second, ofSecond);
    a.Get();
    b.Get();
    // Three and not four, because the second registration of own[0] adds nothing.
    ASSERT_EQ(first->Count(), 3u);
    ASSERT_EQ(second->Count(), 3u);

    first->KillAll(); // the first listing ran out of time
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(ofFirst[i]->killed) << i;
        EXPECT_FALSE(ofSecond[i]->killed) << i;
    }
}

TEST(ListingProcessesTest, RegistrationOutsideAListingDoesNothing) {
    EXPECT_EQ(ListingProcesses::Current(), nullptr);
    // With no list bound the call neither throws nor keeps the process for later: the list bound
    // further down stays empty.
    ListingProcesses::RegisterWithCurrent(std::make_shared<FakeProcess>());
    const auto list = std::make_shared<ListingProcesses>();
    {
        ListingProcesses::Scope bound(list);
        EXPECT_EQ(ListingProcesses::Current(), list);
    }
    EXPECT_EQ(ListingProcesses::Current(), nullptr);
    EXPECT_EQ(list->Count(), 0u);
}

TEST(ListingProcessesTest, KillSkipsExitedAndGoneProcessesAndSurvivesFailures) {
    using Kind = FakeProcess::Kind;
    ListingProcesses list;
    const auto exited = std::make_shared<FakeProcess>(Kind::Exited);
    const auto vanishes = std::make_shared<FakeProcess>(Kind::Vanishes);
    const auto refuses = std::make_shared<FakeProcess>(Kind::Refuses);
    const auto running = std::make_shared<FakeProcess>(Kind::Running);
    // The running process comes after the two that throw, so its death shows that KillAll carried
    // on past both errors.
    for (const auto& p : {exited, vanishes, refuses, running}) {
        list.Register(p);
    }
    // The log may already hold such entries, so the test compares the count before and after the
    // kill.
    const auto warnings = [] {
        int count = 0;
        for (const auto& entry : Lumapak::Core::Logging::Logger::GetLogs()) {
            if (entry.Severity == 3 && entry.Content == "Could not kill a timed-out process tree: access denied") {
                ++count;
            }
        }
        return count;
    };
    const int before = warnings();
    list.KillAll();
    EXPECT_EQ(exited->killCalls, 0);
    EXPECT_EQ(vanishes->killCalls, 1);
    EXPECT_EQ(refuses->killCalls, 1);
    EXPECT_TRUE(running->killed);

    // One new warning, from the process that refused. The one that vanished is treated as already
    // gone and gives none.
    EXPECT_EQ(warnings() - before, 1);
}

} // namespace

#include "FakeTool.h"
#include "Lumapak/Platform/PathText.h"
#include "Lumapak/Platform/Process.h"
#include "TestSupport.h"

#include <condition_variable>
#include <stop_token>
#include <thread>

namespace {

TEST(ListingProcessesTest, RealProcessTreeIsKilledThroughTheAdapter) {
    // The child starts a grandchild and both wait; killing the listing's process takes both.
    const EngineTest::FakeTool tool("lister");
    tool.Hang("list");
    auto child = std::make_shared<Lumapak::Platform::Process>();
    child->StartInfo().FileName = Lumapak::Platform::PathToUtf8(tool.Path());
    child->StartInfo().ArgumentList = {"list"};
    child->StartInfo().RedirectStandardOutput = true;
    child->Start();
    // Both the child and the grandchild must be up before the kill, or the test would not show
    // that the whole tree goes.
    ASSERT_TRUE(VkzTest::WaitUntil([&] { return tool.HangingProcessIds("list").size() == 2; }));

    const auto notStarted = std::make_shared<Lumapak::Platform::Process>();
    ListingProcesses list;
    list.Register(IListingProcess::ForProcess(notStarted)); // never started: counts as gone
    list.Register(IListingProcess::ForProcess(child));
    // The runner's start callback and the task logger each register the child with an adapter of
    // their own: it is still one process of the listing.
    list.Register(IListingProcess::ForProcess(child));
    // Two processes behind three adapters: the list compares the process, not the adapter object.
    EXPECT_EQ(list.Count(), 2u);
    list.Register(IListingProcess::ForProcess(notStarted));
    EXPECT_EQ(list.Count(), 2u);
    list.KillAll();

    ASSERT_TRUE(child->WaitForExit(std::chrono::seconds(10)));
    EXPECT_EQ(child->ExitCode(), 137);
    // The grandchild holds the output pipe open while it lives: the end of the stream shows it was
    // killed too. A watchdog gives up the read after 10 s instead of waiting for ever.
    std::stop_source giveUp;
    // The wait ends after 10 s or as soon as the thread is told to stop, which the jthread
    // destructor does before joining; a test that finishes early is not held up. The predicate is
    // constantly false, so spurious wake-ups do not cut the wait short. giveUp is declared first
    // and so outlives the thread that uses it.
    std::jthread watchdog([&giveUp](std::stop_token testDone) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait_for(lock, testDone, std::chrono::seconds(10), [] { return false; });
        giveUp.request_stop();
    });
    std::string rest;
    Lumapak::Platform::ReadStatus status;
    // What was read does not matter, only how the stream ends: EndOfStream means that no process
    // holds the pipe any longer, while a read given up by the watchdog fails the check below.
    while ((status = child->StandardOutput()->Read(rest, 4096, giveUp.get_token())) ==
           Lumapak::Platform::ReadStatus::Data) {
    }
    EXPECT_EQ(status, Lumapak::Platform::ReadStatus::EndOfStream);
    // A killed process can stay visible for a moment, so each id is polled.
    for (const int id : tool.HangingProcessIds("list")) {
        EXPECT_TRUE(VkzTest::WaitUntil([id] { return !VkzTest::IsProcessRunning(id); })) << id;
    }
    for (const auto& entry : Lumapak::Core::Logging::Logger::GetLogs()) {
        EXPECT_EQ(entry.Content.find("Could not kill"), std::string::npos) << entry.Content;
    }
}

} // namespace
