#pragma once
// One list of package rows gathered from the managers: search results, installed packages or
// available updates. A reload asks every ready manager in parallel and adds each manager's rows as
// soon as it answers; rows are keyed by their identity hash (or identity and installed version), and
// lookups find the row standing for a package even when its scope or source differs.
//
// Loaders are owned by std::shared_ptr (their tasks keep them alive). The rows and the selection
// memory are read without the loader's lock; the lock guards the loading state. Each reload gets
// the next generation number as its id, so a reload overtaken by a stop or a later reload never
// touches the rows again.

#include "Lumapak/Core/Runtime/Event.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/PackageEngine/Interfaces/Forward.h"
#include "Lumapak/PackageEngine/PackageLoader/CompletedPackageScan.h"
#include "Lumapak/PackageEngine/PackageLoader/PackageLoaderEvents.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Lumapak::PackageEngine::PackageLoader {

struct LoaderOptions {
    // "DISCOVERABLE_PACKAGES", "INSTALLED_PACKAGES" or "UPGRADABLE_PACKAGES".
    std::string LoaderIdentifier = {};
    // Rows are keyed by IdentityVersionHash, so installed versions of one package live side by side.
    bool KeysByVersion = false;
    // A reload only announces a reset and loads nothing.
    bool ReloadLocked = false;
    // New rows start checked, unless they are reinstall-only updates.
    bool ChecksAddedPackages = false;
    // A reload first waits for an internet connection.
    bool WaitsForNetwork = false;
};

class AbstractPackageLoader : public std::enable_shared_from_this<AbstractPackageLoader> {
public:
    using ManagerList = std::vector<std::shared_ptr<Interfaces::IPackageManager>>;
    using PackagesChangedHandler = Core::Runtime::Event<AbstractPackageLoader*, PackagesChangedEvent>;
    using FinishedLoadingHandler = Core::Runtime::Event<AbstractPackageLoader*, PackageLoadFinishedEventArgs>;
    using StartedLoadingHandler = Core::Runtime::Event<AbstractPackageLoader*>;

    // What a manager's listing gave.
    struct ManagerListing {
        Interfaces::PackageList Packages;
        bool Incomplete = false;
    };

    AbstractPackageLoader(ManagerList managers, LoaderOptions options);
    virtual ~AbstractPackageLoader();
    AbstractPackageLoader(const AbstractPackageLoader&) = delete;
    AbstractPackageLoader& operator=(const AbstractPackageLoader&) = delete;

    // One reload. The registration happens before the call returns: a reload while one runs is
    // dropped (logged), unless it is a full reload meeting a listing-only one, which waits for that to
    // end and then runs. The task never fails: errors of the reload are logged.
    Core::Runtime::Task<void> ReloadPackagesCore(bool listingOnly);

    // Abandons the running reload: it adds nothing more, records no scan and raises no
    // FinishedLoading; waiters of WaitForManagerAsync are released. With `raise`, FinishedLoading
    // follows (with the abandoned reload's listing-only flag).
    void StopLoading(bool raise = true);
    // StopLoading, then empties the rows and raises a reset PackagesChanged.
    void ClearPackages(bool raise = true);

    // Adds the row unless its key is present (then nothing runs); with `useMemory` it takes the
    // checked state remembered before the reload. Announces nothing.
    Core::Runtime::Task<void> AddPackage(Interfaces::PackagePtr package, bool useMemory);
    // Adds a row another component produced and announces it in Added, also when its key was
    // already present (the present row stays). Nothing for null.
    Core::Runtime::Task<void> AddForeign(Interfaces::PackagePtr package);
    // Removes the row under the package's key, else the one row found by FindScopeTolerant, then
    // FindFromAnySource, and announces the row removed. Nothing for null or when none is found.
    void Remove(const Interfaces::PackagePtr& package);

    // The row under the package's key, else FindScopeTolerant, else FindFromAnySource; null for null.
    Interfaces::PackagePtr GetEquivalentPackage(const Interfaces::IPackage* package) const;
    // Every row with an equal identity or the same package from any source, in map order.
    Interfaces::PackageList GetEquivalentPackages(const Interfaces::IPackage* package) const;
    // In the installed loader, for managers that distinguish packages by source: the one row of the
    // same manager, source, context, id and installed version of which at least one has no scope;
    // null when there is none or more than one, and always null in the other loaders.
    Interfaces::PackagePtr FindScopeTolerant(const Interfaces::IPackage& package) const;
    // For managers that do not distinguish packages by source: the first row that is the same
    // package from any source (the same installed version too when keyed by version; in the
    // installed loader equal scopes when both have one, and only when it is the one such row).
    Interfaces::PackagePtr FindFromAnySource(const Interfaces::IPackage& package) const;

