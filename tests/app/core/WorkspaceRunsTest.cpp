// Package runs: the refusals before queueing, the re-checks under both gates, the history entry
// every queued run leaves, and runs whose operation completes over the reference manager's tool.

#include "FakeTool.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/Cancellation.h"
#include "ManagerSetSupport.h"
#include "ReferenceManager.h"
#include "WorkspaceTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace WorkspaceTest {
namespace {

using namespace std::chrono_literals;
using Core::HistoryEntry;
using Core::InventoryRow;
using Lumapak::Core::InvalidOperationError;
using Lumapak::Core::OperationCanceledError;
using OperationType = Core::VkzWorkspace::OperationType;

class RunWorkspace : public TestWorkspace {
public:
    using TestWorkspace::TestWorkspace;
    void MarkSelfUpdatePending() {
        const auto lock = LockList();
        selfUpdatePending_ = true;
    }
};

class RunsTest : public WorkspaceFixture {
protected:
    RunsTest() : workspace_(std::make_unique<RunWorkspace>(folder_.Path())) {
        workspace_->SetManagers({{packages_.manager, "Windows", "Prüfung erfolgreich", std::nullopt}});
    }

    // The refusal text of a run that must fail before queueing; the queue and history stay empty.
    std::string RefusalOf(const InventoryRow& row, OperationType action, bool automatic,
                          Runtime::CancellationToken token = {}) {
        const auto before = workspace_->Queue().size();
        try {
            (void)workspace_->RunAsync(row, action, std::nullopt, automatic, token).Get();
        } catch (const OperationCanceledError&) {
            return "cancelled";
        } catch (const InvalidOperationError& error) {
            EXPECT_EQ(workspace_->Queue().size(), before);
            EXPECT_TRUE(workspace_->History().empty());
            return error.what();
        }
        return "";
    }

