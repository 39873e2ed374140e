/*
 * Lets tests control exactly when a listing starts, blocks and ends. A listing copies the current
 * script and gate under the lock, counts itself as started, waits on the gate outside the lock,
 * and then throws or returns the copied rows. A test can therefore change the script while a
 * listing is in flight without affecting it. The fixture puts its own settings store, log sink,
 * option cache and loader instances in place for the length of a test, and builds rows that share
 * one source per manager unless told otherwise.
 */
#pragma once
// What the loader tests share: a manager whose listings the test scripts (rows, incomplete flag,
// failure, a hold until released) and that records what it was asked; and a fixture with settings,
// log, option cache and loader instances of the test's own.

#include "Lumapak/Core/Logging/LogSink.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/SettingsEngine/SettingsStore.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageDetailsHelper.h"
#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"
#include "Lumapak/PackageEngine/PackageLoader/LoaderInstances.h"
#include "Lumapak/PackageEngine/Packages/InstallOptionsCache.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/Packages/PackageDetails.h"
#include "TestSupport.h"
#include "support/FakeManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace LoaderTest {

using namespace Lumapak::PackageEngine;
using Interfaces::PackageList;
using Interfaces::PackagePtr;
namespace Runtime = Lumapak::Core::Runtime;

class ScriptedManager : public ModelTest::FakeManager {
public:
    using FakeManager::FakeManager;

    struct Script {
        PackageList Rows;
        bool Incomplete = false;
        bool Throws = false;
    };

    // Atomic and public, so a test can change it directly while a loader reads it from another
    // thread.
    std::atomic<bool> Ready{true};
    bool IsReady() const override { return Ready.load(); }

    // Takes effect for listings that start later; one already started keeps its own copy.
    void SetListing(Script script) {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }
    // Also resets Incomplete and Throws to false, since the script is built from the rows alone.
    void SetRows(PackageList rows) { SetListing({std::move(rows)}); }
    // Until Release, listings wait (each listing that starts is counted first).
    void Hold() {
        std::lock_guard lock(mutex_);
        // Replaces the gate rather than closing it again. A listing still blocked on the previous
        // gate could no longer be reached by Release, so call Release before a second Hold.
        gate_ = Runtime::TaskCompletionSource<void>();
    }
    void Release() {
        std::lock_guard lock(mutex_);
        gate_.TrySetResult();
    }
    // Blocks until `count` listings have started.
    void WaitForListings(int count) const {
        // Compares with the total since the manager was created, not since the last Hold, and has
        // no time limit.
        while (started_.load() < count) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Counts listings at their start, so blocked and throwing ones are included.
    int Listings() const { return started_.load(); }
    std::vector<std::string> Queries() const {
        std::lock_guard lock(mutex_);
        return queries_;
    }
    // Whether each listing ran in a listing-only flow, in order.
    std::vector<bool> ListingOnlyFlags() const {
        std::lock_guard lock(mutex_);
        return listingOnly_;
    }

    using FakeManager::FindPackages;
    using FakeManager::GetAvailableUpdates;
    using FakeManager::GetInstalledPackages;
    PackageList FindPackages(std::string_view query, bool& incomplete) override {
        {
            // This scope must close before List runs, because List locks the same mutex, which is
            // not recursive.
            std::lock_guard lock(mutex_);
            queries_.emplace_back(query);
        }
        return List(incomplete);
    }
    PackageList GetInstalledPackages(bool& incomplete) override { return List(incomplete); }
    PackageList GetAvailableUpdates(bool& incomplete) override { return List(incomplete); }

private:
    PackageList List(bool& incomplete) {
        Runtime::TaskCompletionSource<void> gate;
        Script script;
        {
            std::lock_guard lock(mutex_);
            // Read on the thread that runs the listing, where the loader's listing-only scope
            // applies.
            listingOnly_.push_back(Listing::PackageListingScope::IsListingOnly());
            // The copy refers to the same completion state as gate_, which is how a later Release
            // reaches this listing.
            gate = gate_;
            script = script_;
        }
        // Incremented after the script is copied, so once WaitForListings returns, a SetRows can
        // no longer change what this listing gives back.
        ++started_;
        // Waits without the lock, because Release needs it to open the gate.
        gate.GetTask().Wait();
        if (script.Throws) {
            // Thrown after the gate, so a failing listing can be held too; incomplete is left
            // untouched.
            throw std::runtime_error("the listing failed");
        }
        incomplete = script.Incomplete;
        return script.Rows;
    }

    mutable std::mutex mutex_;
    Script script_;
    // Starts with an already completed gate, so listings run straight through until a test calls
    // Hold.
    Runtime::TaskCompletionSource<void> gate_ = [] {
        Runtime::TaskCompletionSource<void> open;
        open.TrySetResult();
        return open;
    }();
    std::atomic<int> started_{0};
    std::vector<std::string> queries_;
    std::vector<bool> listingOnly_;
};

// Details whose UpdateDate the test sets per package id.
class DatedDetailsHelper : public Interfaces::IPackageDetailsHelper {
public:
    explicit DatedDetailsHelper(std::map<std::string, std::string> dates) : dates_(std::move(dates)) {}
    void GetDetails(Packages::PackageDetails& details) override {
        const auto found = dates_.find(details.GetPackage().Id());
        // A package without a scripted date keeps its UpdateDate as it was, but the load is still
        // counted.
        if (found != dates_.end()) {
            details.UpdateDate = found->second;
        }
        ++loads;
    }
    std::vector<std::string> GetVersions(const PackagePtr&) override { return {}; }
    std::atomic<int> loads{0};

private:
    std::map<std::string, std::string> dates_;
};

class LoaderFixture : public ::testing::Test {
protected:
    // Members are constructed before this body runs, so the setting goes into the test's own store
    // through useStore.
    LoaderFixture() { Settings::Set(Settings::K::DisableWaitForInternetConnection, true); }
    // A manager's scripted rows hold the manager: the scripts are dropped so both are freed.
    ~LoaderFixture() override {
        // Manager, script, row and manager again form a cycle of shared pointers; emptying the
        // script breaks it.
        for (const auto& manager : managers_) {
            manager->SetListing({});
        }
    }

