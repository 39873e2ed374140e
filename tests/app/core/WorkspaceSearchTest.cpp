#include "FakeTool.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "ManagerSetSupport.h"
#include "ReferenceManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace WorkspaceTest;
using namespace std::chrono_literals;
using Core::InventoryRow;
using Core::VkzWorkspace;
using Lumapak::PackageEngine::Packages::Package;

using SearchTest = ManagerSetFixture;

// A manager answering `count` hits "<id>-0", "<id>-1", ... for every query, counting its searches.
std::shared_ptr<ScriptedManager> Searching(const std::string& id, int count, std::atomic<int>* searches = nullptr) {
    auto manager = std::make_shared<ScriptedManager>(id, id);
    auto source = std::make_shared<FakeSource>(*manager, "main", "https://" + id + ".example/");
    std::weak_ptr<ScriptedManager> weak = manager;
    manager->OnSearch = [weak, source, id, count, searches](std::string_view) {
        if (searches != nullptr) {
            ++*searches;
        }
        PackageList hits;
        for (int i = 0; i < count; ++i) {
            hits.push_back(std::make_shared<Package>(id + "-" + std::to_string(i), id + "-" + std::to_string(i), "",
                                                     "1.0", source, weak.lock()));
        }
        return hits;
    };
    return manager;
}

std::vector<std::string> Ids(const std::vector<InventoryRow>& rows) {
    std::vector<std::string> ids;
    for (const auto& row : rows) {
        ids.push_back(row.Package()->Id() + " @ " + row.Environment() + (row.Ambiguous() ? " ambiguous" : ""));
    }
    return ids;
}

// Each ready manager (of the filter, when one is given) contributes at most its first 100 hits, in
// its own order, labelled with its environment.
TEST_F(SearchTest, EachReadyManagerContributesItsFirstHundredHits) {
    auto many = Searching("many", 250);
    auto few = Searching("few", 2);
    auto notReady = Searching("idle", 3);
    notReady->SetReady(false);
    UseTable({FixedRow("Windows", many), FixedRow("Windows", notReady), FixedRow("Global", few)});
    auto workspace = Open();
    workspace->InitializeAsync().Get();

    const auto all = workspace->SearchAsync("tool", std::nullopt).Get();
    ASSERT_EQ(all.size(), 102u);
    EXPECT_EQ(Ids(all).front(), "many-0 @ Windows");
    EXPECT_EQ(Ids(all)[99], "many-99 @ Windows");
    EXPECT_EQ(Ids({all.begin() + 100, all.end()}), (std::vector<std::string>{"few-0 @ Global", "few-1 @ Global"}));

    EXPECT_EQ(Ids(workspace->SearchAsync("tool", "few").Get()),
              (std::vector<std::string>{"few-0 @ Global", "few-1 @ Global"}));
    EXPECT_TRUE(workspace->SearchAsync("tool", "idle").Get().empty()) << "a filter naming a manager not ready";
}

// A blank query answers at once, without the gate and without asking a manager.
TEST_F(SearchTest, ABlankQueryAnswersEmptyAtOnceEvenWhileTheGateIsTaken) {
    std::atomic<int> searches{0};
    UseTable({FixedRow("Windows", Searching("m", 1, &searches))});
    auto workspace = Open();
    workspace->InitializeAsync().Get();
    auto scan = workspace->TakeScanGate();
    for (const auto* query : {"", "   ", "\t\n", "\u00a0"}) {
        auto result = workspace->SearchAsync(query, std::nullopt);
        ASSERT_TRUE(result.IsCompleted()) << "[" << query << "]";
        EXPECT_TRUE(result.Get().empty());
    }
    EXPECT_EQ(searches.load(), 0);
}

