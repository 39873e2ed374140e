// Retries from the history: the recorded target resolved to exactly one current row, and the plan's
// options rebuilt from the record with the recorded version checked as still offered.

#include "Lumapak/Core/Errors.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageDetailsHelper.h"
#include "ManagerSetSupport.h"
#include "WorkspaceTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace WorkspaceTest {
namespace {

using Core::HistoryEntry;
using Core::InventoryRow;
using Lumapak::Core::InvalidDataError;
using Lumapak::PackageEngine::Packages::InstallOptions;
using OperationType = Core::VkzWorkspace::OperationType;

// Stands in for the manager's version listing, which the plan consults before it accepts a
// recorded version.
class ListedVersions : public Lumapak::PackageEngine::Interfaces::IPackageDetailsHelper {
public:
    void GetDetails(Lumapak::PackageEngine::Packages::PackageDetails&) override {}
    // A recorded 2.5 is in this list and can be planned although 3.0 is newer; a recorded 2.9 is
    // not and gets refused.
    std::vector<std::string> GetVersions(const PackagePtr&) override { return {"3.0", "2.5"}; }
};

// Gives each test a workspace whose manager passed its last check and can update to exact
// versions, so that a refusal stems from the record or the rows a test sets up. EntryOf derives a
// matching history record from a row, and tests then alter one side of the pair.
class RetriesTest : public WorkspaceFixture {
protected:
    RetriesTest() : workspace_(Open()) {
        // The state carries no error on purpose: a failed check makes update rows not allowed, and
        // a row that is not allowed is reported as Missing.
        workspace_->SetManagers({{packages_.manager, "Windows", "Prüfung erfolgreich", std::nullopt}});
        auto& caps = packages_.manager->MutableCapabilities();
        caps.SupportsCustomVersions = true;
        packages_.manager->SetCanUpdateToExactVersion(true);
        packages_.manager->SetDetailsHelper(std::make_shared<ListedVersions>());
    }

    // The entry a run of `row` would have recorded.
    static HistoryEntry EntryOf(const InventoryRow& row, std::string operation, std::string version = "") {
        HistoryEntry entry;
        const auto& package = row.Package();
        entry.PackageId = package->Id();
        entry.ManagerId = package->Manager()->Id();
        entry.Operation = std::move(operation);
        entry.InstalledVersion = package->Version();
        // Source and context are copied from the row itself, so the record matches that row until
        // a test changes something.
        entry.Target =
            Core::HistoryTarget{package->Identity().Source(), package->Identity().Context(), std::move(version), ""};
        return entry;
    }
    // Returns the message of an InvalidDataError, or an empty string when the call succeeds, so
    // one comparison covers both results. Any other exception passes through and fails the test.
    template <class F> static std::string RefusalOf(F&& call) {
        try {
            call();
        } catch (const InvalidDataError& error) {
            return error.what();
        }
        return "";
    }

