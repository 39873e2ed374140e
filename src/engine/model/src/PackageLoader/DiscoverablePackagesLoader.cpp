/*
 * Runs package searches: a stored query goes to the managers, and the packages found become rows
 * tagged by what the update and installed lists already hold. ReloadPackages does nothing until a
 * query is set, and a request made during a load is kept as a flag and replayed when the finished
 * event arrives. The query has its own lock and is read afresh for each manager, so a query
 * changed during a load can reach managers that have not been asked yet.
 */
#include "Lumapak/PackageEngine/PackageLoader/DiscoverablePackagesLoader.h"

#include "Lumapak/Core/Processes/CommandLineSafety.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Tools/DangerousTask.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/PackageLoader/InstalledPackagesLoader.h"
#include "Lumapak/PackageEngine/PackageLoader/LoaderInstances.h"
#include "Lumapak/PackageEngine/PackageLoader/UpgradablePackagesLoader.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

#include <algorithm>
#include <utility>

namespace Lumapak::PackageEngine::PackageLoader {

namespace Runtime = Core::Runtime;
using Core::SettingsEngine::Settings;
using Interfaces::PackageList;

DiscoverablePackagesLoader::DiscoverablePackagesLoader(ManagerList managers)
    : AbstractPackageLoader(std::move(managers), LoaderOptions{"DISCOVERABLE_PACKAGES", false, false, false, true}) {
    onFinished_ = FinishedLoading().Subscribe(
        [this](AbstractPackageLoader* const&, const PackageLoadFinishedEventArgs&) { OnFinishedLoading(); });
}

DiscoverablePackagesLoader::~DiscoverablePackagesLoader() = default;

std::shared_ptr<DiscoverablePackagesLoader> DiscoverablePackagesLoader::Create(ManagerList managers) {
    auto loader = std::make_shared<DiscoverablePackagesLoader>(std::move(managers));
    LoaderInstances::Current().SetDiscoverable(loader);
    return loader;
}

std::shared_ptr<DiscoverablePackagesLoader> DiscoverablePackagesLoader::Instance() {
    return LoaderInstances::Current().Discoverable();
}

// Returns a copy made under the lock, so a caller can test and use one consistent value while
// SetQuery runs on another thread.
std::optional<std::string> DiscoverablePackagesLoader::Query() const {
    std::lock_guard lock(queryLock_);
    return query_;
}

// Storing a query does not start a load. An unset query turns ReloadPackages into a no-op, whereas
// an empty string is a real query that some managers accept.
void DiscoverablePackagesLoader::SetQuery(std::optional<std::string> query) {
    std::lock_guard lock(queryLock_);
    query_ = std::move(query);
}

Runtime::Task<void> DiscoverablePackagesLoader::ReloadPackages() {
    if (!Query()) {
        return Runtime::CompletedTask();
    }
    // Requests made during a load collapse into one flag, so three calls lead to one reload, not
    // three.
    if (IsLoading()) {
        reloadRequested_.store(true);
        return Runtime::CompletedTask();
    }
    return ReloadPackagesCore(false);
}

void DiscoverablePackagesLoader::OnFinishedLoading() {
    // The exchange reads and clears the flag in one step, so a request is consumed once and one
    // that arrives afterwards sets the flag again.
    if (reloadRequested_.exchange(false)) {
        Core::CoreTools::FinalizeDangerousTask(ReloadPackages());
    }
}

bool DiscoverablePackagesLoader::IsManagerSearched(const Interfaces::IPackageManager& manager) {
    const auto excluded = Settings::getDictionary(Settings::K::ExcludedSearchManagers);
    if (!excluded) {
        return true;
    }
    // Only an entry holding true excludes a manager; a missing entry or one holding false leaves
    // it searched.
    const auto found = excluded->find(manager.Name());
    return found == excluded->end() || !found->second;
}

bool DiscoverablePackagesLoader::CanSearch(const Interfaces::IPackageManager& manager,
                                           const std::optional<std::string>& query) {
    // Only an empty query depends on the capability. An unset query passes as well, which is why
    // LoadPackagesFromManager tests for that case itself.
    if (query && query->empty()) {
        return manager.Capabilities().CanSearchWithEmptyQuery;
    }
    return true;
}

bool DiscoverablePackagesLoader::WillQueryAnyManager() const {
    const auto query = Query();
    return std::any_of(Managers().begin(), Managers().end(), [&](const auto& manager) {
        return manager->IsReady() && IsManagerSearched(*manager) && CanSearch(*manager, query);
    });
}

AbstractPackageLoader::ManagerListing DiscoverablePackagesLoader::LoadPackagesFromManager(
    Interfaces::IPackageManager& manager) {
    ManagerListing listing;
    const auto query = Query();
    if (!query || !IsManagerSearched(manager) || !CanSearch(manager, query)) {
        return listing;
    }
    const std::string safeQuery = Core::CoreTools::EnsureSafeQueryString(*query);
    // The cleaned text can be empty for two reasons: the user's query was empty, or cleaning
    // removed all of it. The check on the raw query below keeps the second case from running as an
    // empty search.
    if (!safeQuery.empty()) {
        listing.Packages = manager.FindPackages(safeQuery, listing.Incomplete);
        if (listing.Packages.size() > MaxResultsPerManager) {
            listing.Packages.resize(MaxResultsPerManager);
        }
        return listing;
    }
    if (!query->empty()) {
        // The query held only characters that may not reach a tool.
        return listing;
    }
    const PackageList found = manager.FindPackages("", listing.Incomplete);
    // For an empty query the cap applies to each source instead of to the whole manager, so two
    // full sources give twice MaxResultsPerManager. The vector keeps sources in the order first
    // seen: rows from A, B, A come out as both A rows, then B.
    std::vector<std::pair<std::string, PackageList>> bySource;
    for (const auto& package : found) {
        if (!package) {
            continue;
        }
        const auto& source = package->Source()->Name();
        auto group = std::find_if(bySource.begin(), bySource.end(), [&](const auto& g) { return g.first == source; });
        if (group == bySource.end()) {
            bySource.emplace_back(source, PackageList{});
            // Adding to the vector may move its elements and invalidate the iterator, so it is
            // taken again from the end.
            group = std::prev(bySource.end());
        }
        if (group->second.size() < MaxResultsPerManager) {
            group->second.push_back(package);
        }
    }
    for (auto& [source, rows] : bySource) {
        listing.Packages.insert(listing.Packages.end(), rows.begin(), rows.end());
    }
    return listing;
}

Runtime::Task<void> DiscoverablePackagesLoader::WhenAddingPackage(Interfaces::PackagePtr package) {
    // An available update wins over plain presence: a package in both lists gets HasUpdate. The
    // installed list is consulted only when the update list has no match, and either loader may be
    // absent.
    const auto upgradable = UpgradablePackagesLoader::Instance();
    if (upgradable && upgradable->GetEquivalentPackage(package.get())) {
        package->SetTag(Enums::RowTag::HasUpdate);
    } else if (const auto installed = InstalledPackagesLoader::Instance();
               installed && !installed->GetEquivalentPackages(package.get()).empty()) {
        package->SetTag(Enums::RowTag::KnownInstalled);
    }
    return Runtime::CompletedTask();
}

} // namespace Lumapak::PackageEngine::PackageLoader
