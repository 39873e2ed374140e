// The scan: each ready manager's installed packages and offered updates become the workspace's two
// inventory arrays (updates through the update filter), its state says how the listing went, and
// the engine's installed loader, the check time and the saved state follow.

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"
#include "Lumapak/PackageEngine/Managers/ManagerCapabilities.h"
#include "Lumapak/PackageEngine/PackageLoader/InstalledPackagesLoader.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/Platform/FreeMemory.h"
#include "RedactedError.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

#include <exception>
#include <map>
#include <set>
#include <utility>

namespace VKZ::UpdateManager::Core {

namespace Runtime = Lumapak::Core::Runtime;
namespace Text = Lumapak::Core::Text;
using Lumapak::Core::IoError;
using Lumapak::PackageEngine::Interfaces::PackageList;
using Lumapak::PackageEngine::Interfaces::PackagePtr;
using Lumapak::PackageEngine::Listing::PackageListingScope;
using Lumapak::PackageEngine::Packages::OverridenInstallationOptions;
using Lumapak::PackageEngine::Packages::Package;

namespace {

// One listing on the pool, waited for in full. The token keeps it from starting and, once it runs,
// ends it: the listing's processes are killed and no second attempt follows. An incomplete listing
// fails the manager.
PackageList RunListing(const VkzWorkspace::ManagerPtr& manager, bool updates, const Runtime::CancellationToken& token,
                       const char* incompleteMessage) {
    struct Listing {
        PackageList Rows;
        bool Incomplete = false;
    };
    auto listing = Runtime::Run(
                       [manager, updates, token] {
                           const auto cancellation = PackageListingScope::CancelWith(token);
                           Listing result;
                           result.Rows = updates ? manager->GetAvailableUpdates(result.Incomplete)
                                                 : manager->GetInstalledPackages(result.Incomplete);
                           return result;
                       },
                       token)
                       .Get();
    token.ThrowIfCancellationRequested();
    if (listing.Incomplete) {
        throw IoError(incompleteMessage);
    }
    return std::move(listing.Rows);
}

// The update filter: offered updates grouped by identifier (ignoring case, in the order of each
// group's first member), each paired with the installed packages of the same identifier (and source,
// where sources separate packages) whose installed version the manager orders before the offered
// one. A group offered by more than one source makes its rows ambiguous.
InventoryRows FilterUpdates(const VkzWorkspace::ManagerPtr& manager, const std::string& label,
                            const PackageList& offered, const PackageList& installed) {
    std::vector<std::vector<PackagePtr>> groups;
    std::map<std::string, std::size_t> groupOfId;
    for (const auto& update : offered) {
        const auto [at, added] = groupOfId.try_emplace(Text::ToUpperInvariant(update->Id()), groups.size());
        if (added) {
            groups.emplace_back();
        }
        groups[at->second].push_back(update);
    }

    const bool sourcesSeparate = manager->Capabilities().DistinguishesPackagesBySource;
    InventoryRows rows;
    for (const auto& group : groups) {
        std::set<std::string> sources;
        for (const auto& update : group) {
            sources.insert(update->Identity().Source());
        }
        const bool ambiguous = sources.size() > 1;
        for (const auto& update : group) {
            for (const auto& present : installed) {
                if (!Text::EqualsIgnoreCase(present->Id(), update->Id()) ||
                    (sourcesSeparate && present->Identity().Source() != update->Identity().Source())) {
                    continue;
                }
                const auto order = manager->CompareVersions(present->Version(), update->NewVersion());
                if (!order || *order >= 0) {
                    continue;
                }
                OverridenInstallationOptions overrides;
                overrides.Scope = present->Overrides().Scope;
                overrides.Architecture = present->Overrides().Architecture;
                rows.emplace_back(std::make_shared<Package>(present->Name(), present->Id(), present->Version(),
                                                            update->NewVersion(), update->Source(), manager,
                                                            std::move(overrides)),
                                  label, ambiguous);
            }
        }
    }
    return rows;
}

// The rows without repeats: of the rows with equal policy key and version text (installed or
// offered), only the first stays.
InventoryRows WithoutDuplicates(InventoryRows rows, bool byOfferedVersion) {
    std::set<std::pair<std::string, std::string>> seen;
    InventoryRows kept;
    for (auto& row : rows) {
        const auto& package = *row.Package();
        if (seen.emplace(row.PolicyKey(), byOfferedVersion ? package.NewVersion() : package.Version()).second) {
            kept.push_back(std::move(row));
        }
    }
    return kept;
}

} // namespace

VkzWorkspace::Task<void> VkzWorkspace::ScanAsync(CancellationToken token, bool wait,
                                                 std::optional<std::string> managerFilter) {
    return RunTracked([this, token = std::move(token), wait, filter = std::move(managerFilter)] {
        auto gate = wait ? TakeScanGate(token) : TakeScanGateFor(std::chrono::nanoseconds::zero(), token);
        if (!gate) {
            return;
        }
        isScanning_.store(true);
        std::exception_ptr failure;
        try {
            RaiseChanged();

            std::vector<ManagerEntry> entries;
            InventoryList previousInstalled;
            InventoryList previousUpdates;
            {
                const auto lock = LockList();
                entries = managers_;
                previousInstalled = installed_;
                previousUpdates = updates_;
            }

            InventoryRows installed;
            InventoryRows updates;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                token.ThrowIfCancellationRequested();
                const auto& [manager, label] = entries[i];
                if ((filter && manager->Id() != *filter) || !manager->IsReady()) {
                    continue;
                }
                ManagerState state{manager, label, "Prüfung erfolgreich", std::nullopt};
                try {
                    manager->InvalidateInstalledPackages();
                    const auto present =
                        RunListing(manager, false, token, "Das Inventar konnte nicht vollständig gelesen werden.");
                    for (const auto& package : present) {
                        installed.emplace_back(package, label, false);
                    }
                    const auto offered =
                        RunListing(manager, true, token, "Die Updatequelle konnte nicht vollständig geprüft werden.");
                    for (auto& row : FilterUpdates(manager, label, offered, present)) {
                        updates.push_back(std::move(row));
                    }
                } catch (const Lumapak::Core::OperationCanceledError&) {
                    throw;
                } catch (...) {
                    state.Status = "Prüfung fehlgeschlagen";
                    state.Error = RedactedMessage(std::current_exception());
                    // The manager keeps what the last scan found installed.
                    for (const auto& row : *previousInstalled) {
                        if (row.Package()->Manager() == manager) {
                            installed.push_back(row);
                        }
                    }
                }
                const auto lock = LockList();
                if (i < managerStates_.size()) {
                    managerStates_[i] = std::move(state);
                }
            }

            if (filter) {
                // The other managers' rows survive a scan of one.
                for (const auto& row : *previousInstalled) {
                    if (row.Package()->Manager()->Id() != *filter) {
                        installed.push_back(row);
                    }
                }
                for (const auto& row : *previousUpdates) {
                    if (row.Package()->Manager()->Id() != *filter) {
                        updates.push_back(row);
                    }
                }
            }
            auto published = MakeInventory(WithoutDuplicates(std::move(installed), false));
            {
                auto newUpdates = MakeInventory(WithoutDuplicates(std::move(updates), true));
                const auto lock = LockList();
                installed_ = published;
                std::swap(updates_, newUpdates);
            }

            if (const auto loader = Lumapak::PackageEngine::PackageLoader::InstalledPackagesLoader::Instance()) {
                loader->ClearPackages();
                for (const auto& row : *published) {
                    loader->AddForeign(row.Package()).Get();
                }
            }

            if (!isFiltered_.load() && !filter) {
                const auto now = LocalNow();
                const auto state = LockState();
                state->LastCheck = now;
            }
            SaveStateAsync().Get();

            if (updatesFound_.SubscriberCount() > 0) {
                const auto rows = Updates();
                std::int32_t allowed = 0;
                for (const auto& row : *rows) {
                    allowed += IsAllowed(row) ? 1 : 0;
                }
                RaiseUpdatesFound(allowed);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        isScanning_.store(false);
        gate.Release();
        RaiseChanged();
        // What the scan held while it ran (tools' outputs, answers, rows it replaced) is free by now;
        // a program resting until the next scan keeps no pages of it.
        Lumapak::Platform::ReleaseFreeHeapMemory();
        if (failure) {
            std::rethrow_exception(failure);
        }
    });
}

} // namespace VKZ::UpdateManager::Core
