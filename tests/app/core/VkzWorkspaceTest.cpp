/*
 * Tests a workspace's gates and locks, its snapshots, its construction from a stored state file
 * and the value records it hands out. Runs and scans are kept apart by an operation gate and a
 * scan gate, while the State monitor and the list lock guard the data. LockOrder marks per thread
 * what is held and raises BugError when the order is broken: operation gate before scan gate,
 * State monitor before list lock, and no gate under either lock. Tests that need stored state
 * write the file into folder_ before they call Open, because the constructor loads it.
 */
#include "Lumapak/Core/Errors.h"
#include "VKZ/UpdateManager/Core/LockOrder.h"
#include "WorkspaceTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace WorkspaceTest;
using namespace std::chrono_literals;
using Core::HistoryEntry;
using Core::InventoryRow;
using Core::LockOrder;
using Core::LockRank;
using Core::ManagerState;
using Core::QueueItem;
using Core::StateStore;
using Core::WorkspaceState;
using Lumapak::Core::BugError;
using Lumapak::Core::InvalidDataError;
using Lumapak::PackageEngine::Enums::OperationType;

using GatesTest = WorkspaceFixture;

// Whether another thread gets the gate without waiting.
bool FreeForOthers(TestWorkspace& workspace, bool operationGate) {
    bool taken = false;
    // The question needs a thread of its own because held locks are marked per thread, and asking
    // on the holding thread could raise an order error instead of giving an answer. The hold is a
    // temporary that is turned into a bool and dropped, so a gate that was free is free again
    // afterwards.
    std::thread([&] {
        taken = operationGate ? static_cast<bool>(workspace.TakeOperationGateFor(0s))
                              : static_cast<bool>(workspace.TakeScanGateFor(0s));
    }).join();
    return taken;
}

// A run holds both gates: an interactive caller that does not wait is turned away, one waiting with
// a time-out gives up when the test clock passes it, and one that waits gets the gate after release.
TEST_F(GatesTest, ARunHoldingBothGatesTurnsAwayCallersThatDoNotWait) {
    auto workspace = Open();
    auto run = workspace->TakeBothGates();
    ASSERT_TRUE(run.Operation && run.Scan);

    EXPECT_FALSE(FreeForOthers(*workspace, false)) << "an interactive scan is skipped";
    EXPECT_FALSE(FreeForOthers(*workspace, true)) << "a self-update start is refused";

    std::atomic<bool> timedOut{false};
    std::thread limited([&] { timedOut = !workspace->TakeScanGateFor(5s); });
    // The clock may advance only once the other thread has its time-out registered. If it advanced
    // earlier, the 5 seconds would start from the later time and never run out, and the join would
    // hang.
    ASSERT_TRUE(clock_.WaitForPending(1));
    clock_.Advance(5s);
    limited.join();
    EXPECT_TRUE(timedOut);

    std::atomic<bool> scanned{false};
    std::thread waiting([&] {
        auto gate = workspace->TakeScanGate();
        scanned = true;
    });
    // A real pause that gives the thread time to reach the gate. If it is too short the check
    // below proves less, but it doesn't fail wrongly.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(scanned) << "a waiting scan queues behind the run";
    // Release has to come before the join, since the waiting thread can't end until it gets the
    // gate.
    run.Release();
    waiting.join();
    EXPECT_TRUE(scanned);
    EXPECT_TRUE(FreeForOthers(*workspace, true) && FreeForOthers(*workspace, false)) << "released in full";
}

