#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/PackageEngine/Managers/BaseSourceHelper.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Managers/NullSourceHelper.h"
#include "Lumapak/PackageEngine/Managers/SourceFactory.h"
#include "support/FakeManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

namespace {

using namespace ModelTest;
using namespace Lumapak::PackageEngine::Managers;
using Lumapak::Core::Logging::Logger;
using Lumapak::PackageEngine::Interfaces::IManagerSource;
using SourceList = std::vector<std::shared_ptr<IManagerSource>>;

bool LogContains(std::string_view text, int level) {
    for (const auto& entry : Logger::GetLogs()) {
        if (entry.Severity == level && entry.Content.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(ManagerSourceTest, LabelsFollowCustomSourcesAndDisplayName) {
    struct Case {
        bool customSources;
        std::optional<std::string> displayName;
        const char* label;
        const char* displayLabel;
    };
    const Case cases[] = {
        {false, std::nullopt, "Scoop", "Scoop"},
        {true, std::nullopt, "Scoop: main", "Scoop: main"},
        {false, "Scoop CLI", "Scoop", "Scoop CLI"},
        {true, "Scoop CLI", "Scoop: main", "Scoop CLI: main"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeManager manager("Scoop", "scoop");
        manager.MutableCapabilities().SupportsCustomSources = c.customSources;
        manager.MutableProperties().DisplayName = c.displayName;
        const ManagerSource source(manager, "main", "https://github.com/ScoopInstaller/Main");
        EXPECT_EQ(source.Label(), c.label);
        EXPECT_EQ(source.DisplayLabel(), c.displayLabel);
        EXPECT_EQ(source.ToString(), c.label);
    }
}

TEST(ManagerSourceTest, LabelsChangeOnlyOnRefresh) {
    FakeManager manager("Unset", "");
    ManagerSource source(manager, "community", "https://community.example");
    manager.MutableProperties().Name = "Chocolatey";
    manager.MutableCapabilities().SupportsCustomSources = true;
    EXPECT_EQ(source.Label(), "Unset");
    source.RefreshSourceNames();
    EXPECT_EQ(source.Label(), "Chocolatey: community");
}

TEST(ManagerSourceTest, PackageCountKeptOnlyWhenTheManagerKnowsIt) {
    FakeManager manager;
    EXPECT_EQ(ManagerSource(manager, "a", "https://a", 42).PackageCount(), std::nullopt);
    manager.MutableCapabilities().KnowsSourcePackageCount = true;
    const ManagerSource counted(manager, "a", "https://a", 42, "2024-05-01", true);
    EXPECT_EQ(counted.PackageCount(), 42);
    EXPECT_EQ(counted.UpdateDate(), "2024-05-01");
    EXPECT_TRUE(counted.IsVirtual());
}

TEST(SourceFactoryTest, UnknownNameGivesOneSharedPlaceholder) {
    FakeManager manager;
    SourceFactory factory(manager);
    const auto first = factory.GetSourceOrDefault("extras");
    EXPECT_EQ(first, factory.GetSourceOrDefault("extras"));
    EXPECT_EQ(first->Url(), SourceFactory::PlaceholderUrl());
    EXPECT_EQ(first->Name(), "extras");
    EXPECT_FALSE(first->IsVirtual());
    EXPECT_NE(first, factory.GetSourceOrDefault("Extras")); // names are case-sensitive
}

TEST(SourceFactoryTest, ConcurrentLookupsAgreeOnOneObject) {
    FakeManager manager;
    SourceFactory factory(manager);
    std::vector<std::shared_ptr<IManagerSource>> seen(8);
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            start.wait();
            seen[i] = factory.GetSourceOrDefault("shared");
        });
    }
    go.set_value();
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& source : seen) {
        EXPECT_EQ(source, seen.front());
    }
}

TEST(SourceFactoryTest, ReplaceSourcesMatchesTheFreshList) {
    FakeManager manager;
    SourceFactory factory(manager);
    const auto placeholderNamed = factory.GetSourceOrDefault("main");
    const auto placeholderUnnamed = factory.GetSourceOrDefault("on-demand");
    factory.ReplaceSources({std::make_shared<ManagerSource>(manager, "stale", "https://stale.example")});
    const auto stale = factory.GetSourceOrDefault("stale");
    ASSERT_EQ(stale->Url(), "https://stale.example");

    const auto realMain = std::make_shared<ManagerSource>(manager, "main", "https://main.example");
    const auto fresh = std::make_shared<ManagerSource>(manager, "fresh", "https://fresh.example");
    factory.ReplaceSources({realMain, fresh});

    // The placeholder object itself got the real address, and the map holds the listed object.
    EXPECT_EQ(placeholderNamed->Url(), "https://main.example");
    EXPECT_EQ(factory.GetSourceOrDefault("main"), realMain);
    EXPECT_EQ(factory.GetSourceOrDefault("fresh"), fresh);
    // Created on demand and not listed: stays.
    EXPECT_EQ(factory.GetSourceOrDefault("on-demand"), placeholderUnnamed);
    // A real source the list does not name is gone: a lookup makes a new placeholder.
    const auto afterStale = factory.GetSourceOrDefault("stale");
    EXPECT_NE(afterStale, stale);
    EXPECT_EQ(afterStale->Url(), SourceFactory::PlaceholderUrl());

    // A cached real source stays the shared object when listed again.
    factory.ReplaceSources({std::make_shared<ManagerSource>(manager, "main", "https://mirror.example"), fresh});
    EXPECT_EQ(factory.GetSourceOrDefault("main"), realMain);
    EXPECT_EQ(realMain->Url(), "https://main.example");
}

// A helper whose raw listing the test scripts.
class ScriptedSourceHelper : public BaseSourceHelper {
public:
    using BaseSourceHelper::BaseSourceHelper;
    std::function<SourceList()> listing;

protected:
    SourceList GetSources_UnSafe() override { return listing(); }
};

class SourceHelperTest : public ::testing::Test {
protected:
    void SetUp() override { manager.MutableCapabilities().SupportsCustomSources = true; }
    FakeManager manager{"Scoop", "scoop"};
    std::shared_ptr<ScriptedSourceHelper> helper = std::make_shared<ScriptedSourceHelper>(manager);
};

TEST_F(SourceHelperTest, ListingRefreshesTheFactory) {
    const auto main = std::make_shared<ManagerSource>(manager, "main", "https://main.example");
    const auto extras = std::make_shared<ManagerSource>(manager, "extras", "https://extras.example");
    helper->listing = [&] { return SourceList{main, extras}; };
    const auto placeholder = helper->Factory()->GetSourceOrDefault("extras");

    EXPECT_EQ(helper->GetSources(), (SourceList{main, extras}));
    EXPECT_EQ(helper->Factory()->GetSourceOrDefault("main"), main);
    EXPECT_EQ(placeholder->Url(), "https://extras.example");
    EXPECT_TRUE(LogContains("Loaded 2 sources for manager Scoop", 0));
}

TEST_F(SourceHelperTest, FailingListingGivesEmptyListAndKeepsTheCache) {
    const auto kept = std::make_shared<ManagerSource>(manager, "main", "https://main.example");
    helper->Factory()->ReplaceSources({kept});
    helper->listing = []() -> SourceList { throw Lumapak::Core::InvalidDataError("bucket list unreadable"); };

    EXPECT_TRUE(helper->GetSources().empty());
    EXPECT_EQ(helper->Factory()->GetSourceOrDefault("main"), kept);
    EXPECT_TRUE(LogContains("Error finding sources for manager Scoop", 4));
    EXPECT_TRUE(LogContains("bucket list unreadable", 4));
}

TEST_F(SourceHelperTest, HangingListingTimesOutAfterSixtySeconds) {
    Lumapak::Core::Runtime::ManualClock clock;
    Lumapak::Core::Runtime::ScopedClockOverride useClock(clock);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    helper->listing = [released] {
        released.wait();
        return SourceList{};
    };
    const auto kept = std::make_shared<ManagerSource>(manager, "main", "https://main.example");
    helper->Factory()->ReplaceSources({kept});

    auto call = std::async(std::launch::async, [&] { return helper->GetSources(); });
    ASSERT_TRUE(clock.WaitForPending(1));
    clock.Advance(std::chrono::seconds(59));
    EXPECT_EQ(call.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    clock.Advance(std::chrono::seconds(1));
    EXPECT_TRUE(call.get().empty());
    EXPECT_EQ(helper->Factory()->GetSourceOrDefault("main"), kept);
    EXPECT_TRUE(LogContains("Error finding sources for manager Scoop", 4));
    EXPECT_TRUE(LogContains("did not finish after 60 seconds", 4));
    EXPECT_TRUE(LogContains("You may disable timeouts", 4));
    release.set_value();
}

TEST_F(SourceHelperTest, DisabledTimeoutWaitsForTheListing) {
    using Lumapak::Core::SettingsEngine::Settings;
    Settings::Set(Settings::K::DisableTimeoutOnPackageListingTasks, true);
    Lumapak::Core::Runtime::ManualClock clock;
    Lumapak::Core::Runtime::ScopedClockOverride useClock(clock);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const auto main = std::make_shared<ManagerSource>(manager, "main", "https://main.example");
    helper->listing = [released, main] {
        released.wait();
        return SourceList{main};
    };

    auto call = std::async(std::launch::async, [&] { return helper->GetSources(); });
    ASSERT_TRUE(clock.WaitForPending(1));
    clock.Advance(std::chrono::seconds(61));
    EXPECT_EQ(call.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(call.get(), SourceList{main});
}

TEST(NullSourceHelperTest, EveryCallIsRefused) {
    NullSourceHelper helper;
    EXPECT_THROW(helper.Factory(), Lumapak::Core::BugError);
    EXPECT_THROW(helper.GetSources(), Lumapak::Core::BugError);
}

} // namespace

namespace {

TEST_F(SourceHelperTest, CallsShareOneRunAndItsResultForFifteenSeconds) {
    Lumapak::Core::Runtime::ManualClock clock;
    Lumapak::Core::Runtime::ScopedClockOverride useClock(clock);
    std::atomic<int> runs{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const auto main = std::make_shared<ManagerSource>(manager, "main", "https://main.example");
    helper->listing = [&runs, released, main] {
        ++runs;
        released.wait();
        return SourceList{main};
    };

    auto first = std::async(std::launch::async, [&] { return helper->GetSources(); });
    auto second = std::async(std::launch::async, [&] { return helper->GetSources(); });
    ASSERT_TRUE(clock.WaitForPending(1)); // the shared run waits for its listing
    release.set_value();
    EXPECT_EQ(first.get(), SourceList{main});
    EXPECT_EQ(second.get(), SourceList{main});
    EXPECT_EQ(runs, 1);

    clock.Advance(std::chrono::seconds(10));
    EXPECT_EQ(helper->GetSources(), SourceList{main});
    EXPECT_EQ(runs, 1);

    clock.Advance(std::chrono::seconds(6));
    EXPECT_EQ(helper->GetSources(), SourceList{main});
    EXPECT_EQ(runs, 2);

    // Another helper's calls are other runs.
    auto other = std::make_shared<ScriptedSourceHelper>(manager);
    other->listing = [&runs] {
        ++runs;
        return SourceList{};
    };
    EXPECT_TRUE(other->GetSources().empty());
    EXPECT_EQ(runs, 3);
}

} // namespace
