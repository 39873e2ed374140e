/*
 * Checks which update rows the workspace allows, and how policies and source choices are stored,
 * saved and announced. The first test stages a new workspace for each table entry and then asks
 * IsAllowed about one row. The others follow a policy from its first reading through a save and a
 * fresh load, and count the Changed notifications that changes and choices raise. Two locking
 * rules run through them: Changed is raised with no lock held, and a callback given to
 * ChangePolicy must not call back into the workspace.
 */
#include "Lumapak/Core/Errors.h"
#include "VKZ/UpdateManager/Core/LockOrder.h"
#include "WorkspaceTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace WorkspaceTest;
using Core::InventoryRow;
using Core::ManagerState;
using Core::PackagePolicy;
using Core::StateStore;

using PoliciesTest = WorkspaceFixture;

// The six rules of IsAllowed and the source choice, one case each way: the workspace is staged by
// `given`, then the case's row is asked about.
TEST_F(PoliciesTest, WhichUpdateRowsAreAllowed) {
    using Stage = std::function<void(TestWorkspace&, const Packages&)>;
    // `given` stages its policy or choice on a row of its own, app 1.4 to 2.0, while the later
    // fields describe the row asked about. The difference between the two is what cases such as
    // "tool" or version 2.1 test.
    struct Case {
        const char* name;
        Stage given;
        // id, installed version, offered version, from source B, ambiguous
        std::string id;
        std::string version;
        std::string newVersion;
        bool fromB;
        bool ambiguous;
        bool allowed;
    };
    // The stage runs long after `policy` has returned, so `change` is captured by value; a
    // reference to the parameter would dangle.
    const auto policy = [](std::function<void(PackagePolicy&)> change) -> Stage {
        return [change](TestWorkspace& w, const Packages& p) { w.ChangePolicy(p.Row("app", "1.4", "2.0"), change); };
    };
    const Stage nothing = [](TestWorkspace&, const Packages&) {};
    // Source A is chosen on an ambiguous row. An ambiguous row from A is then allowed and one from
    // B refused, while a row from B that is not ambiguous ignores the choice.
    const auto chooseA = [](TestWorkspace& w, const Packages& p) {
        w.ChooseSource(p.Row("app", "1.4", "2.0", p.sourceA, true));
    };
    // The status text reports a failed check in each of these cases, yet only a set error blocks
    // the row. With sameInstance false the error belongs to a separate manager object, which must
    // not affect rows of p.manager.
    const auto failedCheck = [](std::optional<std::string> error, bool sameInstance) -> Stage {
        return [=](TestWorkspace& w, const Packages& p) {
            const auto manager = sameInstance ? p.manager : std::make_shared<FakeManager>("Fake", "fake");
            w.SetManagers({ManagerState{manager, "Windows", "Prüfung fehlgeschlagen", error}});
        };
    };
    // With majors held, 1.4 to 2.0 goes from 1 to 2 and is refused, while 1.4 to 1.5 stays within
    // 1 and passes. Skipping 2.0 blocks that version alone, so 2.1 passes.
    const Case cases[] = {
        {"a plain update with the default policy", nothing, "app", "1.4", "2.0", false, false, true},
        {"ambiguous, no source chosen", nothing, "app", "1.4", "2.0", false, true, false},
        {"ambiguous, this source chosen", chooseA, "app", "1.4", "2.0", false, true, true},
        {"ambiguous, the other source chosen", chooseA, "app", "1.4", "2.0", true, true, false},
        {"a choice counts only for ambiguous rows", chooseA, "app", "1.4", "2.0", true, false, true},
        {"excluded", policy([](PackagePolicy& p) { p.Excluded = true; }), "app", "1.4", "2.0", false, false, false},
        {"the offered version skipped", policy([](PackagePolicy& p) { p.SkippedVersions.Add("2.0"); }), "app", "1.4",
         "2.0", false, false, false},
        {"a later version than the skipped one", policy([](PackagePolicy& p) { p.SkippedVersions.Add("2.0"); }), "app",
         "1.4", "2.1", false, false, true},
        {"a major update held", policy([](PackagePolicy& p) { p.HoldMajorVersions = true; }), "app", "1.4", "2.0",
         false, false, false},
        {"a minor update while majors are held", policy([](PackagePolicy& p) { p.HoldMajorVersions = true; }), "app",
         "1.4", "1.5", false, false, true},
        {"versions without digits are never major", policy([](PackagePolicy& p) { p.HoldMajorVersions = true; }), "app",
         "alpha", "beta", false, false, true},
        {"another installation's policy", policy([](PackagePolicy& p) { p.Excluded = true; }), "tool", "1.4", "2.0",
         false, false, true},
        {"its manager's last check failed", failedCheck("kaputt", true), "app", "1.4", "1.5", false, false, false},
        {"its manager's state without an error", failedCheck(std::nullopt, true), "app", "1.4", "1.5", false, false,
         true},
        {"another instance of the manager failed", failedCheck("kaputt", false), "app", "1.4", "1.5", false, false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Workspace and packages are built anew so that nothing staged in memory for one case
        // decides the next. The row must come from the same `packages` that `given` received,
        // because the failed-check rule depends on the manager object.
        TestWorkspace workspace(folder_.Path());
        Packages packages;
        c.given(workspace, packages);
        const auto row =
            packages.Row(c.id, c.version, c.newVersion, c.fromB ? packages.sourceB : packages.sourceA, c.ambiguous);
        EXPECT_EQ(workspace.IsAllowed(row), c.allowed);
        // Asking stores the row's policy when it had none.
        EXPECT_TRUE(workspace.State()->Lock()->Policies.Contains(row.PolicyKey()));
    }
}

TEST_F(PoliciesTest, ReadingAPolicyStoresTheDefaultWhichTheNextSaveWrites) {
    auto workspace = Open();
    Packages packages;
    const auto row = packages.Row("app", "1.0", "2.0");
    EXPECT_EQ(workspace->PolicyFor(row), PackagePolicy{});
    {
        // The block lets go of the state before the save below, which has to work on that same
        // state.
        const auto state = workspace->LockState();
        ASSERT_EQ(state->Policies.size(), 1u);
        EXPECT_NE(state->Policies.Find(row.PolicyKey()), nullptr);
    }
    // Get waits until the save is done, so the separate StateStore reads what reached the folder
    // and not what this workspace holds in memory.
    workspace->Store().SaveAsync(workspace->State()).Get();
    const auto saved = StateStore(folder_.Path()).Load();
    const auto* stored = saved.Policies.Find(row.PolicyKey());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(*stored, PackagePolicy{});
    // The copy handed out is not the stored policy.
    auto copy = workspace->PolicyFor(row);
    copy.Excluded = true;
    EXPECT_FALSE(workspace->PolicyFor(row).Excluded);
}

TEST_F(PoliciesTest, ChangesAndChoicesAreStoredAndAnnounced) {
    auto workspace = Open();
    Packages packages;
    int changed = 0;
    // The counts are compared right after the calls, so they also require the handler to run
    // before ChangePolicy and ChooseSource return.
    auto subscription = workspace->Changed().Subscribe([&] {
        EXPECT_FALSE(Core::LockOrder::HoldsAnyLock()) << "raised with no lock held";
        ++changed;
    });
    // The rows differ only in their source. That gives them separate policies but one common
    // source choice.
    const auto rowA = packages.Row("app", "1.0", "2.0", packages.sourceA, true);
    const auto rowB = packages.Row("app", "1.0", "2.0", packages.sourceB, true);

    workspace->ChangePolicy(rowA, [](PackagePolicy& p) { p.AutomaticUpdates = true; });
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(workspace->PolicyFor(rowA).AutomaticUpdates);
    EXPECT_FALSE(workspace->PolicyFor(rowB).AutomaticUpdates) << "each source is its own installation";

    // Two choices raise the count from 1 to 3, and the second replaces the first, so the single
    // entry left names source A.
    workspace->ChooseSource(rowB);
    workspace->ChooseSource(rowA);
    EXPECT_EQ(changed, 3);
    {
        const auto state = workspace->LockState();
        ASSERT_EQ(state->PreferredSources.size(), 1u) << "one entry per installation, replaced";
        const std::string* chosen = state->PreferredSources.Find(rowA.SourceChoiceKey());
        ASSERT_NE(chosen, nullptr);
        EXPECT_EQ(*chosen, rowA.Package()->Identity().Source());
    }

    // A failing change leaves the monitor free and announces nothing.
    EXPECT_THROW(workspace->ChangePolicy(rowA, [](PackagePolicy&) { throw Lumapak::Core::InvalidDataError("nein"); }),
                 Lumapak::Core::InvalidDataError);
    // The count is still 3, and the PolicyFor call that follows could not succeed if the throwing
    // change had kept the lock.
    EXPECT_EQ(changed, 3);
    EXPECT_TRUE(workspace->PolicyFor(rowA).AutomaticUpdates);
    // A change that calls back into the workspace is refused instead of deadlocking on the monitor.
    EXPECT_THROW(workspace->ChangePolicy(rowA, [&](PackagePolicy&) { (void)workspace->IsAllowed(rowA); }),
                 Lumapak::Core::BugError);
}

} // namespace
