#include "Lumapak/PackageEngine/PackageLoader/AbstractPackageLoader.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Memory/IdleMemoryTrimmer.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Tools/Network.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"
#include "Lumapak/PackageEngine/PackageLoader/PackageIdentity.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace Lumapak::PackageEngine::PackageLoader {

namespace Runtime = Core::Runtime;
using Core::Logging::Logger;
using Interfaces::IPackage;
using Interfaces::IPackageManager;
using Interfaces::PackageList;
using Interfaces::PackagePtr;

namespace {

// How long the collection waits for one unfinished listing before it looks at the next.
constexpr std::chrono::milliseconds CollectPollInterval{100};

constexpr std::uint16_t SelectionOf(const IPackage& row) {
    return static_cast<std::uint16_t>((row.IsChecked() ? 1 : 0) | (row.IsReinstallOnly() ? 0x100 : 0));
}

} // namespace

const PackageLoadFinishedEventArgs& PackageLoadFinishedEventArgs::For(bool listingOnly) {
    static const PackageLoadFinishedEventArgs full{false};
    static const PackageLoadFinishedEventArgs listing{true};
    return listingOnly ? listing : full;
}

// The state one reload keeps for itself, apart from the loader's fields that a later reload or a
// stop replaces.
struct AbstractPackageLoader::Reload {
    std::int64_t LoadId = 0;
    std::uint64_t StartGeneration = 0;
    bool ListingOnly = false;
    bool Finished = false;
    Runtime::TaskCompletionSource<void> Completion;
    std::map<const IPackageManager*, Runtime::TaskCompletionSource<void>> ManagerCompletions;

    void SignalManager(const IPackageManager* manager) {
        const auto found = ManagerCompletions.find(manager);
        if (found != ManagerCompletions.end()) {
            found->second.TrySetResult();
        }
    }
};

AbstractPackageLoader::AbstractPackageLoader(ManagerList managers, LoaderOptions options)
    : managers_(std::move(managers)), options_(std::move(options)) {}

AbstractPackageLoader::~AbstractPackageLoader() = default;

std::int64_t AbstractPackageLoader::KeyOf(const IPackage& package) const {
    return options_.KeysByVersion ? package.IdentityVersionHash() : package.IdentityHash();
}

Runtime::Task<bool> AbstractPackageLoader::IsPackageValid(PackagePtr) { return Runtime::FromResult(true); }

Runtime::Task<void> AbstractPackageLoader::WhenAddingPackage(PackagePtr) { return Runtime::CompletedTask(); }

Runtime::Task<void> AbstractPackageLoader::WaitBeforeLoadingFromManagerAsync(const std::shared_ptr<IPackageManager>&) {
    return Runtime::CompletedTask();
}

// --- Rows ----------------------------------------------------------------------------------------

bool AbstractPackageLoader::ContainsKey(std::int64_t key) const {
    std::shared_lock lock(rowsLock_);
    return rowIndex_.contains(key);
}

PackagePtr AbstractPackageLoader::RowAt(std::int64_t key) const {
    std::shared_lock lock(rowsLock_);
    const auto found = rowIndex_.find(key);
    return found == rowIndex_.end() ? nullptr : found->second->second;
}

bool AbstractPackageLoader::InsertIfAbsent(std::int64_t key, const PackagePtr& package) {
    std::unique_lock lock(rowsLock_);
    if (rowIndex_.contains(key)) {
        return false;
    }
    rows_.emplace_back(key, package);
    rowIndex_.emplace(key, std::prev(rows_.end()));
    return true;
}

bool AbstractPackageLoader::EraseKey(std::int64_t key) {
    std::unique_lock lock(rowsLock_);
    const auto found = rowIndex_.find(key);
    if (found == rowIndex_.end()) {
        return false;
    }
    rows_.erase(found->second);
    rowIndex_.erase(found);
    return true;
}

void AbstractPackageLoader::EraseAll() {
    std::unique_lock lock(rowsLock_);
    rowIndex_.clear();
    rows_.clear();
}

PackageList AbstractPackageLoader::Packages() const {
    std::shared_lock lock(rowsLock_);
    PackageList copy;
    copy.reserve(rows_.size());
    for (const auto& [key, row] : rows_) {
        copy.push_back(row);
    }
    return copy;
}

std::size_t AbstractPackageLoader::Count() const {
    std::shared_lock lock(rowsLock_);
    return rows_.size();
}

// --- State ---------------------------------------------------------------------------------------

bool AbstractPackageLoader::IsLoading() const {
    std::lock_guard lock(lock_);
    return isLoading_;
}

