#pragma once
// A workspace on a fresh folder under the test clock, with its protected helpers and lists open to
// the tests, and rows of FakeManager packages.

#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "TestSupport.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"
#include "support/FakeManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace WorkspaceTest {

namespace Core = VKZ::UpdateManager::Core;
namespace Runtime = Lumapak::Core::Runtime;
using Lumapak::PackageEngine::Interfaces::PackagePtr;
using ModelTest::FakeManager;
using ModelTest::FakeSource;

class TestWorkspace : public Core::VkzWorkspace {
public:
    using VkzWorkspace::VkzWorkspace;

    using VkzWorkspace::IsAllowedLocked;
    using VkzWorkspace::LocalNow;
    using VkzWorkspace::LockList;
    using VkzWorkspace::LockState;
    using VkzWorkspace::PolicyForLocked;
    using VkzWorkspace::RaiseChanged;
    using VkzWorkspace::RaiseUpdatesFound;
    using VkzWorkspace::ReplaceInventory;
    using VkzWorkspace::TakeBothGates;
    using VkzWorkspace::TakeOperationGate;
    using VkzWorkspace::TakeOperationGateFor;
    using VkzWorkspace::TakeScanGate;
    using VkzWorkspace::TakeScanGateFor;

    // What an initialisation would record for these managers.
    void SetManagers(std::vector<Core::ManagerState> states) {
        const auto lock = LockList();
        managers_.clear();
        for (const auto& state : states) {
            managers_.push_back({state.Manager, state.Environment});
        }
        managerStates_ = std::move(states);
    }
    void AddToQueue(Core::QueueItemPtr item) {
        const auto lock = LockList();
        queue_.push_back(std::move(item));
    }
};

// One manager with two sources, and rows of its packages.
struct Packages {
    std::shared_ptr<FakeManager> manager = std::make_shared<FakeManager>("Fake", "fake");
    std::shared_ptr<FakeSource> sourceA = std::make_shared<FakeSource>(*manager, "a", "https://a.example/feed");
    std::shared_ptr<FakeSource> sourceB = std::make_shared<FakeSource>(*manager, "b", "https://b.example/feed");

    // The manager's listed packages hold the manager: emptied here, so no test leaves that cycle.
    ~Packages() {
        manager->SetInstalled({});
        manager->SetUpdates({});
    }

    PackagePtr Make(const std::string& id, const std::string& version, const std::string& newVersion,
                    const std::shared_ptr<FakeSource>& source = nullptr) const {
        return std::make_shared<Lumapak::PackageEngine::Packages::Package>(id, id, version, newVersion,
                                                                           source ? source : sourceA, manager);
    }
    Core::InventoryRow Row(const std::string& id, const std::string& version, const std::string& newVersion,
                           const std::shared_ptr<FakeSource>& source = nullptr, bool ambiguous = false,
                           const std::string& environment = "Windows") const {
        return Core::InventoryRow(Make(id, version, newVersion, source), environment, ambiguous);
    }
};

// A fresh workspace folder under a manual clock (2026-12-27 09:30 UTC, local offset +01:00).
class WorkspaceFixture : public ::testing::Test {
protected:
    static Runtime::UtcTime Start() {
        using namespace std::chrono;
        return sys_days(year(2026) / December / 27) + hours(9) + minutes(30);
    }
    WorkspaceFixture() : clock_(Start(), std::chrono::minutes(60)), clockOverride_(clock_) {}

    std::unique_ptr<TestWorkspace> Open() const { return std::make_unique<TestWorkspace>(folder_.Path()); }

    VkzTest::TempDir folder_;
    Runtime::ManualClock clock_;
    Runtime::ScopedClockOverride clockOverride_;
};

} // namespace WorkspaceTest
