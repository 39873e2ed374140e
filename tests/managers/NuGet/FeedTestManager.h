/*
 * Gives a test a manager that is ready once constructed: the constructor turns the addresses into
 * sources, sets the capabilities and attaches the helpers. Source and Installed read those sources
 * back to build package rows, and SetInstalled fills the list that GetInstalledPackagesOfTool
 * hands to the base class. One mutex guards that list and its run count, so a test can set or read
 * them while another thread lists packages.
 */
#pragma once
// A NuGet-feed manager for the tests: its sources are the addresses a test gives (the first is the
// default), its installed packages the rows a test sets, and it runs no tool.

#include "Lumapak/PackageEngine/Managers/BaseSourceHelper.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/NuGet/BaseNuGet.h"
#include "Lumapak/PackageEngine/NuGet/BaseNuGetDetailsHelper.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace NuGetTest {

namespace PE = Lumapak::PackageEngine;

// The manager's known sources, as a tool would list them.
class KnownSourcesHelper final : public PE::Managers::BaseSourceHelper {
public:
    using BaseSourceHelper::BaseSourceHelper;

protected:
    std::vector<std::shared_ptr<PE::Interfaces::IManagerSource>> GetSources_UnSafe() override {
        const auto known = Manager().Properties().KnownSources;
        // The braces pick the iterator-range constructor, because an iterator does not convert to
        // a shared pointer. The result is a new vector that shares the source objects.
        return {known.begin(), known.end()};
    }
};

class FeedTestManager : public PE::NuGet::BaseNuGet {
public:
    // Sources are named by position, so two addresses become feed0 and feed1. At least one address
    // is needed, since the default source is taken with front().
    explicit FeedTestManager(const std::vector<std::string>& addresses, bool customSources = false) {
        PE::Managers::ManagerProperties properties;
        properties.Id = "feedtest";
        properties.Name = "FeedTest";
        properties.ExecutableName = "true";
        for (std::size_t at = 0; at < addresses.size(); ++at) {
            properties.KnownSources.push_back(
                std::make_shared<PE::Managers::ManagerSource>(*this, "feed" + std::to_string(at), addresses[at]));
        }
        properties.DefaultSource = properties.KnownSources.front();
        SetProperties(properties);
        PE::Managers::ManagerCapabilities capabilities;
        capabilities.SupportsCustomVersions = true;
        capabilities.SupportsCustomPackageIcons = true;
        capabilities.CanListDependencies = true;
        capabilities.SupportsCustomSources = customSources;
        SetCapabilities(capabilities);
        SetDetailsHelper(std::make_shared<PE::NuGet::BaseNuGetDetailsHelper>(*this));
        // The same flag sets the capability and this helper, so the manager does not announce
        // custom sources without something to list them.
        if (customSources) {
            SetSourcesHelper(std::make_shared<KnownSourcesHelper>(*this));
        }
    }

    std::shared_ptr<PE::Interfaces::IManagerSource> Source(std::size_t at) const {
        return Properties().KnownSources[at];
    }

    // An installed row of the source.
    PE::Interfaces::PackagePtr Installed(const std::string& id, const std::string& version, std::size_t source = 0) {
        // shared_from_this needs a manager that a shared pointer already owns, so a test must
        // create it with make_shared before it asks for rows.
        auto package =
            std::make_shared<PE::Packages::Package>(id, id, version, version, Source(source), shared_from_this());
        package->SetOffersUpdate(false);
        return package;
    }
    void SetInstalled(PE::Interfaces::PackageList packages) {
        std::lock_guard lock(lock_);
        installed_ = std::move(packages);
    }
    int InstalledRuns() const {
        std::lock_guard lock(lock_);
        return runs_;
    }

    using BaseNuGet::FindPackages_UnSafe;
    using BaseNuGet::GetAvailableUpdates_UnSafe;
    using BaseNuGet::GetInstalledPackages_UnSafe;

protected:
    void LoadManagerExecutableFile(bool& found, std::filesystem::path& path, std::string&) override {
        found = true;
        path = "/bin/true";
    }
    void LoadManagerVersion(std::string& version) override { version = "1.0"; }
    std::vector<std::filesystem::path> FindCandidateExecutableFiles() override { return {"/bin/true"}; }
    PE::Interfaces::PackageList GetInstalledPackagesOfTool() override {
        std::lock_guard lock(lock_);
        // The count and the copy belong to one locked step, and the returned copy is made before
        // the lock is released, so a later SetInstalled does not alter it.
        ++runs_;
        return installed_;
    }

private:
    mutable std::mutex lock_;
    PE::Interfaces::PackageList installed_;
    int runs_ = 0;
};

} // namespace NuGetTest