bool AbstractPackageLoader::IsLoaded() const {
    std::lock_guard lock(lock_);
    return isLoaded_;
}

bool AbstractPackageLoader::LastLoadReportedFailures() const {
    std::lock_guard lock(lock_);
    return lastLoadReportedFailures_;
}

std::optional<CompletedPackageScan> AbstractPackageLoader::LastCompletedScan() const {
    std::lock_guard lock(lock_);
    return lastCompletedScan_;
}

bool AbstractPackageLoader::IsCurrent(std::int64_t loadId) const {
    std::lock_guard lock(lock_);
    return loadId_ == loadId;
}

void AbstractPackageLoader::RaisePackagesChanged(PackagesChangedEvent change) { packagesChanged_.Raise(this, change); }

void AbstractPackageLoader::InvokeFinishedLoadingEvent(bool listingOnly) {
    finishedLoading_.Raise(this, PackageLoadFinishedEventArgs::For(listingOnly));
    Core::Memory::IdleMemoryTrimmer::Request();
}

// --- Reload --------------------------------------------------------------------------------------

Runtime::Task<void> AbstractPackageLoader::ReloadPackagesCore(bool listingOnly) {
    if (options_.ReloadLocked) {
        RaisePackagesChanged({});
        return Runtime::CompletedTask();
    }
    std::optional<Runtime::Task<void>> running;
    auto reload = std::make_shared<Reload>();
    {
        std::unique_lock lock(lock_);
        if (isLoading_) {
            if (listingOnly || !loadListingOnly_ || !loadCompletion_) {
                lock.unlock();
                Logger::Debug("[" + TypeName() + "] Packages are already being loaded!!!", "ReloadPackagesCore");
                return Runtime::CompletedTask();
            }
            running = loadCompletion_->GetTask();
        } else {
            reload->StartGeneration = generation_.fetch_add(1) + 1;
            reload->LoadId = static_cast<std::int64_t>(reload->StartGeneration);
            reload->ListingOnly = listingOnly;
            for (const auto& manager : managers_) {
                reload->ManagerCompletions.try_emplace(manager.get());
            }
            loadId_ = reload->LoadId;
            loadCompletion_ = reload->Completion;
            managerCompletions_ = reload->ManagerCompletions;
            loadListingOnly_ = listingOnly;
            isLoading_ = true;
            lastLoadReportedFailures_ = false;
        }
    }
    auto self = shared_from_this();
    if (running) {
        // A full reload waits for the listing-only one to end, then tries again.
        return Runtime::Run([self, wait = *running, listingOnly] {
            wait.Wait();
            self->ReloadPackagesCore(listingOnly).Wait();
        });
    }
    return Runtime::Run([self, reload] { self->RunReload(reload); });
}

void AbstractPackageLoader::RunReload(const std::shared_ptr<Reload>& reload) {
    try {
        startedLoading_.Raise(this);
        RememberSelectionState();
        EraseAll();
        {
            std::lock_guard lock(lock_);
            isLoaded_ = false;
        }
        RaisePackagesChanged({});
        if (options_.WaitsForNetwork && ReloadNeedsNetwork()) {
            Core::CoreTools::WaitForInternetConnection().Get();
        }
        auto succeeded = CollectListings(reload);
        {
            std::lock_guard lock(lock_);
            if (loadId_ == reload->LoadId) {
                lastCompletedScan_ = CompletedPackageScan{std::make_shared<const PackageList>(Packages()),
                                                          Runtime::Clock::Current().UtcNow(), std::move(succeeded),
                                                          reload->StartGeneration};
                isLoading_ = false;
                isLoaded_ = true;
                reload->Finished = true;
            }
        }
        if (reload->Finished) {
            InvokeFinishedLoadingEvent(reload->ListingOnly);
        }
    } catch (...) {
        Logger::Error(std::current_exception(), "ReloadPackagesCore");
        bool raise = false;
        {
            std::lock_guard lock(lock_);
            if (!reload->Finished && loadId_ == reload->LoadId) {
                lastLoadReportedFailures_ = true;
                isLoading_ = false;
                raise = true;
            }
        }
        if (raise) {
            try {
                InvokeFinishedLoadingEvent(reload->ListingOnly);
            } catch (...) {
                Logger::Error(std::current_exception(), "ReloadPackagesCore");
            }
        }
    }
    for (auto& [manager, completion] : reload->ManagerCompletions) {
        completion.TrySetResult();
    }
    {
        std::lock_guard lock(lock_);
        if (loadCompletion_ && loadCompletion_->GetTask().Id() == reload->Completion.GetTask().Id()) {
            loadCompletion_.reset();
        }
    }
    reload->Completion.TrySetResult();
}

