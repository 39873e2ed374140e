#include "FakeTool.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/SecretRedaction.h"
#include "Lumapak/PackageEngine/PackageLoader/DiscoverablePackagesLoader.h"
#include "Lumapak/PackageEngine/PackageLoader/InstalledPackagesLoader.h"
#include "Lumapak/PackageEngine/PackageLoader/UpgradablePackagesLoader.h"
#include "ManagerSetSupport.h"
#include "ReferenceManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using namespace WorkspaceTest;
using namespace std::chrono_literals;
using Core::EnvironmentSelection;
using Core::ManagerConstructorRow;
using Core::VkzWorkspace;

using InitializeTest = ManagerSetFixture;

// A table in the shape of the program's own: fixed rows (one listed after the environment rows, which
// still belongs to the head) and the two environment kinds. Every construction is recorded.
struct RecordingTable {
    std::mutex lock;
    std::vector<std::string> made;
    std::vector<EnvironmentSelection> selections;

    ManagerConstructorRow Row(std::string kind, std::string label, std::string id) {
        return {kind, std::move(label), [this, id](const EnvironmentSelection& selection) {
                    std::lock_guard guard(lock);
                    made.push_back(id);
                    selections.push_back(selection);
                    return std::make_shared<ScriptedManager>(id, id);
                }};
    }
    std::vector<ManagerConstructorRow> Rows() {
        return {Row("", "Windows", "winget"), Row("", "Windows", "chocolatey"), Row("python", "Python ", "pip"),
                Row("dotnet", "Projekt ", "dotnet-tool"), Row("", "Global", "npm")};
    }
};

std::vector<std::string> Labels(const VkzWorkspace& workspace) {
    std::vector<std::string> labels;
    for (const auto& state : workspace.Managers()) {
        labels.push_back(state.Manager->Id() + " @ " + state.Environment);
    }
    return labels;
}

// Two "python" environments are numbered 1 and 2 around a "dotnet" one, which is numbered 1 on its
// own; a kind in other letter case or an unknown kind makes no manager.
TEST_F(InitializeTest, FixedRowsComeFirstThenOneManagerPerSelectedEnvironmentInStoredOrder) {
    RecordingTable table;
    UseTable(table.Rows());
    auto workspace = Open();
    workspace->LockState()->Environments = {{"python", "/envs/a/python", ""},
                                            {"dotnet", "/src/app", "/src/app/.config/dotnet-tools.json"},
                                            {"Python", "/envs/capital/python", ""},
                                            {"conda", "/envs/conda", ""},
                                            {"python", "/envs/b/python", ""}};

    workspace->InitializeAsync().Get();

    EXPECT_EQ(Labels(*workspace),
              (std::vector<std::string>{"winget @ Windows", "chocolatey @ Windows", "npm @ Global",
                                        "pip @ Python 1: /envs/a/python", "dotnet-tool @ Projekt 1: /src/app",
                                        "pip @ Python 2: /envs/b/python"}));
    ASSERT_EQ(table.selections.size(), 6u);
    EXPECT_EQ(table.selections[4].ManifestPath, "/src/app/.config/dotnet-tools.json") << "the project's manifest";
    EXPECT_EQ(table.selections[0], EnvironmentSelection{}) << "a fixed row gets no selection";
    EXPECT_FALSE(workspace->IsFiltered());
}

// Every candidate is constructed before the filter applies; the engine's loaders are made over the
// kept managers only, the installed one with its own identifier.
TEST_F(InitializeTest, AFilterKeepsTheManagersOfThatIdAndTheLoadersSeeOnlyThose) {
    struct Case {
        std::optional<std::string> filter;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {std::nullopt,
         {"winget @ Windows", "chocolatey @ Windows", "npm @ Global", "pip @ Python 1: /a", "pip @ Python 2: /b"}},
        {"pip", {"pip @ Python 1: /a", "pip @ Python 2: /b"}},
        {"nothing-of-that-name", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter.value_or("(none)"));
        Lumapak::PackageEngine::PackageLoader::LoaderInstances loaders;
        Lumapak::PackageEngine::PackageLoader::ScopedLoaderInstancesOverride loaderOverride(loaders);
        RecordingTable table;
        UseTable(table.Rows());
        auto workspace = Open();
        workspace->LockState()->Environments = {{"python", "/a", ""}, {"python", "/b", ""}};

        workspace->InitializeAsync(c.filter).Get();

        EXPECT_EQ(Labels(*workspace), c.kept);
        EXPECT_EQ(table.made.size(), 5u) << "all candidates are built";
        EXPECT_EQ(workspace->IsFiltered(), c.filter.has_value());
        const auto installed = loaders.Installed();
        ASSERT_TRUE(installed && loaders.Discoverable() && loaders.Upgradable());
        EXPECT_EQ(installed->LoaderIdentifier(), "INSTALLED_PACKAGES");
        EXPECT_TRUE(installed->KeysByVersion());
        EXPECT_EQ(installed->Managers().size(), c.kept.size());
        EXPECT_EQ(loaders.Discoverable()->Managers().size(), c.kept.size());
        EXPECT_EQ(loaders.Upgradable()->Managers().size(), c.kept.size());
    }
}

