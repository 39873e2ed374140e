#pragma once
// The fixture of the manager base's tests: the reference manager over a fake tool that sits on the
// search path, a data folder of the test's own, and helpers to wait for what the tool does.

#include "FakeTool.h"
#include "ReferenceManager.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/PackageEngine/Health/ManagerHealthStore.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace ManagerTest {

using EngineTest::FakeTool;
using EngineTest::ReferenceManager;

// Entries of the log at the level whose text contains `text`.
inline int CountLogs(std::string_view text, int level) {
    int count = 0;
    for (const auto& entry : Lumapak::Core::Logging::Logger::GetLogs()) {
        count += entry.Severity == level && entry.Content.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

using VkzTest::WaitUntil;

// Abandoned tasks whose error FinalizeDangerousTask has logged in full (its two lines).
inline int LoggedAbandonedTasks() {
    const auto logs = Lumapak::Core::Logging::Logger::GetLogs();
    int count = 0;
    for (std::size_t i = 0; i + 1 < logs.size(); ++i) {
        count += logs[i].Content.find(" crashed with exception:") != std::string::npos ? 1 : 0;
    }
    return count;
}

// Waits until the manager runs no tool and keeps no listing, and `abandoned` abandoned listings have
// been logged, so that nothing a test left behind still runs while the process exits.
inline void Settle(const ReferenceManager& manager, int abandoned = 0) {
    EXPECT_TRUE(WaitUntil([&] {
        if (manager.RunningListingCount() != 0 || LoggedAbandonedTasks() < abandoned) {
            return false;
        }
        const auto runs = manager.TaskLogger()->Operations();
        return std::none_of(runs.begin(), runs.end(), [](const auto& run) { return run->IsOpen(); });
    }));
}

class ManagerFixture : public ::testing::Test {
protected:
    ManagerFixture() : path_("PATH", VkzTest::SearchPathWith(tool_.Folder())) {
        Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(data_.Path());
        tool_.Answer("--version", "1.2.3\n");
    }
    ~ManagerFixture() override { Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(std::nullopt); }

    static std::shared_ptr<ReferenceManager> Make(ReferenceManager::Options options = {}) {
        return std::make_shared<ReferenceManager>(std::move(options));
    }
    // Initialised with the tool found.
    static std::shared_ptr<ReferenceManager> Ready(ReferenceManager::Options options = {}) {
        auto manager = Make(std::move(options));
        manager->Initialize();
        EXPECT_TRUE(manager->IsReady());
        return manager;
    }

    VkzTest::TempDir data_;
    FakeTool tool_;
    VkzTest::ScopedEnv path_;
};

} // namespace ManagerTest