    Packages packages_;
    std::unique_ptr<RunWorkspace> workspace_;
};

TEST_F(RunsTest, RefusalsBeforeQueueingLeaveNoTrace) {
    const auto update = packages_.Row("app", "1.0", "2.0");
    Runtime::CancellationTokenSource cancelled;
    cancelled.Cancel();
    EXPECT_EQ(RefusalOf(update, OperationType::Update, false, cancelled.Token()), "cancelled");
    EXPECT_EQ(RefusalOf(update, OperationType::Update, true),
              "Die automatische Freigabe für dieses Paket wurde zurückgenommen.");

    workspace_->ChangePolicy(update, [](Core::PackagePolicy& policy) { policy.Excluded = true; });
    EXPECT_EQ(RefusalOf(update, OperationType::Update, false),
              "Das Update ist gesperrt, mehrdeutig oder stammt aus einer fehlgeschlagenen Prüfung.");

    workspace_->MarkSelfUpdatePending();
    EXPECT_EQ(RefusalOf(packages_.Row("app", "1.0", ""), OperationType::Install, false),
              "VKZ wird für sein Eigenupdate beendet. Keine neue Paketaktion gestartet.");
}

// The same installation and action is refused while queued or running, not once it has a final
// label; another action on it is queued beside it.
TEST_F(RunsTest, ADuplicateTargetIsRefusedOnlyWhileActive) {
    const auto row = packages_.Row("app", "1.0", "");
    auto queued = std::make_shared<Core::QueueItem>(row.Package(), "Windows", OperationType::Uninstall);
    workspace_->AddToQueue(queued);
    auto gates = workspace_->TakeBothGates();

    EXPECT_EQ(RefusalOf(packages_.Row("app", "1.0", ""), OperationType::Uninstall, false),
              "Dieses konkrete Ziel befindet sich bereits in der Warteschlange.");
    queued->SetStatus("Läuft");
    EXPECT_EQ(RefusalOf(row, OperationType::Uninstall, false),
              "Dieses konkrete Ziel befindet sich bereits in der Warteschlange.");

    Runtime::CancellationTokenSource cancel;
    auto install = workspace_->RunAsync(row, OperationType::Install, std::nullopt, false, cancel.Token());
    queued->SetStatus("Erfolgreich verifiziert");
    auto again = workspace_->RunAsync(row, OperationType::Uninstall, std::nullopt, false, cancel.Token());
    EXPECT_EQ(workspace_->Queue().size(), 3U);
    cancel.Cancel();
    EXPECT_EQ(install.Get().Status, "Abgebrochen");
    EXPECT_EQ(again.Get().Status, "Abgebrochen");
}

// A run cancelled while it waits for the gates ends "Abgebrochen" with an empty log and a saved
// history entry of the target, and takes no gate it did not get.
TEST_F(RunsTest, ACancelledWaitIsRecordedAndFreesNothingItDidNotTake) {
    const auto row = packages_.Row("app", "1.0", "2.0");
    auto scan = workspace_->TakeScanGate();
    Runtime::CancellationTokenSource cancel;
    auto run = workspace_->RunAsync(row, OperationType::Update, std::nullopt, false, cancel.Token());
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(run.IsCompleted()) << "it holds the operation gate and waits for the scan gate";
    cancel.Cancel();

    const auto entry = run.Get();
    EXPECT_EQ(entry.Status, "Abgebrochen");
    EXPECT_EQ(entry.Log, "");
    EXPECT_EQ(entry.Identity, row.PolicyKey());
    EXPECT_EQ(entry.Operation, "Update");
    EXPECT_EQ(entry.InstalledVersion, "1.0");
    EXPECT_EQ(entry.TargetVersion, "2.0");
    EXPECT_EQ(entry.Id, workspace_->Queue().at(0)->Id());
    EXPECT_EQ(workspace_->Queue().at(0)->Status(), "Abgebrochen");
    EXPECT_EQ(workspace_->History(), std::vector<HistoryEntry>{entry});
    EXPECT_EQ(Core::StateStore(folder_.Path()).Load().History, std::vector<HistoryEntry>{entry}) << "saved";

    scan.Release();
    EXPECT_TRUE(workspace_->TakeBothGates().Operation) << "the run gave back the operation gate";
}

// Re-checks under the gates fail the run into its queue item and history with the reason as the
// last log line; the inventory stays as it was.
TEST_F(RunsTest, ReChecksUnderTheGatesFailTheRun) {
    const auto update = packages_.Row("app", "1.0", "2.0");
    const auto installed = packages_.Row("app", "1.0", "");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        InventoryRow row;
        OperationType action;
        std::string reason;
        // An automatic run, of a row whose policy allowed it when it was queued.
        bool automatic = false;
    };
    const auto other = std::make_shared<FakeManager>("Fake", "fake");
    const std::vector<Case> cases{
        {"manager replaced",
         [&] {
             workspace_->SetManagers({{other, "Windows", "Prüfung erfolgreich", std::nullopt}});
         },
         installed, OperationType::Install,
         "Die ausgewählte Umgebung wurde inzwischen geändert. Bitte die Aktion neu planen."},
        {"update no longer allowed",
         [&] {
             workspace_->ChangePolicy(update, [](Core::PackagePolicy& policy) { policy.SkippedVersions.Add("2.0"); });
         },
         update, OperationType::Update, "Die Freigabe dieses Updates wurde während der Wartezeit geändert."},
        {"installation gone", [] {}, installed, OperationType::Uninstall,
         "Die ausgewählte Installation hat sich seit der Planung geändert. Bitte erneut prüfen."},
        {"automatic approval withdrawn",
         [&] {
             workspace_->ChangePolicy(update, [](Core::PackagePolicy& policy) { policy.AutomaticUpdates = false; });
         },
         update, OperationType::Update, "Die automatische Freigabe wurde während der Wartezeit zurückgenommen.", true},
    };
    std::size_t runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        workspace_->SetManagers({{packages_.manager, "Windows", "Prüfung erfolgreich", std::nullopt}});
        workspace_->ReplaceInventory({packages_.Row("other", "1.0", "")}, {});
        workspace_->ChangePolicy(c.row, [&](Core::PackagePolicy& policy) {
            policy = {};
            policy.AutomaticUpdates = c.automatic;
        });
        auto gates = workspace_->TakeBothGates();
        auto run = workspace_->RunAsync(c.row, c.action, std::nullopt, c.automatic);
        c.arrange();
        gates.Release();
        const auto entry = run.Get();
        ++runs;
        EXPECT_EQ(entry.Status, "Fehlgeschlagen");
        EXPECT_NE(entry.Log.find(c.reason), std::string::npos) << entry.Log;
        EXPECT_NE(entry.Log.find("InvalidOperationError"), std::string::npos) << "the error's type is logged";
        EXPECT_EQ(workspace_->Installed()->size(), 1U);
        EXPECT_EQ(workspace_->History().size(), runs);
    }
}

// Given options are checked and bound before queueing: a refused version leaves no trace.
TEST_F(RunsTest, GivenOptionsAreValidatedBeforeQueueing) {
    Lumapak::PackageEngine::Packages::InstallOptions options;
    options.Set(Lumapak::PackageEngine::Packages::InstallOptions::Text::Version, "2.0");
    EXPECT_THROW(
        (void)workspace_->RunAsync(packages_.Row("app", "1.0", ""), OperationType::Install, options, false).Get(),
        Lumapak::Core::InvalidDataError)
        << "the manager installs no chosen version";
    EXPECT_TRUE(workspace_->Queue().empty());
    EXPECT_TRUE(workspace_->History().empty());
}