// Detection runs one manager after another: a found tool shows its version, a missing one the
// missing text, a detection that raises its redacted message, and the loop goes on after it; the
// states grow one by one and each raises Changed.
TEST_F(InitializeTest, EachDetectionIsRecordedInTurnAndARaisingOneDoesNotStopTheLoop) {
    EngineTest::FakeTool tool;
    tool.Answer("--version", "1.2.3\n");
    VkzTest::ScopedEnv path("PATH", VkzTest::SearchPathWith(tool.Folder()));
    Lumapak::Core::Logging::SecretRedaction::Register("Pa55-geheim");

    auto found = std::make_shared<EngineTest::ReferenceManager>();
    EngineTest::ReferenceManager::Options missingOptions;
    missingOptions.ExecutableName = "no-such-tool.sh";
    auto missing = std::make_shared<EngineTest::ReferenceManager>(missingOptions);
    auto raising = std::make_shared<ScriptedManager>("Raising", "raising");
    raising->OnInitialize = [] { throw Lumapak::Core::IoError("Anmeldung mit Pa55-geheim abgelehnt"); };
    auto last = std::make_shared<ScriptedManager>("Last", "last");
    Lumapak::PackageEngine::Managers::ManagerStatus lastStatus;
    lastStatus.Version = "9.9";
    lastStatus.Found = true;
    last->SetStatus(lastStatus);

    UseTable({FixedRow("Windows", found), FixedRow("Windows", missing), FixedRow("Global", raising),
              FixedRow("Global", last)});
    auto workspace = Open();
    std::atomic<std::size_t> seenBeforeLast{99};
    last->OnInitialize = [&] { seenBeforeLast = workspace->Managers().size(); };
    std::atomic<int> changes{0};
    auto subscription = workspace->Changed().Subscribe([&] { ++changes; });

    workspace->InitializeAsync().Get();

    const auto states = workspace->Managers();
    ASSERT_EQ(states.size(), 4u);
    EXPECT_EQ(states[0].Status, "Erkannt: 1.2.3");
    EXPECT_EQ(states[1].Status, "Fehlt oder ist inkompatibel");
    EXPECT_EQ(states[1].Error, std::nullopt);
    EXPECT_EQ(states[2].Status, "Erkennung fehlgeschlagen");
    EXPECT_EQ(states[2].Error, "Anmeldung mit <vertraulich> abgelehnt");
    EXPECT_EQ(states[3].Status, "Erkannt: 9.9");
    EXPECT_EQ(seenBeforeLast.load(), 3u) << "Managers shows only the managers detected so far";
    EXPECT_EQ(changes.load(), 4);
}

// Whether this thread gets both gates at once (giving them back).
bool GatesFree(TestWorkspace& workspace) {
    auto operation = workspace.TakeOperationGateFor(0s);
    auto scan = operation ? workspace.TakeScanGateFor(0s) : VkzWorkspace::GateHold();
    return operation && scan;
}

TEST_F(InitializeTest, AConstructorThatRaisesEndsTheInitialisationWithBothGatesGivenBack) {
    UseTable({{"", "Windows", [](const EnvironmentSelection&) -> VkzWorkspace::ManagerPtr {
                   throw Lumapak::Core::InvalidOperationError("cannot build");
               }}});
    auto workspace = Open();
    EXPECT_THROW(workspace->InitializeAsync().Get(), Lumapak::Core::InvalidOperationError);
    EXPECT_TRUE(GatesFree(*workspace));
}

// The initialisation waits for whichever gate a run or scan holds, and builds nothing until it has
// both.
TEST_F(InitializeTest, WaitsForBothGatesBeforeBuildingAnything) {
    enum class Held { Operation, Scan, Both };
    for (const auto held : {Held::Operation, Held::Scan, Held::Both}) {
        SCOPED_TRACE(static_cast<int>(held));
        RecordingTable table;
        UseTable(table.Rows());
        auto workspace = Open();
        VkzWorkspace::BothGates gates;
        if (held != Held::Scan) {
            gates.Operation = workspace->TakeOperationGate();
        }
        if (held != Held::Operation) {
            gates.Scan = workspace->TakeScanGate();
        }

        auto initialised = workspace->InitializeAsync();
        if (held == Held::Scan) {
            // It holds the operation gate and waits for the scan gate.
            EXPECT_TRUE(VkzTest::WaitUntil([&] {
                bool free = false;
                std::thread([&] { free = static_cast<bool>(workspace->TakeOperationGateFor(0s)); }).join();
                return !free;
            }));
        }
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(initialised.IsCompleted());
        EXPECT_TRUE(table.made.empty());

        gates.Release();
        initialised.Get();
        EXPECT_EQ(table.made.size(), 3u);
        EXPECT_TRUE(GatesFree(*workspace));
    }
}

} // namespace