AbstractPackageLoader::ManagerSet AbstractPackageLoader::CollectListings(const std::shared_ptr<Reload>& reload) {
    struct Pending {
        Runtime::Task<ManagerListing> Listing;
        std::shared_ptr<IPackageManager> Manager;
    };
    std::vector<Pending> pending;
    auto self = shared_from_this();
    for (const auto& manager : managers_) {
        if (!manager->IsReady()) {
            reload->SignalManager(manager.get());
            continue;
        }
        const bool listingOnly = reload->ListingOnly;
        pending.push_back({Runtime::Run([self, manager, listingOnly] {
                               self->WaitBeforeLoadingFromManagerAsync(manager).Get();
                               std::optional<Listing::PackageListingScope::Exit> scope;
                               if (listingOnly) {
                                   scope.emplace(Listing::PackageListingScope::EnterListingOnly());
                               }
                               return self->LoadPackagesFromManager(*manager);
                           }),
                           manager});
    }

    auto succeeded = std::make_shared<std::vector<std::shared_ptr<IPackageManager>>>();
    while (!pending.empty()) {
        const auto snapshot = pending;
        for (const auto& entry : snapshot) {
            if (!entry.Listing.IsCompleted()) {
                try {
                    entry.Listing.WaitFor(CollectPollInterval);
                } catch (...) {
                    // Its error is looked at below.
                }
            }
            if (!entry.Listing.IsCompleted()) {
                continue;
            }
            if (entry.Listing.IsFaulted() || entry.Listing.IsCanceled()) {
                (void)entry.Listing.Error();
                std::lock_guard lock(lock_);
                lastLoadReportedFailures_ = true;
            } else {
                const ManagerListing listing = entry.Listing.Get();
                if (listing.Incomplete && entry.Manager->IsReady()) {
                    std::lock_guard lock(lock_);
                    lastLoadReportedFailures_ = true;
                }
                if (IsCurrent(reload->LoadId)) {
                    PackageList added;
                    for (const auto& package : listing.Packages) {
                        if (!package || ContainsKey(KeyOf(*package))) {
                            continue;
                        }
                        if (IsPackageValid(package).Get()) {
                            added.push_back(package);
                            AddPackageCore(package, true);
                        }
                    }
                    RaisePackagesChanged({true, std::move(added), {}});
                    if (!listing.Incomplete &&
                        std::find(succeeded->begin(), succeeded->end(), entry.Manager) == succeeded->end()) {
                        succeeded->push_back(entry.Manager);
                    }
                }
            }
            reload->SignalManager(entry.Manager.get());
            std::erase_if(pending, [&](const Pending& p) { return p.Listing.Id() == entry.Listing.Id(); });
        }
    }

    return succeeded;
}

void AbstractPackageLoader::StopLoading(bool raise) {
    bool listingOnly = false;
    std::optional<Runtime::TaskCompletionSource<void>> completion;
    std::vector<Runtime::TaskCompletionSource<void>> managers;
    {
        std::lock_guard lock(lock_);
        listingOnly = isLoading_ && loadListingOnly_;
        loadId_ = -1;
        isLoaded_ = false;
        isLoading_ = false;
        completion = std::exchange(loadCompletion_, std::nullopt);
        for (const auto& [manager, source] : managerCompletions_) {
            managers.push_back(source);
        }
    }
    if (completion) {
        completion->TrySetResult();
    }
    for (auto& source : managers) {
        source.TrySetResult();
    }
    if (raise) {
        InvokeFinishedLoadingEvent(listingOnly);
    }
}

void AbstractPackageLoader::ClearPackages(bool raise) {
    StopLoading(raise);
    EraseAll();
    {
        std::lock_guard lock(lock_);
        isLoaded_ = false;
        isLoading_ = false;
    }
    RaisePackagesChanged({});
}

Runtime::Task<void> AbstractPackageLoader::WaitForManagerAsync(const IPackageManager& manager) const {
    std::lock_guard lock(lock_);
    if (isLoading_) {
        const auto found = managerCompletions_.find(&manager);
        if (found != managerCompletions_.end()) {
            return found->second.GetTask();
        }
    }
    return Runtime::CompletedTask();
}

void AbstractPackageLoader::RememberSelectionState() {
    const auto rows = Packages();
    std::lock_guard lock(selectionLock_);
    selectionMemory_.clear();
    for (const auto& row : rows) {
        selectionMemory_[KeyOf(*row)] = SelectionOf(*row);
    }
}