// The elevation tool is detected after the re-checks passed and just before the operation; a token
// cancelled meanwhile ends the run "Abgebrochen" without an operation.
class CancellingDetection : public Core::IElevationDetection {
public:
    explicit CancellingDetection(Runtime::CancellationTokenSource& cancel) : cancel_(cancel) {}
    Runtime::Task<void> DetectElevationAsync() override {
        ++calls;
        cancel_.Cancel();
        return Runtime::CompletedTask();
    }
    std::atomic<int> calls{0};

private:
    Runtime::CancellationTokenSource& cancel_;
};

TEST_F(RunsTest, ElevationIsDetectedLastBeforeTheOperation) {
    Runtime::CancellationTokenSource cancel;
    auto detection = std::make_shared<CancellingDetection>(cancel);
    workspace_->SetElevationDetection(detection);

    const auto failed =
        workspace_
            ->RunAsync(packages_.Row("app", "1.0", ""), OperationType::Uninstall, std::nullopt, false, cancel.Token())
            .Get();
    EXPECT_EQ(failed.Status, "Fehlgeschlagen") << "the installation is not listed";
    EXPECT_EQ(detection->calls, 0);

    const auto entry =
        workspace_
            ->RunAsync(packages_.Row("app", "1.0", ""), OperationType::Install, std::nullopt, false, cancel.Token())
            .Get();
    EXPECT_EQ(detection->calls, 1);
    EXPECT_EQ(entry.Status, "Abgebrochen");
    EXPECT_EQ(workspace_->Queue().back()->Operation(), nullptr);
}

// An update offered by another source than the installation's: where the manager's sources do not
// separate packages the scan pairs them and the run passes the check of the planned installation
// (it reaches the elevation detection, the step before the operation); where they do, a row of the
// other source is not that installation.
using TwoSourceRunsTest = ManagerSetFixture;

TEST_F(TwoSourceRunsTest, AnUpdateFromAnotherSourceRunsOnlyWhereSourcesDoNotSeparatePackages) {
    using Lumapak::PackageEngine::Packages::Package;
    for (const bool separate : {false, true}) {
        SCOPED_TRACE(separate ? "sources separate packages" : "one package in every source");
        const auto manager = std::make_shared<ScriptedManager>("fake", "fake");
        manager->MutableCapabilities().DistinguishesPackagesBySource = separate;
        const auto a = std::make_shared<FakeSource>(*manager, "a", "https://a.example/feed");
        const auto b = std::make_shared<FakeSource>(*manager, "b", "https://b.example/feed");
        const auto offered = std::make_shared<Package>("app", "app", "1.0", "2.0", b, manager);
        manager->SetInstalled({std::make_shared<Package>("app", "app", "1.0", "", a, manager)});
        manager->SetUpdates({offered});
        const auto workspace = OpenWith({manager});
        workspace->ScanAsync({}, false).Get();
        const auto updates = workspace->Updates();
        ASSERT_EQ(updates->size(), separate ? 0U : 1U);
        const auto row = separate ? InventoryRow(offered, "Windows", false) : updates->at(0);
        EXPECT_EQ(row.Package()->Source(), b);

        Runtime::CancellationTokenSource cancel;
        const auto detection = std::make_shared<CancellingDetection>(cancel);
        workspace->SetElevationDetection(detection);
        const auto entry = workspace->RunAsync(row, OperationType::Update, std::nullopt, false, cancel.Token()).Get();
        if (separate) {
            EXPECT_EQ(entry.Status, "Fehlgeschlagen");
            EXPECT_NE(entry.Log.find("Die ausgewählte Installation hat sich seit der Planung geändert."),
                      std::string::npos)
                << entry.Log;
            EXPECT_EQ(detection->calls, 0);
        } else {
            EXPECT_EQ(entry.Status, "Abgebrochen") << entry.Log;
            EXPECT_EQ(detection->calls, 1);
        }
        // The manager's lists hold packages that hold the manager: break the cycle.
        manager->SetInstalled({});
        manager->SetUpdates({});
    }
}

// A run that reaches the history when it is full drops the oldest entry, keeping exactly 500.
TEST_F(RunsTest, TheHistoryKeepsTheNewest500) {
    {
        auto state = workspace_->LockState();
        for (int i = 0; i < 500; ++i) {
            HistoryEntry old;
            old.PackageId = "old" + std::to_string(i);
            state->History.push_back(old);
        }
    }
    Runtime::CancellationTokenSource cancel;
    auto gates = workspace_->TakeBothGates();
    auto run = workspace_->RunAsync(packages_.Row("app", "1.0", ""), OperationType::Install, std::nullopt, false,
                                    cancel.Token());
    cancel.Cancel();
    gates.Release();
    const auto entry = run.Get();
    const auto history = workspace_->History();
    ASSERT_EQ(history.size(), 500U);
    EXPECT_EQ(history.front().PackageId, "old1");
    EXPECT_EQ(history.back(), entry);
}

