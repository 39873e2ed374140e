/*
 * Runs whole workspace scans over managers whose listings the tests control, and checks the rows,
 * manager states, events and saved check time each scan leaves. Scripted supplies a manager with
 * two sources and the packages for its lists; a test fills those lists, opens a workspace on the
 * manager, calls ScanAsync and compares the result as text through Describe. The manager's
 * OnInstalled and OnUpdates hooks fire during a listing, which lets a test count, fail, block or
 * cancel a scan at that exact point. ScanAsync's second argument chooses between skipping and
 * waiting when the gate is taken, and its optional third limits the scan to one manager.
 */
#include "FakeTool.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/SecretRedaction.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/PackageLoader/InstalledPackagesLoader.h"
#include "ManagerSetSupport.h"
#include "ReferenceManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

namespace {

using namespace WorkspaceTest;
using namespace std::chrono_literals;
using Core::InventoryRow;
using Core::PackagePolicy;
using Core::VkzWorkspace;
using Lumapak::Core::OperationCanceledError;
using Lumapak::PackageEngine::Packages::OverridenInstallationOptions;
using Lumapak::PackageEngine::Packages::Package;

using ScanTest = ManagerSetFixture;

// A scripted manager with two sources, and packages of it.
struct Scripted {
    // Must stay declared before the sources: members are initialised in declaration order, and
    // both sources are built from *manager.
    std::shared_ptr<ScriptedManager> manager;
    std::shared_ptr<FakeSource> a;
    std::shared_ptr<FakeSource> b;

    // The id doubles as the manager's name and ends both source addresses, so Scripted("one") and
    // Scripted("two") share no source address within one test.
    explicit Scripted(const std::string& id = "fake")
        : manager(std::make_shared<ScriptedManager>(id, id)),
          a(std::make_shared<FakeSource>(*manager, "a", "https://a.example/" + id)),
          b(std::make_shared<FakeSource>(*manager, "b", "https://b.example/" + id)) {}
    // The manager's lists hold packages that hold the manager: break the cycle.
    ~Scripted() {
        // Runs while the members are still alive. The tests declare their Scripted before the
        // workspace, so the workspace is destroyed first and does not see the lists emptied under
        // it.
        manager->SetInstalled({});
        manager->SetUpdates({});
    }
    // A copy would share the manager, and its destructor would empty lists the original is still
    // using.
    Scripted(const Scripted&) = delete;
    Scripted& operator=(const Scripted&) = delete;