    // Declared before the workspace so that it is built first and destroyed last.
    Packages packages_;
    std::unique_ptr<TestWorkspace> workspace_;
};

// One message covers absent, blocked and ambiguous targets, so a test expecting it cannot tell
// them apart and should stage just one of these causes at a time.
constexpr auto Missing = "Das ursprüngliche Ziel fehlt, ist gesperrt oder nicht mehr eindeutig. Es wird kein anderer "
                         "Kontext verwendet.";

TEST_F(RetriesTest, ResolutionRefusesAnythingButTheOneRecordedTarget) {
    const auto installed = packages_.Row("app", "1.0", "");
    const auto update = packages_.Row("app", "1.0", "2.0");
    auto noTarget = EntryOf(update, "Update");
    noTarget.Target.reset();

    struct Case {
        const char* name;
        HistoryEntry entry;
        Core::InventoryRows installed, updates;
        std::string expected;
    };
    // An empty expected text means that the target resolves. The action is accepted by exact name
    // or by number, so "Update" and "1" both work while "install" does not. An uninstall is
    // matched against the installed rows including their version: a record of 1.0 finds no match
    // once 1.1 is installed.
    const std::vector<Case> cases{
        {"no target",
         noTarget,
         {installed},
         {update},
         "Dieser ältere Verlaufseintrag enthält keinen eindeutigen Zielkontext."},
        {"lower-case action", EntryOf(update, "install"), {installed}, {update}, "Unbekannte Verlaufsaktion."},
        {"action None", EntryOf(update, "None"), {installed}, {update}, "Unbekannte Verlaufsaktion."},
        {"action number 3", EntryOf(update, "3"), {installed}, {update}, "Unbekannte Verlaufsaktion."},
        {"update no longer offered", EntryOf(update, "Update"), {installed}, {}, Missing},
        {"update listed twice", EntryOf(update, "Update"), {installed}, {update, update}, Missing},
        {"update from another source",
         EntryOf(update, "Update"),
         {installed},
         {packages_.Row("app", "1.0", "2.0", packages_.sourceB)},
         Missing},
        {"uninstall after the version changed",
         EntryOf(installed, "Uninstall"),
         {packages_.Row("app", "1.1", "")},
         {},
         Missing},
        {"update by number", EntryOf(update, "1"), {installed}, {update}, ""},
        {"uninstall", EntryOf(installed, "Uninstall"), {installed}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both lists are replaced for each case, so a row left from the case before cannot satisfy
        // this one.
        workspace_->ReplaceInventory(c.installed, c.updates);
        EXPECT_EQ(RefusalOf([&] { (void)workspace_->ResolveRetryAsync(c.entry).Get(); }), c.expected);
    }

    // With this inventory the same update resolved in the table, which leaves the exclusion as the
    // only cause of the refusal. It comes after the loop because the policy stays in the workspace
    // and would block the table's update rows too.
    workspace_->ReplaceInventory({installed}, {update});
    workspace_->ChangePolicy(update, [](Core::PackagePolicy& policy) { policy.Excluded = true; });
    EXPECT_EQ(RefusalOf([&] { (void)workspace_->ResolveRetryAsync(EntryOf(update, "Update")).Get(); }), Missing)
        << "a row no longer allowed";
}

// The plan carries the recorded scope, architecture and version over (nothing of the saved
// options) once the version is still offered.
TEST_F(RetriesTest, APlanCarriesTheRecordedOptionsWhileTheVersionIsOffered) {
    // The row offers 3.0 while the record below asks for 2.5, so the plan shows which of the two
    // wins.
    const auto update = packages_.Row("app", "1.0", "3.0");
    workspace_->ReplaceInventory({packages_.Row("app", "1.0", "")}, {update});

    const auto plan = workspace_->PlanRetryAsync(EntryOf(update, "Update", "2.5")).Get();
    EXPECT_EQ(plan.Target, update);
    EXPECT_EQ(plan.Action, OperationType::Update);
    ASSERT_NE(plan.Options, nullptr);
    EXPECT_EQ(plan.Options->Version(), "2.5");
    EXPECT_TRUE(plan.Options->VersionIsExplicit);
    // A context without a scope counts as empty text here, and the options must then give the
    // same.
    EXPECT_EQ(plan.Options->Get(InstallOptions::Text::InstallationScope),
              update.Package()->Identity().Context().Scope().value_or(""));

    // 2.9 lies between the listed 2.5 and 3.0, so the check must look for an exact entry and not
    // for a range.
    EXPECT_EQ(RefusalOf([&] { (void)workspace_->PlanRetryAsync(EntryOf(update, "Update", "2.9")).Get(); }),
              "Die ursprünglich gewählte Zielversion ist nicht mehr verfügbar.");
}

// RetryOptions compares the identifier case-sensitively, so a hit differing only in letter case is
// not retried in the recorded target's place.
TEST_F(RetriesTest, RetryOptionsRefuseAnotherTarget) {
    const auto row = packages_.Row("app", "1.0", "");
    EXPECT_EQ(RefusalOf([&] {
                  (void)workspace_->RetryOptions(EntryOf(packages_.Row("App", "1.0", ""), "Install"), row,
                                                 OperationType::Install);
              }),
              "Das Wiederholungsziel stimmt nicht mit dem Verlauf überein.");
    auto noTarget = EntryOf(row, "Install");
    noTarget.Target.reset();
    EXPECT_EQ(RefusalOf([&] { (void)workspace_->RetryOptions(noTarget, row, OperationType::Install); }),
              "Der ursprüngliche Zielkontext fehlt.");
    // The unaltered record is accepted, which ties the two refusals above to the changed
    // identifier and the removed target.
    EXPECT_EQ(RefusalOf([&] { (void)workspace_->RetryOptions(EntryOf(row, "Install"), row, OperationType::Install); }),
              "");
}

// An install retry resolves through the manager's search for the recorded identifier, not through
// the installed list: of the hits only the recorded source's one stays.
TEST_F(RetriesTest, AnInstallResolvesThroughTheSearch) {
    // A scripted manager lets the test decide what a search returns; the two sources are created
    // for it so that the hits belong to this manager.
    const auto manager = std::make_shared<ScriptedManager>("Fake", "fake");
    const auto sourceA = std::make_shared<FakeSource>(*manager, "a", "https://a.example/feed");
    const auto sourceB = std::make_shared<FakeSource>(*manager, "b", "https://b.example/feed");
    const auto hit = [&](const std::string& id, const std::shared_ptr<FakeSource>& source) -> PackagePtr {
        return std::make_shared<Lumapak::PackageEngine::Packages::Package>(id, id, "2.0", "2.0", source, manager);
    };
    std::vector<std::string> queries;
    manager->OnSearch = [&](std::string_view query) {
        queries.emplace_back(query);
        // Only the second hit agrees in both identifier and source: the first differs in letter
        // case and source, the third in its identifier.
        return PackageList{hit("App", sourceB), hit("app", sourceA), hit("app-extra", sourceA)};
    };
    workspace_->SetManagers({{manager, "Windows", "Prüfung erfolgreich", std::nullopt}});
    const InventoryRow recorded(hit("app", sourceA), "Windows");
    // With both lists empty, the row can come from nowhere but the search.
    workspace_->ReplaceInventory({}, {});

    const auto row = workspace_->ResolveRetryAsync(EntryOf(recorded, "Install")).Get();
    EXPECT_EQ(queries, std::vector<std::string>{"app"});
    EXPECT_EQ(row.Package()->Identity().Source(), "https://a.example/feed") << "the recorded source's hit";
    EXPECT_EQ(row.PolicyKey(), recorded.PolicyKey());

    // Now the search offers only source B while the recorded row is listed as installed. Missing
    // shows that neither is taken instead of the recorded target.
    manager->OnSearch = [&](std::string_view) { return PackageList{hit("app", sourceB)}; };
    workspace_->ReplaceInventory({recorded}, {});
    EXPECT_EQ(RefusalOf([&] { (void)workspace_->ResolveRetryAsync(EntryOf(recorded, "Install")).Get(); }), Missing)
        << "an installed row does not stand in for a search hit";
    // The callback refers to locals of this test, while the workspace, which outlives them, still
    // knows the manager; clearing it keeps a later search from reaching dead objects.
    manager->OnSearch = nullptr;
}

} // namespace
} // namespace WorkspaceTest