    // Completes when the running reload is done with the manager; completed when none runs or the
    // reload does not ask it.
    Core::Runtime::Task<void> WaitForManagerAsync(const Interfaces::IPackageManager& manager) const;

    // Remembers every row's checked and reinstall-only state, for the reload that follows.
    void RememberSelectionState();
    // Raises FinishedLoading, then asks for an idle memory trim.
    void InvokeFinishedLoadingEvent(bool listingOnly);

    // A copy of the rows, in map order.
    Interfaces::PackageList Packages() const;
    std::size_t Count() const;
    bool IsLoading() const;
    bool IsLoaded() const;
    bool LastLoadReportedFailures() const;
    std::optional<CompletedPackageScan> LastCompletedScan() const;
    // The number of reloads that have started.
    std::uint64_t Generation() const noexcept { return generation_.load(); }
    const std::string& LoaderIdentifier() const noexcept { return options_.LoaderIdentifier; }
    const ManagerList& Managers() const noexcept { return managers_; }
    bool KeysByVersion() const noexcept { return options_.KeysByVersion; }
    bool ChecksAddedPackages() const noexcept { return options_.ChecksAddedPackages; }

    PackagesChangedHandler& PackagesChanged() { return packagesChanged_; }
    FinishedLoadingHandler& FinishedLoading() { return finishedLoading_; }
    StartedLoadingHandler& StartedLoading() { return startedLoading_; }

    // The class's listing of one manager.
    virtual ManagerListing LoadPackagesFromManager(Interfaces::IPackageManager& manager) = 0;
    // Whether a listed row stays; true unless the class says otherwise.
    virtual Core::Runtime::Task<bool> IsPackageValid(Interfaces::PackagePtr package);
    // Runs before a row is inserted (it marks the other loaders' rows).
    virtual Core::Runtime::Task<void> WhenAddingPackage(Interfaces::PackagePtr package);

protected:
    // Runs on the manager's task before its listing; completed by default.
    virtual Core::Runtime::Task<void> WaitBeforeLoadingFromManagerAsync(
        const std::shared_ptr<Interfaces::IPackageManager>& manager);
    // Whether this reload may need the network (the discoverable loader asks only when it will
    // query some manager).
    virtual bool ReloadNeedsNetwork() { return true; }
    // The class's full name for log lines.
    virtual std::string TypeName() const = 0;
    // Whether FindScopeTolerant may answer at all and FindFromAnySource must find one row only.
    virtual bool IsInstalledLoader() const { return false; }

    std::int64_t KeyOf(const Interfaces::IPackage& package) const;

private:
    struct Reload;

    void RunReload(const std::shared_ptr<Reload>& reload);
    using ManagerSet = std::shared_ptr<const std::vector<std::shared_ptr<Interfaces::IPackageManager>>>;
    // Asks the ready managers and adds their rows; gives the managers that answered completely.
    ManagerSet CollectListings(const std::shared_ptr<Reload>& reload);
    void AddPackageCore(const Interfaces::PackagePtr& package, bool useMemory);
    void RaisePackagesChanged(PackagesChangedEvent change);
    bool IsCurrent(std::int64_t loadId) const;

    // The rows, in insertion order.
    bool ContainsKey(std::int64_t key) const;
    Interfaces::PackagePtr RowAt(std::int64_t key) const;
    bool InsertIfAbsent(std::int64_t key, const Interfaces::PackagePtr& package);
    bool EraseKey(std::int64_t key);
    void EraseAll();

    const ManagerList managers_;
    const LoaderOptions options_;

    mutable std::shared_mutex rowsLock_;
    std::list<std::pair<std::int64_t, Interfaces::PackagePtr>> rows_;
    std::unordered_map<std::int64_t, std::list<std::pair<std::int64_t, Interfaces::PackagePtr>>::iterator> rowIndex_;

    mutable std::mutex selectionLock_;
    std::unordered_map<std::int64_t, std::uint16_t> selectionMemory_;

    mutable std::mutex lock_;
    bool isLoading_ = false;
    bool isLoaded_ = false;
    bool lastLoadReportedFailures_ = false;
    bool loadListingOnly_ = false;
    // The running reload's generation; -1 after a stop, 0 before the first reload.
    std::int64_t loadId_ = 0;
    std::atomic<std::uint64_t> generation_{0};
    std::optional<Core::Runtime::TaskCompletionSource<void>> loadCompletion_;
    std::map<const Interfaces::IPackageManager*, Core::Runtime::TaskCompletionSource<void>> managerCompletions_;
    std::optional<CompletedPackageScan> lastCompletedScan_;

    PackagesChangedHandler packagesChanged_;
    FinishedLoadingHandler finishedLoading_;
    StartedLoadingHandler startedLoading_;
};

} // namespace Lumapak::PackageEngine::PackageLoader