    using Settings = Lumapak::Core::SettingsEngine::Settings;

    std::shared_ptr<ScriptedManager> NewManager(std::string name = "Winget", std::string id = "winget") {
        auto manager = std::make_shared<ScriptedManager>(std::move(name), std::move(id));
        // Remembered so that the destructor can drop this manager's script.
        managers_.push_back(manager);
        return manager;
    }
    std::shared_ptr<ModelTest::FakeSource> SourceOf(ScriptedManager& manager, std::string name = "main") {
        return std::make_shared<ModelTest::FakeSource>(manager, name, "https://" + name + ".example/feed");
    }
    PackagePtr Row(const std::shared_ptr<ScriptedManager>& manager, std::string id, std::string version,
                   std::string newVersion = "", std::optional<std::string> scope = std::nullopt,
                   std::shared_ptr<ModelTest::FakeSource> source = nullptr) {
        if (!source) {
            // Rows built separately for one manager get the same source object, so their
            // identities can match across reloads. Pass a source to get a row from elsewhere.
            auto& known = sources_[manager.get()];
            if (!known) {
                known = SourceOf(*manager);
            }
            source = known;
        }
        std::optional<Packages::OverridenInstallationOptions> overrides;
        // Tests whether a scope was given, not its text, so an empty string still creates
        // overrides.
        if (scope) {
            overrides = Packages::OverridenInstallationOptions(*scope);
        }
        // Without newVersion both versions are equal: "1.0" gives 1.0 and 1.0, a row with no newer
        // version.
        auto row = std::make_shared<Packages::Package>(id, id, version, newVersion.empty() ? version : newVersion,
                                                       std::move(source), manager, std::move(overrides));
        return row;
    }
    std::vector<std::string> Lines(int severity) const {
        std::vector<std::string> lines;
        for (const auto& entry : sink.Entries()) {
            if (entry.Severity == severity) {
                lines.push_back(entry.Content);
            }
        }
        return lines;
    }
    int CountLogged(std::string_view text) const {
        int count = 0;
        for (const auto& entry : sink.Entries()) {
            // Matches the whole entry, not a part of it.
            count += entry.Content == text ? 1 : 0;
        }
        return count;
    }
    bool Logged(std::string_view text) const { return CountLogged(text) > 0; }
    static std::vector<std::string> Ids(const PackageList& rows) {
        std::vector<std::string> ids;
        for (const auto& row : rows) {
            ids.push_back(row->Id());
        }
        return ids;
    }

    // Order matters here: the store needs the folder's path, and each override is declared after
    // the object it installs, so it is destroyed first.
    VkzTest::TempDir folder;
    Lumapak::Core::SettingsEngine::SettingsStore store{folder.Path()};
    Lumapak::Core::SettingsEngine::ScopedSettingsStoreOverride useStore{store};
    Lumapak::Core::Logging::LogSink sink;
    Lumapak::Core::Logging::ScopedLogSinkOverride useSink{sink};
    Packages::InstallOptionsCache optionsCache;
    Packages::ScopedInstallOptionsCacheOverride useOptions{optionsCache};
    PackageLoader::LoaderInstances instances;
    PackageLoader::ScopedLoaderInstancesOverride useInstances{instances};

private:
    // Raw pointer keys stay valid because managers_ keeps each manager from NewManager alive for
    // the whole test.
    std::map<const ScriptedManager*, std::shared_ptr<ModelTest::FakeSource>> sources_;
    std::vector<std::shared_ptr<ScriptedManager>> managers_;
};

} // namespace LoaderTest