// Runs whose operation completes: the label of the final status (with the restart suffix when the
// tool asked for one), the restart flag on the queue item, the acted-on installation gone from
// both lists whatever the status, and the history entry with the tool's output.
class CompletedRunsTest : public ManagerSetFixture {
protected:
    CompletedRunsTest() : path_("PATH", VkzTest::SearchPathWith(tool_.Folder())) { tool_.Answer("--version", "1.0\n"); }

    EngineTest::FakeTool tool_;
    VkzTest::ScopedEnv path_;
};

TEST_F(CompletedRunsTest, TheFinalStatusIsLabelledAndTheRowLeavesTheLists) {
    using Lumapak::PackageEngine::Enums::OperationStatus;
    constexpr int Restart = EngineTest::ReferenceManager::RestartExitCode;
    struct Case {
        const char* id;
        OperationType action;
        int exitCode;
        // The version the installed listing shows after the run; empty: not listed.
        std::string versionAfter;
        OperationStatus status;
        bool restart;
    };
    const std::vector<Case> cases{
        {"ok", OperationType::Update, 0, "2.0", OperationStatus::Succeeded, false},
        {"broken", OperationType::Update, 1, "1.0", OperationStatus::Failed, false},
        {"reboot", OperationType::Update, Restart, "2.0", OperationStatus::Succeeded, true},
        {"pending", OperationType::Update, Restart, "1.0", OperationStatus::Unconfirmed, true},
        {"gone", OperationType::Uninstall, 0, "", OperationStatus::Succeeded, false},
        {"stuck", OperationType::Uninstall, 0, "1.0", OperationStatus::Unconfirmed, false},
    };
    const auto workspace = OpenWith({std::make_shared<EngineTest::ReferenceManager>()});
    const auto listed = [](const Core::VkzWorkspace::InventoryList& rows, const std::string& key) {
        return std::any_of(rows->begin(), rows->end(), [&](const InventoryRow& row) { return row.PolicyKey() == key; });
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string id = c.id;
        tool_.Answer("installed", id + "|" + id + "|1.0|\nlib|Lib|3.1|\n");
        tool_.Answer("updates", id + "|" + id + "|1.0|2.0\n");
        workspace->ScanAsync({}, false).Get();
        const auto rows = c.action == OperationType::Update ? workspace->Updates() : workspace->Installed();
        const auto row = std::find_if(rows->begin(), rows->end(),
                                      [&](const InventoryRow& candidate) { return candidate.Package()->Id() == id; });
        ASSERT_NE(row, rows->end());
        const auto verb = c.action == OperationType::Update ? "update " : "uninstall ";
        tool_.Answer(verb + id, "working on " + id + "\n", c.exitCode);
        tool_.Answer("installed",
                     (c.versionAfter.empty() ? "" : id + "|" + id + "|" + c.versionAfter + "|\n") + "lib|Lib|3.1|\n");

        const auto entry = workspace->RunAsync(*row, c.action, std::nullopt, false).Get();
        const auto item = workspace->Queue().back();
        // The label is the final status's: disposing the operation afterwards cancels an
        // unconfirmed one, which the item no longer follows.
        ASSERT_TRUE(item->Operation());
        const auto label = Core::VkzWorkspace::OperationLabel(c.status) + (c.restart ? " – Neustart erforderlich" : "");
        EXPECT_EQ(item->Status(), label);
        EXPECT_EQ(item->RestartRequired(), c.restart);
        EXPECT_EQ(tool_.CallCount(verb + id), 1);

        EXPECT_FALSE(listed(workspace->Installed(), row->PolicyKey()));
        EXPECT_FALSE(listed(workspace->Updates(), row->PolicyKey()));
        EXPECT_EQ(workspace->Installed()->size(), 1U) << "the other installation stays";

        EXPECT_EQ(entry.Status, label);
        EXPECT_EQ(entry.Id, item->Id());
        EXPECT_EQ(entry.Identity, row->PolicyKey());
        EXPECT_EQ(entry.ManagerId, "reftool");
        EXPECT_EQ(entry.Operation, c.action == OperationType::Update ? "Update" : "Uninstall");
        EXPECT_NE(entry.Log.find("working on " + id), std::string::npos) << entry.Log;
        EXPECT_EQ(workspace->History().back(), entry);
    }
    EXPECT_EQ(Core::StateStore(folder_.Path()).Load().History.size(), cases.size()) << "every entry saved";
}

} // namespace
} // namespace WorkspaceTest
