#pragma once
// The search results: every searched, ready manager is asked for the query, each answering at most
// 100 rows (100 per source for the empty query). One search runs at a time; a reload asked for
// meanwhile runs once the running one has finished.

#include "Lumapak/Core/Runtime/Event.h"
#include "Lumapak/PackageEngine/PackageLoader/AbstractPackageLoader.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace Lumapak::PackageEngine::PackageLoader {

class DiscoverablePackagesLoader final : public AbstractPackageLoader {
public:
    static constexpr std::size_t MaxResultsPerManager = 100;

    // Use Create, which also makes it the process's instance.
    explicit DiscoverablePackagesLoader(ManagerList managers);
    ~DiscoverablePackagesLoader() override;
    static std::shared_ptr<DiscoverablePackagesLoader> Create(ManagerList managers);
    // The process's instance, or null.
    static std::shared_ptr<DiscoverablePackagesLoader> Instance();

    // The search text; none: the loader does not search.
    std::optional<std::string> Query() const;
    void SetQuery(std::optional<std::string> query);

    // Nothing without a query; while a reload runs, asks for one more afterwards; otherwise a full
    // reload.
    Core::Runtime::Task<void> ReloadPackages();
    bool ReloadRequested() const noexcept { return reloadRequested_.load(); }

    // A manager mapped to true in ExcludedSearchManagers is not searched.
    static bool IsManagerSearched(const Interfaces::IPackageManager& manager);
    // The empty query only with the CanSearchWithEmptyQuery capability; any other query (or none)
    // always.
    static bool CanSearch(const Interfaces::IPackageManager& manager, const std::optional<std::string>& query);
    // Some manager is ready, searched and can search the current query.
    bool WillQueryAnyManager() const;

    ManagerListing LoadPackagesFromManager(Interfaces::IPackageManager& manager) override;
    Core::Runtime::Task<void> WhenAddingPackage(Interfaces::PackagePtr package) override;

protected:
    bool ReloadNeedsNetwork() override { return WillQueryAnyManager(); }
    std::string TypeName() const override { return "Lumapak.PackageEngine.PackageLoader.DiscoverablePackagesLoader"; }

private:
    void OnFinishedLoading();

    mutable std::mutex queryLock_;
    std::optional<std::string> query_;
    std::atomic<bool> reloadRequested_{false};
    Core::Runtime::EventSubscription onFinished_;
};

} // namespace Lumapak::PackageEngine::PackageLoader