    // Any source letter but 'b' gives source a. Offers are made with an empty version, because the
    // row takes the installed version from the package it pairs with: an installed 1.0 and an
    // offer of 2.0 become "1.0>2.0".
    PackagePtr Make(const std::string& id, const std::string& version, const std::string& newVersion, char source = 'a',
                    std::optional<std::string> scope = std::nullopt) const {
        return std::make_shared<Package>(id, id, version, newVersion, source == 'b' ? b : a, manager,
                                         OverridenInstallationOptions(std::move(scope)));
    }
    // Builds a row by hand, without a scan, to name the target of a policy or a source choice. The
    // environment is fixed to "Windows", the label under which the filter cases put their manager
    // in the table.
    InventoryRow Row(const std::string& id, const std::string& version, const std::string& newVersion,
                     char source = 'a', bool ambiguous = false) const {
        return InventoryRow(Make(id, version, newVersion, source), "Windows", ambiguous);
    }
};

// "id version>new from source [ambiguous] [scope=...] @ label" of every row.
std::vector<std::string> Describe(const VkzWorkspace::InventoryList& rows) {
    // Rows keep their order, so comparing the result with a list of texts also checks the
    // sequence. Parts without a value are left out: an installed package reads "app 1.0 from a @
    // Windows", an update with a scope "app 1.0>2.0 from a scope=user @ Windows".
    std::vector<std::string> texts;
    for (const auto& row : *rows) {
        const auto& p = *row.Package();
        auto text = p.Id() + " " + p.Version() + (p.NewVersion().empty() ? "" : ">" + p.NewVersion()) + " from " +
                    p.Source()->Name();
        text += row.Ambiguous() ? " ambiguous" : "";
        text += p.Overrides().Scope ? " scope=" + *p.Overrides().Scope : "";
        texts.push_back(text + " @ " + row.Environment());
    }
    return texts;
}

// The update filter and the allowed count, one case per rule: the manager's installed listing and
// offered updates (and whether its sources separate packages), what the workspace's policies say,
// the update rows the scan publishes and the count UpdatesFound gives.
TEST_F(ScanTest, TheUpdateFilterPairsNewerOffersWithInstalledPackages) {
    // One package of a listing. Installed entries leave newVersion empty, offers leave version
    // empty.
    struct Spec {
        std::string id;
        std::string version;
        std::string newVersion;
        char source = 'a';
        std::optional<std::string> scope = std::nullopt;
    };
    using Stage = std::function<void(TestWorkspace&, const Scripted&)>;
    // One row of the table. The rows are expected in exactly this order, and allowed may be
    // smaller than their number, because a row the policies block is still listed.
    struct Case {
        const char* name;
        std::vector<Spec> installed;
        std::vector<Spec> offered;
        std::vector<std::string> rows;
        int allowed;
        // Runs on the initialised workspace before the scan. Left null, the workspace keeps its
        // default policies.
        Stage given = nullptr;
        bool sourcesSeparate = true;
    };
    // Returns a stage to be run later, when the helper's parameters are gone, so id and change are
    // captured by value.
    const auto policy = [](std::string id, std::function<void(PackagePolicy&)> change) -> Stage {
        return [=](TestWorkspace& w, const Scripted& s) { w.ChangePolicy(s.Row(id, "1.0", "2.0"), change); };
    };
    // In the grouping case the offers come as lib 2.0, app 2.0, LIB 3.0. LIB joins the lib group,
    // whose first member came first, so both lib rows precede app, and each shows the installed id
    // "lib". In the two-source cases each offer pairs with the installation from its own source;
    // both rows are ambiguous and count 0, until choosing source a lets exactly one of them count.
    const Case cases[] = {
        {"a newer offer pairs with the installed package",
         {{"app", "1.0", ""}},
         {{"app", "", "2.0"}},
         {"app 1.0>2.0 from a @ Windows"},
         1},
        {"an equal or older offer gives no row",
         {{"app", "2.0", ""}, {"lib", "2.0", ""}},
         {{"app", "", "2.0"}, {"lib", "", "1.5"}},
         {},
         0},
        {"versions the manager cannot order give no row", {{"app", "1.0b2", ""}}, {{"app", "", "2.0"}}, {}, 0},
        {"identifiers match ignoring case; the row keeps the installed id",
         {{"App.Tool", "1.0", ""}},
         {{"app.tool", "", "2.0"}},
         {"App.Tool 1.0>2.0 from a @ Windows"},
         1},
        {"an offer with nothing installed gives no row", {{"app", "1.0", ""}}, {{"other", "", "2.0"}}, {}, 0},
        {"one offer matching two scopes gives a row for each",
         {{"app", "1.0", "", 'a', "machine"}, {"app", "1.0", "", 'a', "user"}},
         {{"app", "", "2.0"}},
         {"app 1.0>2.0 from a scope=machine @ Windows", "app 1.0>2.0 from a scope=user @ Windows"},
         2},
        {"groups keep the order of their first member",
         {{"app", "1.0", ""}, {"lib", "1.0", ""}},
         {{"lib", "", "2.0"}, {"app", "", "2.0"}, {"LIB", "", "3.0"}},
         {"lib 1.0>2.0 from a @ Windows", "lib 1.0>3.0 from a @ Windows", "app 1.0>2.0 from a @ Windows"},
         3},
        {"a repeated offer is listed once",
         {{"app", "1.0", ""}},
         {{"app", "", "2.0"}, {"app", "", "2.0"}},
         {"app 1.0>2.0 from a @ Windows"},
         1},
        {"two sources make the group's rows ambiguous, and none is allowed without a choice",
         {{"app", "1.0", "", 'a'}, {"app", "1.0", "", 'b'}},
         {{"app", "", "2.0", 'a'}, {"app", "", "2.1", 'b'}},
         {"app 1.0>2.0 from a ambiguous @ Windows", "app 1.0>2.1 from b ambiguous @ Windows"},
         0},
        {"the chosen source's ambiguous row is allowed",
         {{"app", "1.0", "", 'a'}, {"app", "1.0", "", 'b'}},
         {{"app", "", "2.0", 'a'}, {"app", "", "2.1", 'b'}},
         {"app 1.0>2.0 from a ambiguous @ Windows", "app 1.0>2.1 from b ambiguous @ Windows"},
         1,
         [](TestWorkspace& w, const Scripted& s) { w.ChooseSource(s.Row("app", "1.0", "2.0", 'a', true)); }},
        {"where sources separate packages, an offer pairs only with its own source",
         {{"app", "1.0", "", 'a'}},
         {{"app", "", "2.0", 'b'}},
         {},
         0},
        {"where they do not, an offer pairs with the package from any source",
         {{"app", "1.0", "", 'a'}},
         {{"app", "", "2.0", 'b'}},
         {"app 1.0>2.0 from b @ Windows"},
         1,
         nullptr,
         false},
        {"an excluded installation is listed but not allowed",
         {{"app", "1.0", ""}},
         {{"app", "", "2.0"}},
         {"app 1.0>2.0 from a @ Windows"},
         0,
         policy("app", [](PackagePolicy& p) { p.Excluded = true; })},
        {"a skipped version is not allowed, another installation's same version is",
         {{"app", "1.0", ""}, {"lib", "1.0", ""}},
         {{"app", "", "2.0"}, {"lib", "", "2.0"}},
         {"app 1.0>2.0 from a @ Windows", "lib 1.0>2.0 from a @ Windows"},
         1,
         policy("app", [](PackagePolicy& p) { p.SkippedVersions.Add("2.0"); })},
        {"a held major update is not allowed, a minor one is",
         {{"app", "1.4", ""}, {"lib", "1.4", ""}},
         {{"app", "", "2.0"}, {"lib", "", "1.5"}},
         {"app 1.4>2.0 from a @ Windows", "lib 1.4>1.5 from a @ Windows"},
         1,
         [](TestWorkspace& w, const Scripted& s) {
             // Both packages get the same hold, so the difference comes from the versions alone:
             // 1.4 to 2.0 changes the major number and is blocked, 1.4 to 1.5 does not and makes
             // the count 1.
             for (const auto* id : {"app", "lib"}) {
                 w.ChangePolicy(s.Row(id, "1.4", "2.0"), [](PackagePolicy& p) { p.HoldMajorVersions = true; });
             }
         }},
        {"an update the engine's own list pauses is still listed and allowed: the workspace's rules decide",
         {{"app", "1.0", ""}},
         {{"app", "", "2.0"}},
         {"app 1.0>2.0 from a @ Windows"},
         1,
         [](TestWorkspace&, const Scripted& s) {
             using Settings = Lumapak::Core::SettingsEngine::Settings;
             // Written to the engine's settings through a static call, not to the workspace's
             // folder. The case stands last in the table, so no other case of this loop runs after
             // the entry is set.
             Settings::SetDictionaryItem(Settings::K::IgnoredPackageUpdates, s.Make("app", "1.0", "2.0")->StorageKey(),
                                         "<2099-01-01");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder and a new Scripted for each case, so policies and source choices saved by
        // one case cannot reach the next.
        VkzTest::TempDir folder;
        Scripted s;
        s.manager->MutableCapabilities().DistinguishesPackagesBySource = c.sourcesSeparate;
        PackageList installed;
        for (const auto& spec : c.installed) {
            installed.push_back(s.Make(spec.id, spec.version, spec.newVersion, spec.source, spec.scope));
        }
        PackageList offered;
        for (const auto& spec : c.offered) {
            offered.push_back(s.Make(spec.id, spec.version, spec.newVersion, spec.source, spec.scope));
        }
        s.manager->SetInstalled(installed);
        s.manager->SetUpdates(offered);
        UseTable({FixedRow("Windows", s.manager)});
        TestWorkspace workspace(folder.Path());
        workspace.InitializeAsync().Get();
        if (c.given) {
            c.given(workspace, s);
        }
        // Collects every value UpdatesFound gives. Comparing with a one-element list therefore
        // also checks that the scan raises it exactly once, even when the count is 0.
        std::vector<std::int32_t> counts;
        auto subscription = workspace.UpdatesFound().Subscribe([&](std::int32_t n) { counts.push_back(n); });

        workspace.ScanAsync({}, false).Get();

        EXPECT_EQ(Describe(workspace.Updates()), c.rows);
        EXPECT_EQ(counts, std::vector<std::int32_t>{c.allowed});
        // The filter must not touch the installed rows: the same id in two scopes or from two
        // sources stays two installations.
        EXPECT_EQ(workspace.Installed()->size(), c.installed.size());
        EXPECT_EQ(workspace.Managers().at(0).Status, "Prüfung erfolgreich");
    }
}

// The check time is set and saved only by a full scan of a workspace initialised without a filter.
TEST_F(ScanTest, OnlyAFullScanOfAnUnfilteredWorkspaceSetsTheCheckTime) {
    // The filters given to InitializeAsync and to ScanAsync; nullopt means no filter, and "fake"
    // is the id Scripted uses by default.
    struct Case {
        std::optional<std::string> initialised;
        std::optional<std::string> scanned;
        bool setsCheckTime;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, true}, {std::nullopt, "fake", false}, {"fake", std::nullopt, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.initialised.value_or("-") + " / " + c.scanned.value_or("-"));
        VkzTest::TempDir folder;
        Scripted s;
        UseTable({FixedRow("Windows", s.manager)});
        {
            // The block destroys this workspace before the folder is opened again, so the time
            // read below can only be what was saved.
            TestWorkspace workspace(folder.Path());
            workspace.InitializeAsync(c.initialised).Get();
            workspace.ScanAsync({}, false, c.scanned).Get();
        }
        // Read without InitializeAsync or a scan, either of which could blur where the time came
        // from.
        TestWorkspace reopened(folder.Path());
        const auto saved = reopened.LockState()->LastCheck;
        if (c.setsCheckTime) {
            // The exact comparison relies on LocalNow giving the same value here as during the
            // scan.
            EXPECT_EQ(saved, TestWorkspace::LocalNow());
        } else {
            EXPECT_EQ(saved, std::nullopt);
        }
    }
}

// A scan of one manager replaces only that manager's rows and state.
TEST_F(ScanTest, AFilteredScanKeepsTheOtherManagersRowsAndStates) {
    Scripted one("one");
    Scripted two("two");
    one.manager->SetInstalled({one.Make("x", "1.0", "")});
    one.manager->SetUpdates({one.Make("x", "", "2.0")});
    two.manager->SetInstalled({two.Make("y", "1.0", "")});
    two.manager->SetUpdates({two.Make("y", "", "2.0")});
    auto workspace = OpenWith({one.manager, two.manager});
    workspace->ScanAsync({}, false).Get();

    // The first manager now reports its package as updated and offers nothing, so its old row "x
    // 1.0>2.0" has to go while the second manager's update row stays.
    one.manager->SetInstalled({one.Make("x", "2.0", "")});
    one.manager->SetUpdates({});
    // Turns an unwanted listing into a visible failure: if the filtered scan asked this manager,
    // its state below would no longer be "Prüfung erfolgreich".
    two.manager->OnInstalled = [] { throw Lumapak::Core::IoError("must not be listed"); };
    workspace->ScanAsync({}, false, "one").Get();

    EXPECT_EQ(Describe(workspace->Installed()),
              (std::vector<std::string>{"x 2.0 from a @ Windows", "y 1.0 from a @ Windows"}));
    EXPECT_EQ(Describe(workspace->Updates()), (std::vector<std::string>{"y 1.0>2.0 from a @ Windows"}));
    EXPECT_EQ(workspace->Managers().at(1).Status, "Prüfung erfolgreich");
}

// A manager that fails shows the redacted reason, keeps its installed rows of the last scan (with the
// fresh ones when only the update listing failed) and offers no update; the next manager is still
// scanned.
TEST_F(ScanTest, AFailingManagerShowsWhyAndKeepsItsInstalledRows) {
    // Registered before any listing fails. The exception thrown below carries this text, and the
    // expected error shows the placeholder in its place.
    Lumapak::Core::Logging::SecretRedaction::Register("T0ken-42");
    // Each of the two listings can fail in two ways: by throwing, where the state shows the
    // redacted exception text, or by returning a list marked incomplete, where it shows a fixed
    // message.
    enum class Failure { InstalledRaises, InstalledIncomplete, UpdatesRaise, UpdatesIncomplete };
    struct Case {
        Failure failure;
        std::string error;
        std::vector<std::string> installed;
    };
    // Expected when the installed listing fails. In the incomplete case the manager does return
    // "new", yet it is missing here: rows of a partial listing are dropped in favour of those of
    // the last scan.
    const std::vector<std::string> previous = {"app 1.0 from a @ Windows", "z 1.0 from a @ Windows"};
    // Expected when only the update listing fails. The fresh listing gives app and new, the last
    // scan had app and z, and the result is their union with app once. So z stays although the
    // fresh listing no longer has it.
    const std::vector<std::string> freshAndPrevious = {"app 1.0 from a @ Windows", "new 1.0 from a @ Windows",
                                                       "z 1.0 from a @ Windows"};
    const Case cases[] = {
        {Failure::InstalledRaises, "listing with <vertraulich> failed", previous},
        {Failure::InstalledIncomplete, "Das Inventar konnte nicht vollständig gelesen werden.", previous},
        {Failure::UpdatesRaise, "listing with <vertraulich> failed", freshAndPrevious},
        {Failure::UpdatesIncomplete, "Die Updatequelle konnte nicht vollständig geprüft werden.", freshAndPrevious},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        VkzTest::TempDir folder;
        // The failing manager comes first in the table, so a good state for the other one shows
        // that the scan went on after the failure.
        Scripted failing("failing");
        Scripted other("other");
        failing.manager->SetInstalled({failing.Make("app", "1.0", ""), failing.Make("z", "1.0", "")});
        failing.manager->SetUpdates({failing.Make("app", "", "2.0")});
        other.manager->SetInstalled({other.Make("o", "1.0", "")});
        UseTable({FixedRow("Windows", failing.manager), FixedRow("Global", other.manager)});
        TestWorkspace workspace(folder.Path());
        workspace.InitializeAsync().Get();
        // A successful scan first: it supplies the rows to be kept and an update, app 1.0 to 2.0,
        // that must be gone after the failure.
        workspace.ScanAsync({}, false).Get();

        failing.manager->SetInstalled({failing.Make("app", "1.0", ""), failing.Make("new", "1.0", "")});
        const auto raise = [] { throw Lumapak::Core::IoError("listing with T0ken-42 failed"); };
        // Set after the first scan, so only the second one fails.
        switch (c.failure) {
        case Failure::InstalledRaises: failing.manager->OnInstalled = raise; break;
        case Failure::InstalledIncomplete: failing.manager->SetLastInstalledListingFailed(true); break;
        case Failure::UpdatesRaise: failing.manager->OnUpdates = raise; break;
        case Failure::UpdatesIncomplete: failing.manager->SetLastUpdatesListingFailed(true); break;
        }
        workspace.ScanAsync({}, false).Get();

        const auto states = workspace.Managers();
        EXPECT_EQ(states.at(0).Status, "Prüfung fehlgeschlagen");
        EXPECT_EQ(states.at(0).Error, c.error);
        EXPECT_EQ(states.at(1).Status, "Prüfung erfolgreich");
        auto expected = c.installed;
        // The healthy manager's row follows all rows of the failing one, in table order and not by
        // id: o comes after z.
        expected.push_back("o 1.0 from a @ Global");
        EXPECT_EQ(Describe(workspace.Installed()), expected);
        EXPECT_TRUE(workspace.Updates()->empty());
    }
}

// A manager that is no longer ready contributes nothing to the next full scan and keeps the state of
// its last check.
TEST_F(ScanTest, AManagerNoLongerReadyLosesItsRows) {
    Scripted s;
    s.manager->SetInstalled({s.Make("app", "1.0", "")});
    s.manager->SetUpdates({s.Make("app", "", "2.0")});
    auto workspace = OpenWith({s.manager});
    workspace->ScanAsync({}, false).Get();
    // Shows that there were rows to lose; without it the empty lists below would prove nothing.
    ASSERT_EQ(workspace->Updates()->size(), 1u);

    // Not being ready is treated differently from failing: the installed rows are dropped instead
    // of kept, and the status is not turned into a failure.
    s.manager->SetReady(false);
    workspace->ScanAsync({}, false).Get();
    EXPECT_TRUE(workspace->Installed()->empty());
    EXPECT_TRUE(workspace->Updates()->empty());
    EXPECT_EQ(workspace->Managers().at(0).Status, "Prüfung erfolgreich");
}

// Rows reported twice appear once, in the workspace and in the engine's installed loader, which a
// later scan empties before it refills it; the real listing path runs through the reference manager.
TEST_F(ScanTest, TheInstalledLoaderHoldsThePublishedRowsOnly) {
    // Declared before the PATH change, so its folder still exists for as long as PATH names it.
    // The change itself precedes OpenWith, so the search path already leads to the tool when the
    // workspace opens.
    EngineTest::FakeTool tool;
    tool.Answer("--version", "1.0\n");
    // The repeated app line makes three listed rows out of two installations, hence the count of 2
    // in the loader.
    tool.Answer("installed", "app|App|1.0|\napp|App|1.0|\nlib|Lib|3.1|\n");
    tool.Answer("updates", "app|App|1.0|1.2\n");
    VkzTest::ScopedEnv path("PATH", VkzTest::SearchPathWith(tool.Folder()));
    auto workspace = OpenWith({std::make_shared<EngineTest::ReferenceManager>()});

    workspace->ScanAsync({}, false).Get();
    EXPECT_EQ(Describe(workspace->Installed()),
              (std::vector<std::string>{"app 1.0 from reference @ Windows", "lib 3.1 from reference @ Windows"}));
    EXPECT_EQ(Describe(workspace->Updates()), (std::vector<std::string>{"app 1.0>1.2 from reference @ Windows"}));
    const auto loader = loaders_.Installed();
    ASSERT_TRUE(loader);
    EXPECT_EQ(loader->Count(), 2u);

    tool.Answer("installed", "lib|Lib|3.1|\n");
    // The loader fetched after the first scan is read again, not fetched anew. Had this scan only
    // added rows, it would still hold app and count 2 instead of 1.
    workspace->ScanAsync({}, false).Get();
    ASSERT_EQ(loader->Count(), 1u);
    EXPECT_EQ(loader->Packages().at(0)->Id(), "lib");
}

// A run holds both gates: an interactive scan returns at once and changes nothing, a waiting one
// starts only when the run has ended.
TEST_F(ScanTest, AScanMeetsARunHoldingTheGates) {
    Scripted s;
    // Atomic, like the counters below, because a scan's listing and events may run on another
    // thread than the test.
    std::atomic<int> listings{0};
    s.manager->OnInstalled = [&] { ++listings; };
    s.manager->SetInstalled({s.Make("app", "1.0", "")});
    auto workspace = OpenWith({s.manager});
    std::atomic<int> changes{0};
    std::atomic<int> founds{0};
    auto changed = workspace->Changed().Subscribe([&] { ++changes; });
    auto found = workspace->UpdatesFound().Subscribe([&](std::int32_t) { ++founds; });
    auto run = workspace->TakeBothGates();

    // With false the scan does not wait for the held gate. It completes without a listing, without
    // Changed and without UpdatesFound, so observers cannot mistake it for a finished check.
    workspace->ScanAsync({}, false).Get();
    EXPECT_EQ(listings.load(), 0);
    EXPECT_EQ(changes.load(), 0);
    EXPECT_EQ(founds.load(), 0);
    EXPECT_TRUE(workspace->Installed()->empty());

    auto waiting = workspace->ScanAsync({}, true);
    // The pause gives a scan that wrongly ignores the gate time to show itself. A slow machine can
    // only hide such an error here, not make a correct scan fail.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(waiting.IsCompleted());
    EXPECT_EQ(listings.load(), 0);
    // Must come before Get, which would otherwise wait forever for a scan that is itself waiting
    // for this gate.
    run.Release();
    waiting.Get();
    EXPECT_EQ(listings.load(), 1);
    EXPECT_EQ(changes.load(), 2) << "at its start and its end";
    EXPECT_EQ(founds.load(), 1);
    EXPECT_EQ(workspace->Installed()->size(), 1u);
}

// While a scan lists, IsScanning is set and observers still see the previous rows; a second
// interactive scan is skipped; at the end the flag is clear and the gate free again.
TEST_F(ScanTest, IsScanningCoversTheScanAndASecondInteractiveScanIsSkipped) {
    Scripted s;
    // Two signals replace timing: entered tells the test that the listing has begun, and proceed
    // holds the listing there until the test has looked at the workspace.
    std::promise<void> entered;
    std::promise<void> proceed;
    auto proceedFuture = proceed.get_future().share();
    std::atomic<int> listings{0};
    s.manager->OnInstalled = [&] {
        // Only the first listing signals and blocks. A second set_value on the same promise would
        // throw, and a second scan that wrongly listed should show up in the count instead of
        // hanging.
        if (++listings == 1) {
            entered.set_value();
            proceedFuture.wait();
        }
    };
    s.manager->SetInstalled({s.Make("app", "1.0", "")});
    auto workspace = OpenWith({s.manager});
    EXPECT_FALSE(workspace->IsScanning());

    // The listing has to run on another thread: if ScanAsync listed before returning, this call
    // would block for good, since proceed is set further down on this thread.
    auto first = workspace->ScanAsync({}, false);
    entered.get_future().wait();
    EXPECT_TRUE(workspace->IsScanning());
    EXPECT_TRUE(workspace->Installed()->empty()) << "the previous rows until the scan publishes";
    // Returns while the first scan is still held in its listing, which shows that it was skipped
    // and not queued behind it.
    workspace->ScanAsync({}, false).Get();
    EXPECT_EQ(listings.load(), 1);

    proceed.set_value();
    first.Get();
    EXPECT_FALSE(workspace->IsScanning());
    EXPECT_EQ(workspace->Installed()->size(), 1u);
    // A wait of zero only succeeds if the gate is free at this moment.
    EXPECT_TRUE(static_cast<bool>(workspace->TakeScanGateFor(0s)));
}

// A cancelled scan publishes nothing, sets no check time and saves nothing, yet clears the flag,
// frees the gate and raises Changed at its end.
TEST_F(ScanTest, ACancelledScanLeavesTheInventoryAsItWas) {
    Scripted s;
    s.manager->SetInstalled({s.Make("app", "1.0", "")});
    auto workspace = OpenWith({s.manager});
    // Filtered on purpose: such a scan fills the inventory but sets no check time, so a time found
    // after the cancelled full scan could only have come from that one.
    workspace->ScanAsync({}, false, "fake").Get();
    const auto before = workspace->Installed();

    Runtime::CancellationTokenSource cancel;
    s.manager->SetInstalled({s.Make("app", "2.0", "")});
    // Cancelling from inside the listing stops the scan at a fixed point, after it has started and
    // before it can publish version 2.0, with no dependence on timing.
    s.manager->OnInstalled = [&] { cancel.Cancel(); };
    std::atomic<int> changes{0};
    auto changed = workspace->Changed().Subscribe([&] { ++changes; });
    EXPECT_THROW(workspace->ScanAsync(cancel.Token(), false).Get(), OperationCanceledError);

    EXPECT_EQ(workspace->Installed(), before);
    EXPECT_EQ(workspace->LockState()->LastCheck, std::nullopt);
    EXPECT_FALSE(workspace->IsScanning());
    // One at the start and one at the end, the same as for a scan that succeeds, so observers also
    // learn that a cancelled scan is over.
    EXPECT_EQ(changes.load(), 2);
    EXPECT_TRUE(static_cast<bool>(workspace->TakeScanGateFor(0s)));
    EXPECT_THROW(workspace->ScanAsync(cancel.Token(), true).Get(), OperationCanceledError)
        << "a cancelled token ends the wait for the gate";
}

} // namespace