// --- Adding and removing -------------------------------------------------------------------------

void AbstractPackageLoader::AddPackageCore(const PackagePtr& package, bool useMemory) {
    const auto key = KeyOf(*package);
    if (ContainsKey(key)) {
        return;
    }
    bool checked = options_.ChecksAddedPackages && !package->IsReinstallOnly();
    if (useMemory) {
        std::lock_guard lock(selectionLock_);
        const auto found = selectionMemory_.find(key);
        // A remembered choice applies to a reinstall-only row only when it was one already.
        if (found != selectionMemory_.end() && ((found->second & 0xFF00) != 0 || !package->IsReinstallOnly())) {
            checked = (found->second & 0xFF) != 0;
        }
    }
    package->SetIsChecked(checked);
    WhenAddingPackage(package).Get();
    InsertIfAbsent(key, package);
}

Runtime::Task<void> AbstractPackageLoader::AddPackage(PackagePtr package, bool useMemory) {
    if (!package) {
        return Runtime::CompletedTask();
    }
    return Runtime::Run([self = shared_from_this(), package, useMemory] { self->AddPackageCore(package, useMemory); });
}

Runtime::Task<void> AbstractPackageLoader::AddForeign(PackagePtr package) {
    if (!package) {
        return Runtime::CompletedTask();
    }
    return Runtime::Run([self = shared_from_this(), package] {
        self->AddPackageCore(package, false);
        self->RaisePackagesChanged({true, {package}, {}});
    });
}

void AbstractPackageLoader::Remove(const PackagePtr& package) {
    if (!package) {
        return;
    }
    if (EraseKey(KeyOf(*package))) {
        RaisePackagesChanged({true, {}, {package}});
        return;
    }
    auto row = FindScopeTolerant(*package);
    if (!row) {
        row = FindFromAnySource(*package);
    }
    if (row) {
        EraseKey(KeyOf(*row));
        RaisePackagesChanged({true, {}, {row}});
    }
}

// --- Lookups -------------------------------------------------------------------------------------

PackagePtr AbstractPackageLoader::GetEquivalentPackage(const IPackage* package) const {
    if (!package) {
        return nullptr;
    }
    if (auto row = RowAt(KeyOf(*package))) {
        return row;
    }
    if (auto row = FindScopeTolerant(*package)) {
        return row;
    }
    return FindFromAnySource(*package);
}

PackageList AbstractPackageLoader::GetEquivalentPackages(const IPackage* package) const {
    PackageList found;
    if (!package) {
        return found;
    }
    for (const auto& row : Packages()) {
        if (row->Identity() == package->Identity() || PackageIdentity::IsSamePackageFromAnySource(*row, *package)) {
            found.push_back(row);
        }
    }
    return found;
}

PackagePtr AbstractPackageLoader::FindScopeTolerant(const IPackage& package) const {
    if (!IsInstalledLoader() || !package.Manager()->Capabilities().DistinguishesPackagesBySource) {
        return nullptr;
    }
    const auto managerId = package.Manager()->Id();
    PackagePtr candidate;
    for (const auto& row : Packages()) {
        const bool matches = row->Manager()->Id() == managerId && row->Source()->Name() == package.Source()->Name() &&
                             row->Identity().Context() == package.Identity().Context() && row->Id() == package.Id() &&
                             row->Version() == package.Version() &&
                             (!row->NormalizedScope() || !package.NormalizedScope());
        if (!matches) {
            continue;
        }
        if (candidate) {
            return nullptr;
        }
        candidate = row;
    }
    return candidate;
}

PackagePtr AbstractPackageLoader::FindFromAnySource(const IPackage& package) const {
    if (package.Manager()->Capabilities().DistinguishesPackagesBySource) {
        return nullptr;
    }
    const bool installed = IsInstalledLoader();
    PackagePtr candidate;
    for (const auto& row : Packages()) {
        if (!PackageIdentity::IsSamePackageFromAnySource(*row, package)) {
            continue;
        }
        if (options_.KeysByVersion && row->Version() != package.Version()) {
            continue;
        }
        if (installed && row->NormalizedScope() && package.NormalizedScope() &&
            *row->NormalizedScope() != *package.NormalizedScope()) {
            continue;
        }
        if (!installed) {
            return row;
        }
        if (candidate) {
            return nullptr;
        }
        candidate = row;
    }
    return candidate;
}

} // namespace Lumapak::PackageEngine::PackageLoader