TEST_F(GatesTest, AWaitCancelledOnTheSecondGateGivesTheFirstBack) {
    auto workspace = Open();
    // This thread keeps the scan gate, so the other one gets the operation gate and then blocks on
    // the second step of TakeBothGates.
    auto scan = workspace->TakeScanGate();
    Runtime::CancellationTokenSource cancel;
    std::atomic<bool> canceled{false};
    std::thread run([&] {
        try {
            // On cancellation the variable is never initialised, so TakeBothGates itself has to
            // give back the operation gate it already took.
            auto gates = workspace->TakeBothGates(cancel.Token());
        } catch (const Lumapak::Core::OperationCanceledError&) {
            canceled = true;
        }
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(FreeForOthers(*workspace, true)) << "the run holds the operation gate while it waits";
    cancel.Cancel();
    run.join();
    EXPECT_TRUE(canceled);
    EXPECT_TRUE(FreeForOthers(*workspace, true)) << "the operation gate was given back";
}

// Each misuse is refused before anything is taken, so the test never hangs on it; the lock the
// thread already holds stays usable and is released normally.
TEST_F(GatesTest, LockOrderMisuseRaisesInsteadOfDeadlocking) {
    auto workspace = Open();
    struct Case {
        const char* name;
        // Each function first takes a lock it may take and then does the one thing that is
        // forbidden. The exception unwinds the function, and that releases the first lock.
        std::function<void(TestWorkspace&)> misuse;
    };
    const Case cases[] = {
        {"scan gate before operation gate",
         [](TestWorkspace& w) {
             auto scan = w.TakeScanGate();
             auto operation = w.TakeOperationGate();
         }},
        {"State monitor inside the list lock",
         [](TestWorkspace& w) {
             auto list = w.LockList();
             auto state = w.LockState();
         }},
        {"State monitor twice",
         [](TestWorkspace& w) {
             // History enters the State monitor by itself, so calling it inside LockState would be
             // a second entry by the same thread. Managers does the same with the list lock in the
             // next case.
             auto state = w.LockState();
             (void)w.History();
         }},
        {"list lock twice",
         [](TestWorkspace& w) {
             auto list = w.LockList();
             (void)w.Managers();
         }},
        {"a gate waited for under the State monitor",
         [](TestWorkspace& w) {
             auto state = w.LockState();
             // Even a time-out of zero is refused: the order is checked whether or not the call
             // could have blocked.
             auto scan = w.TakeScanGateFor(0s);
         }},
        {"Changed raised under the list lock",
         [](TestWorkspace& w) {
             // A subscriber may well read the workspace, and a call to Managers from there would
             // ask for the list lock again, so raising the event under the lock is refused
             // outright.
             auto list = w.LockList();
             w.RaiseChanged();
         }},
        {"UpdatesFound raised under the State monitor",
         [](TestWorkspace& w) {
             auto state = w.LockState();
             w.RaiseUpdatesFound(1);
         }},
    };
    // Counts across all the misuse cases and must stay 0, which shows that a refused RaiseChanged
    // reaches no subscriber.
    int raised = 0;
    auto subscription = workspace->Changed().Subscribe([&] { ++raised; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.misuse(*workspace), BugError);
        // Nothing stays marked or taken.
        EXPECT_FALSE(LockOrder::HoldsAnyLock());
        // Taking both gates succeeds only if the misuse left neither behind; the temporary gives
        // them back at the end of the statement.
        EXPECT_TRUE(workspace->TakeBothGates().Operation);
    }
    EXPECT_EQ(raised, 0);

    // The order itself is fine, and Changed with only the gates held reaches its subscribers.
    auto gates = workspace->TakeBothGates();
    {
        auto state = workspace->LockState();
        auto list = workspace->LockList();
    }
    workspace->RaiseChanged();
    // The count is read directly after the call, so the subscriber has to run before RaiseChanged
    // returns.
    EXPECT_EQ(raised, 1);
}

TEST(LockOrderTest, TheMessageNamesBothLocks) {
    // Hold sets a mark for a rank without a workspace or a real lock, so the rules can be tested
    // alone.
    LockOrder::Hold list(LockRank::ListLock);
    try {
        LockOrder::Enter(LockRank::ScanGate);
        FAIL();
    } catch (const BugError& error) {
        EXPECT_STREQ(error.what(),
                     "Workspace lock order violated: the scan gate is taken while this thread holds the list lock.");
    }
    // A refused Enter must leave no mark, otherwise the thread would count as holding a gate it
    // never got.
    EXPECT_FALSE(LockOrder::Holds(LockRank::ScanGate));
    // Marks are per thread: another thread may take any lock.
    std::thread([] { LockOrder::Hold state(LockRank::StateMonitor); }).join();
}

using SnapshotTest = WorkspaceFixture;

TEST_F(SnapshotTest, ANewWorkspaceIsEmptyButHoldsTheStoredHistory) {
    WorkspaceState stored;
    HistoryEntry entry;
    entry.Id = Lumapak::Core::Text::Guid::NewGuid();
    entry.PackageId = "contoso.app";
    entry.Operation = "Update";
    entry.Status = "Erfolgreich verifiziert";
    stored.AppendHistory(entry);
    // The file has to be in place before Open, because the history is read during construction.
    VkzTest::WriteFile(folder_ / std::string(StateStore::StateFileName), StateStore::SerializeState(stored));

    auto workspace = Open();
    EXPECT_TRUE(workspace->Managers().empty());
    EXPECT_TRUE(workspace->Installed()->empty());
    EXPECT_TRUE(workspace->Updates()->empty());
    EXPECT_TRUE(workspace->Queue().empty());
    EXPECT_FALSE(workspace->IsScanning() || workspace->IsFiltered() || workspace->SelfUpdatePending());
    ASSERT_EQ(workspace->History().size(), 1u);
    EXPECT_EQ(workspace->History().front(), entry);
    EXPECT_EQ(workspace->Store().StatePath(), folder_ / std::string(StateStore::StateFileName));
    // The clock's local time: 10:30 at +01:00.
    EXPECT_EQ(workspace->CreatedAt().ToIsoString(), "2026-12-27T10:30:00+01:00");
    // The text above proves the offset and this line the instant; the cast brings the clock's
    // start to the same tick unit.
    EXPECT_EQ(workspace->CreatedAt().Instant(), std::chrono::time_point_cast<Lumapak::Core::Text::Ticks>(Start()));
}

TEST_F(SnapshotTest, ArraysReadBeforeAReplacementKeepTheirRows) {
    auto workspace = Open();
    Packages packages;
    workspace->ReplaceInventory({packages.Row("a", "1.0", "1.0")}, {packages.Row("a", "1.0", "2.0")});
    // ReplaceInventory must put new arrays in place and leave the old ones alone, so that a reader
    // can keep walking the array it fetched without holding a lock.
    const auto installed = workspace->Installed();
    const auto updates = workspace->Updates();
    workspace->ReplaceInventory({packages.Row("b", "3.0", "3.0")}, {});

    ASSERT_EQ(installed->size(), 1u);
    EXPECT_EQ(installed->front().Package()->Id(), "a");
    EXPECT_EQ(updates->size(), 1u);
    ASSERT_EQ(workspace->Installed()->size(), 1u);
    EXPECT_EQ(workspace->Installed()->front().Package()->Id(), "b");
    EXPECT_TRUE(workspace->Updates()->empty());
    // Snapshots are copies: a later change does not reach one already taken.
    auto item = std::make_shared<QueueItem>(packages.Make("a", "1.0", "2.0"), "Windows", OperationType::Update);
    const auto queue = workspace->Queue();
    workspace->AddToQueue(item);
    EXPECT_TRUE(queue.empty());
    ASSERT_EQ(workspace->Queue().size(), 1u);
    // Shared pointers are compared here, so this is the very object that was added and not an
    // equal copy.
    EXPECT_EQ(workspace->Queue().front(), item) << "the items themselves are live";
}

TEST_F(SnapshotTest, TheHistoryIsACopyTakenUnderTheMonitor) {
    auto workspace = Open();
    const auto before = workspace->History();
    // The lock ends with this statement. Kept in a variable, it would make the call to History
    // below raise BugError for entering the monitor twice.
    workspace->State()->Lock()->AppendHistory(HistoryEntry{});
    EXPECT_TRUE(before.empty());
    EXPECT_EQ(workspace->History().size(), 1u);
}

using ConstructionTest = WorkspaceFixture;

// The constructor raises exactly what the store's load raises, and no workspace exists then.
TEST_F(ConstructionTest, AnUnreadableStateFileFailsTheConstructorWithTheStoresError) {
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"corrupt", "{\"SchemaVersion\": 1,"},
        {"another schema version", "{\"SchemaVersion\": 2}"},
        {"unknown member", "{\"SchemaVersion\": 1, \"Surprise\": true}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder_ / std::string(StateStore::StateFileName);
        VkzTest::WriteFile(path, c.text);
        std::string expected;
        // The expected message is taken from the store itself, so new wording there needs no
        // change here; what counts is that the constructor passes it on unaltered.
        try {
            (void)StateStore(folder_.Path()).Load();
            FAIL() << "the store accepted it";
        } catch (const InvalidDataError& error) {
            expected = error.what();
        }
        try {
            TestWorkspace workspace(folder_.Path());
            ADD_FAILURE() << "a workspace was created";
        } catch (const InvalidDataError& error) {
            // One side is a std::string, so the contents are compared and not the addresses of two
            // character arrays.
            EXPECT_EQ(error.what(), expected);
        }
        EXPECT_EQ(VkzTest::ReadFile(path), c.text) << "the file is never changed";
    }
}

TEST(InventoryRowTest, EqualityAndTheTwoKeys) {
    Packages packages;
    const auto row = packages.Row("contoso.app", "1.0", "2.0");
    // The three flags show what each comparison looks at. Environment label, ambiguity and offered
    // version affect equality alone. Another source also changes the policy key but not the source
    // choice key, so the choice of a source holds across sources. Letter case in the identifier
    // changes none of them.
    struct Case {
        const char* name;
        InventoryRow other;
        bool equal;
        bool samePolicyKey;
        bool sameSourceChoiceKey;
    };
    const Case cases[] = {
        {"another object of the same package", packages.Row("contoso.app", "1.0", "2.0"), true, true, true},
        {"the identifier in other case", packages.Row("Contoso.App", "1.0", "2.0"), true, true, true},
        {"another environment label", packages.Row("contoso.app", "1.0", "2.0", nullptr, false, "Python 1: C:\\py.exe"),
         false, true, true},
        {"ambiguous", packages.Row("contoso.app", "1.0", "2.0", nullptr, true), false, true, true},
        {"another offered version", packages.Row("contoso.app", "1.0", "2.1"), false, true, true},
        {"another source of the installation", packages.Row("contoso.app", "1.0", "2.0", packages.sourceB), false,
         false, true},
        {"another package", packages.Row("fabrikam.tool", "1.0", "2.0"), false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(row == c.other, c.equal);
        EXPECT_EQ(row.PolicyKey() == c.other.PolicyKey(), c.samePolicyKey);
        EXPECT_EQ(row.SourceChoiceKey() == c.other.SourceChoiceKey(), c.sameSourceChoiceKey);
    }
    EXPECT_EQ(row.PolicyKey(), row.Package()->Identity().StorageKey());
    for (const auto& key : {row.PolicyKey(), row.SourceChoiceKey()}) {
        // The length is 5 characters of prefix plus 64 upper-case hex digits. It is asserted first
        // because substr throws when the start lies beyond the end.
        ASSERT_EQ(key.size(), 69u);
        EXPECT_EQ(key.substr(0, 5), "vkz1-");
        EXPECT_EQ(key.find_first_not_of("0123456789ABCDEF", 5), std::string::npos);
    }
    // Both keys have the same form, so only their digits keep the two uses for one row apart.
    EXPECT_NE(row.PolicyKey(), row.SourceChoiceKey());
    // A row without a package is refused at construction, so no row exists whose keys could not be
    // formed.
    EXPECT_THROW(InventoryRow(nullptr, "Windows"), Lumapak::Core::ArgumentError);
}

TEST(WorkspaceRecordsTest, RecordsPrintTheirMembersAndCompareByValue) {
    Packages packages;
    // An absent error prints as nothing, which is why the expected text has two spaces after
    // "Error =".
    ManagerState state{packages.manager, "Windows", "Prüfung erfolgreich", std::nullopt};
    EXPECT_EQ(state.ToString(),
              "ManagerState { Manager = Fake, Environment = Windows, Status = Prüfung erfolgreich, Error =  }");
    auto failed = state;
    failed.Error = "kaputt";
    EXPECT_NE(state, failed);
    EXPECT_EQ(state, (ManagerState{packages.manager, "Windows", "Prüfung erfolgreich", std::nullopt}));
    // Managers are compared by pointer, so a second FakeManager with the same names makes the
    // records unequal.
    EXPECT_NE(state, (ManagerState{std::make_shared<FakeManager>("Fake", "fake"), "Windows", "Prüfung erfolgreich",
                                   std::nullopt}))
        << "another instance of the same manager";

    const auto row = packages.Row("a", "1.0", "2.0");
    // Calling rfind with position 0 tests for a prefix: it gives 0 if the text starts that way and
    // npos otherwise. The digits of the key are left open.
    EXPECT_EQ(row.ToString().rfind("InventoryRow { Package = a (a) 1.0 -> 2.0, Environment = Windows, Ambiguous = "
                                   "False, PolicyKey = vkz1-",
                                   0),
              0u);

    // Options compare by instance, not by content.
    auto options = std::make_shared<const Lumapak::PackageEngine::Packages::InstallOptions>();
    const Core::RetryPlan plan{row, OperationType::Update, options};
    // The row is built anew and still compares equal by value, while the options must be the same
    // object; the next check swaps in an equally empty one and expects a difference.
    EXPECT_EQ(plan, (Core::RetryPlan{packages.Row("a", "1.0", "2.0"), OperationType::Update, options}));
    EXPECT_NE(plan, (Core::RetryPlan{row, OperationType::Update,
                                     std::make_shared<const Lumapak::PackageEngine::Packages::InstallOptions>()}));
    EXPECT_EQ(plan.ToString().rfind("RetryPlan { Target = InventoryRow { Package = a (a) 1.0 -> 2.0", 0), 0u);
    EXPECT_NE(plan.ToString().find("Action = Update, Options = <InstallOptions"), std::string::npos);
}

} // namespace
