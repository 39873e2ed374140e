#pragma once
// What the tests of the manager set, the scan and the search share: a FakeManager whose detection,
// listings and search the test scripts, and a fixture that gives each test its own constructor
// table, its own engine loaders and a data folder.

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/PackageEngine/PackageLoader/LoaderInstances.h"
#include "VKZ/UpdateManager/Core/ManagerConstructorTable.h"
#include "WorkspaceTestSupport.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace WorkspaceTest {

using Lumapak::PackageEngine::Interfaces::PackageList;

class ScriptedManager : public FakeManager {
public:
    using FakeManager::FakeManager;

    // Set before the manager is used; each runs on the calling thread and may block or raise.
    std::function<void()> OnInitialize;
    std::function<void()> OnInstalled;
    std::function<void()> OnUpdates;
    std::function<PackageList(std::string_view)> OnSearch;

    using FakeManager::FindPackages;
    using FakeManager::GetAvailableUpdates;
    using FakeManager::GetInstalledPackages;

    void Initialize() override {
        if (OnInitialize) {
            OnInitialize();
        }
    }
    PackageList GetInstalledPackages() override {
        if (OnInstalled) {
            OnInstalled();
        }
        return FakeManager::GetInstalledPackages();
    }
    PackageList GetAvailableUpdates() override {
        if (OnUpdates) {
            OnUpdates();
        }
        return FakeManager::GetAvailableUpdates();
    }
    PackageList FindPackages(std::string_view query) override { return OnSearch ? OnSearch(query) : PackageList{}; }
    PackageList FindPackages(std::string_view query, bool& incomplete) override {
        incomplete = false;
        return FindPackages(query);
    }
};

// A fixed row making `manager` (a new one for each call when it is null).
inline Core::ManagerConstructorRow FixedRow(std::string label, Core::VkzWorkspace::ManagerPtr manager) {
    return {"", std::move(label), [manager](const Core::EnvironmentSelection&) { return manager; }};
}

class ManagerSetFixture : public WorkspaceFixture {
protected:
    ManagerSetFixture() : loaderOverride_(loaders_) {
        Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(data_.Path());
    }
    ~ManagerSetFixture() override { Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(std::nullopt); }

    // Puts the rows in place as the constructor table for the rest of the test.
    void UseTable(std::vector<Core::ManagerConstructorRow> rows) {
        tableOverride_.reset();
        table_ = std::make_unique<Core::ManagerConstructorTable>(std::move(rows));
        tableOverride_ = std::make_unique<Core::ScopedManagerConstructorTableOverride>(*table_);
    }
    // An initialised workspace over fixed rows of these managers, each labelled "Windows".
    std::unique_ptr<TestWorkspace> OpenWith(const std::vector<Core::VkzWorkspace::ManagerPtr>& managers) {
        std::vector<Core::ManagerConstructorRow> rows;
        for (const auto& manager : managers) {
            rows.push_back(FixedRow("Windows", manager));
        }
        UseTable(std::move(rows));
        auto workspace = Open();
        workspace->InitializeAsync().Get();
        return workspace;
    }

    VkzTest::TempDir data_;
    Lumapak::PackageEngine::PackageLoader::LoaderInstances loaders_;
    Lumapak::PackageEngine::PackageLoader::ScopedLoaderInstancesOverride loaderOverride_;
    std::unique_ptr<Core::ManagerConstructorTable> table_;
    std::unique_ptr<Core::ScopedManagerConstructorTableOverride> tableOverride_;
};

} // namespace WorkspaceTest