// Search and version lists wait behind a run holding both gates and finish after it.
TEST_F(SearchTest, SearchAndVersionsWaitForARunToEnd) {
    EngineTest::FakeTool tool;
    tool.Answer("--version", "1.0\n");
    tool.Answer("search app", "app|App|1.0\n");
    tool.Answer("versions app", "2.0\n1.5\n1.0\n");
    VkzTest::ScopedEnv path("PATH", VkzTest::SearchPathWith(tool.Folder()));
    auto manager = std::make_shared<EngineTest::ReferenceManager>();
    UseTable({FixedRow("Windows", manager)});
    auto workspace = Open();
    workspace->InitializeAsync().Get();
    auto run = workspace->TakeBothGates();

    auto search = workspace->SearchAsync("app", std::nullopt);
    auto versions = workspace->GetVersionsAsync(InventoryRow(
        std::make_shared<Package>("App", "app", "1.0", "", manager->Properties().DefaultSource, manager), "Windows"));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(search.IsCompleted());
    EXPECT_FALSE(versions.IsCompleted());
    EXPECT_EQ(tool.CallCount("search app"), 0);

    run.Release();
    EXPECT_EQ(Ids(search.Get()), (std::vector<std::string>{"app @ Windows"}));
    EXPECT_EQ(versions.Get(), (std::vector<std::string>{"2.0", "1.5", "1.0"})) << "in the manager's order";
}

// A manager whose search raises ends the whole call with that error (earlier hits dropped) and the
// gate is free again; a cancelled token ends the call as cancelled.
TEST_F(SearchTest, ARaisingSearchEndsTheCallAndFreesTheGate) {
    auto first = Searching("first", 3);
    auto failing = std::make_shared<ScriptedManager>("failing", "failing");
    failing->OnSearch = [](std::string_view) -> PackageList { throw Lumapak::Core::IoError("index unreachable"); };
    UseTable({FixedRow("Windows", first), FixedRow("Windows", failing)});
    auto workspace = Open();
    workspace->InitializeAsync().Get();

    EXPECT_THROW(workspace->SearchAsync("x", std::nullopt).Get(), Lumapak::Core::IoError);
    EXPECT_TRUE(static_cast<bool>(workspace->TakeScanGateFor(0s)));

    Runtime::CancellationTokenSource cancel;
    cancel.Cancel();
    EXPECT_THROW(workspace->SearchAsync("x", std::nullopt, cancel.Token()).Get(),
                 Lumapak::Core::OperationCanceledError);
}

// Searched one by one, a manager whose search raises adds no rows and is named with its reason,
// while the other managers' rows stay; the plain search ends with that failure instead.
TEST_F(SearchTest, EachManagersFailureIsNamedWhileTheOthersRowsStay) {
    auto first = Searching("first", 2);
    auto failing = std::make_shared<ScriptedManager>("failing", "failing");
    failing->OnSearch = [](std::string_view) -> PackageList { throw Lumapak::Core::IoError("index unreachable"); };
    auto last = Searching("last", 1);
    UseTable({FixedRow("Windows", first), FixedRow("Global", failing), FixedRow("Windows", last)});
    auto workspace = Open();
    workspace->InitializeAsync().Get();

    const auto outcome = workspace->SearchEachAsync("x", std::nullopt).Get();
    EXPECT_EQ(Ids(outcome.Rows),
              (std::vector<std::string>{"first-0 @ Windows", "first-1 @ Windows", "last-0 @ Windows"}));
    ASSERT_EQ(outcome.Failed.size(), 1u);
    EXPECT_EQ(outcome.Failed[0].Manager, failing);
    EXPECT_EQ(outcome.Failed[0].Environment, "Global");
    EXPECT_EQ(outcome.Failed[0].Status, "Suche fehlgeschlagen");
    EXPECT_EQ(outcome.Failed[0].Error, "index unreachable");
    EXPECT_TRUE(outcome.FirstFailure);
    EXPECT_TRUE(workspace->SearchEachAsync("x", "last").Get().Failed.empty()) << "the filter leaves it out";
}

} // namespace
