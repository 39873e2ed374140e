/*
 * Finds packages in the native WinGet catalogs and remembers what was learned about them.
 * GetPackage is the base: the details, local identifier and installer lookups first try their own
 * cache, then take the catalog object from it and store what they derive. The caches are shared by
 * the process, keyed by the package's identity hash, and bounded by one tracker that drops a key
 * from each of them together. CanInstallExactVersion stands apart and searches the catalog afresh
 * each time. Without a current factory and manager, lookups that miss the cache find nothing.
 */
#include "Lumapak/PackageEngine/WinGet/NativePackageHandler.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/Tasks/PinnedLruKeyTracker.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/WinGet/NativeWinGetHelper.h"
#include "Lumapak/PackageEngine/WinGet/WinGet.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace Lumapak::PackageEngine::WinGet {

namespace {

namespace D = Platform::Deployment;
namespace Text = Core::Text;
using Core::Logging::Logger;

// A map read by any thread; written only under the tracker's lock.
template <class V> class KeyMap {
public:
    // Returns a copy, so the caller can go on using the value after the lock is gone, even if the
    // key is erased meanwhile.
    std::optional<V> Find(std::int64_t key) const {
        std::shared_lock lock(mutex_);
        const auto it = map_.find(key);
        return it == map_.end() ? std::nullopt : std::optional<V>(it->second);
    }
    bool Contains(std::int64_t key) const {
        std::shared_lock lock(mutex_);
        return map_.contains(key);
    }
    void Set(std::int64_t key, V value) {
        std::unique_lock lock(mutex_);
        map_.insert_or_assign(key, std::move(value));
    }
    void Erase(std::int64_t key) {
        std::unique_lock lock(mutex_);
        map_.erase(key);
    }
    void Clear() {
        std::unique_lock lock(mutex_);
        map_.clear();
    }

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::int64_t, V> map_;
};

// Five maps share one tracker, so its key limit bounds them all. A key may be present in some maps
// and absent from others.
struct Caches {
    KeyMap<std::shared_ptr<D::ICatalogPackage>> packages;
    KeyMap<D::CatalogPackageMetadata> details;
    KeyMap<D::PackageInstallerInfo> installInstallers;
    KeyMap<D::PackageInstallerInfo> uninstallInstallers;
    KeyMap<std::string> localIdentifiers;
    Core::Tasks::PinnedLruKeyTracker<std::int64_t> tracker{NativePackageHandler::MaxTrackedKeys};

    // Clears the key from each map, because the tracker no longer counts it and an entry left
    // behind would never be evicted. A new map has to be added here, in Clear and in StateOf.
    void Evict(std::int64_t key) {
        packages.Erase(key);
        details.Erase(key);
        installInstallers.Erase(key);
        uninstallInstallers.Erase(key);
        localIdentifiers.Erase(key);
    }
    // Storing through the tracker is what makes an entry count towards the limit. Writing to a map
    // directly would leave a value that no eviction reaches.
    void Track(std::int64_t key, const std::function<void()>& store) {
        tracker.Touch(key, store, [this](const std::int64_t& evicted) { Evict(evicted); });
    }
};

Caches& State() {
    // Never destroyed: pool threads may still use it while the process exits.
    static Caches* const caches = new Caches();
    return *caches;
}

// A hit also marks the key as recently used, which protects the package's entries in the other
// maps as well. A miss leaves the tracker alone.
template <class V> std::optional<V> Read(const KeyMap<V>& map, std::int64_t key) {
    auto hit = map.Find(key);
    if (hit) {
        State().tracker.Refresh(key);
    }
    return hit;
}

// A package without a source gives an empty name.
std::string SourceName(const Interfaces::IPackage& package) {
    return package.Source() ? package.Source()->Name() : std::string();
}

using Lumapak::Core::Text::IsBlank;

// The package on its own catalog by an exact identifier search; none (logged) when the catalog is
// unknown or unreachable or does not hold it.
std::shared_ptr<D::ICatalogPackage> FindPackageOnCatalog(const Interfaces::IPackage& package) {
    constexpr std::string_view Caller = "_findPackageOnCatalog";
    const auto manager = NativeWinGetHelper::CurrentManager();
    const auto factory = NativeWinGetHelper::CurrentFactory();
    // Both are needed: the manager opens the catalog, and the factory creates the option objects
    // for the search.
    if (!manager || !factory) {
        return nullptr;
    }
    const std::string source = SourceName(package);
    try {
        const auto catalog = manager->GetPackageCatalogByName(source);
        if (!catalog) {
            Logger::Error("Failed to get catalog " + source + ". Is the package local?", Caller);
            return nullptr;
        }
        // This has to be set before Connect, which may refuse a source whose agreements have not
        // been accepted.
        catalog->SetAcceptSourceAgreements(true);
        const auto connected = catalog->Connect();
        // The status and the catalog are both checked, since the catalog pointer is used without a
        // further test below.
        if (connected.Status != D::ConnectResultStatus::Ok || !connected.PackageCatalog) {
            Logger::Error("Failed to connect to catalog " + source, Caller);
            return nullptr;
        }
        auto options = factory->CreateInstance<D::FindPackagesOptions>();
        auto filter = factory->CreateInstance<D::PackageMatchFilter>();
        filter.Field = D::PackageMatchField::Id;
        filter.Option = D::PackageFieldMatchOption::Equals;
        filter.Value = package.Id();
        options.Filters.push_back(std::move(filter));
        // The filter asks for one exact identifier, so a single match is enough.
        options.ResultLimit = 1;
        // The lambda holds its own copies of the catalog pointer and the options. Get waits for
        // the search, so this call blocks its thread until the result is there.
        const auto found = Core::Runtime::Run([catalog = connected.PackageCatalog, options] {
                               return catalog->FindPackages(options);
                           }).Get();
        if (found.Matches.empty() || !found.Matches.front().CatalogPackage) {
            Logger::Error("Failed to find package " + package.Id() + " in catalog " + source, Caller);
            return nullptr;
        }
        return found.Matches.front().CatalogPackage;
    } catch (const std::exception& error) {
        Logger::Error(error, Caller);
        return nullptr;
    }
}

} // namespace

// A found object is stored for next time, but a failed search is not, so the next call tries the
// catalog again. The factory and manager are checked even before the cache, so a cached object is
// not returned once either is gone.
std::shared_ptr<D::ICatalogPackage> NativePackageHandler::GetPackage(const Interfaces::IPackage& package) {
    if (!NativeWinGetHelper::CurrentFactory() || !NativeWinGetHelper::CurrentManager()) {
        return nullptr;
    }
    if (auto hit = Read(State().packages, package.IdentityHash())) {
        return *hit;
    }
    auto found = FindPackageOnCatalog(package);
    if (found) {
        AddSearchResult(package, found);
    }
    return found;
}

// Stores the object of an installed listing and pins its key in one step. A later AddSearchResult
// for the same package sees the pin and leaves this object, with its installed version, in place.
void NativePackageHandler::AddPackage(const Interfaces::IPackage& package,
                                      std::shared_ptr<D::ICatalogPackage> catalogPackage) {
    const std::int64_t key = package.IdentityHash();
    State().tracker.Pin(key, [&] { State().packages.Set(key, std::move(catalogPackage)); });
}

void NativePackageHandler::AddSearchResult(const Interfaces::IPackage& package,
                                           std::shared_ptr<D::ICatalogPackage> catalogPackage) {
    const std::int64_t key = package.IdentityHash();
    auto& state = State();
    // A search row shares its key with the installed row of the same package, but its object knows
    // no installed version: a pinned key keeps the listing's object. The check runs under the
    // tracker's lock, so a pin cannot come between it and the store.
    state.Track(key, [&] {
        if (!state.tracker.IsPinned(key)) {
            state.packages.Set(key, std::move(catalogPackage));
        }
    });
}

// A missing or blank identifier removes the stored one, so the next GetLocalIdentifier works it
// out again. The other cached values of the package stay.
void NativePackageHandler::AddLocalIdentifier(const Interfaces::IPackage& package,
                                              const std::optional<std::string>& identifier) {
    const std::int64_t key = package.IdentityHash();
    if (!identifier || IsBlank(*identifier)) {
        State().localIdentifiers.Erase(key);
        return;
    }
    State().Track(key, [&] { State().localIdentifiers.Set(key, *identifier); });
}

// The installed version's id comes from the catalog object. An object found by search may know no
// installed version; the result is then nullopt and is not cached, so the call can succeed later,
// once AddPackage has stored the listing's object.
std::optional<std::string> NativePackageHandler::GetLocalIdentifier(const Interfaces::IPackage& package) {
    if (auto hit = Read(State().localIdentifiers, package.IdentityHash())) {
        return hit;
    }
    std::optional<std::string> identifier;
    try {
        const auto catalogPackage = GetPackage(package);
        const auto installed = catalogPackage ? catalogPackage->InstalledVersion() : nullptr;
        if (installed) {
            identifier = installed->Id();
        }
    } catch (const std::exception& error) {
        Logger::Warn("Could not read the local identifier of package " + package.Id() + ": " +
                         Core::ErrorTypeName(error) + ": " + error.what(),
                     "GetLocalIdentifier");
        // A failed read is logged and looks to the caller like a package without a local
        // identifier. It is not cached either.
        return std::nullopt;
    }
    if (!identifier || IsBlank(*identifier)) {
        return std::nullopt;
    }
    AddLocalIdentifier(package, identifier);
    return identifier;
}

// Gives the metadata of the first version the catalog lists. Each missing step, from the package
// to its versions to the metadata, ends in nullopt and stores nothing. Exceptions from the catalog
// calls made here are not caught and reach the caller.
std::optional<D::CatalogPackageMetadata> NativePackageHandler::GetDetails(const Interfaces::IPackage& package) {
    const std::int64_t key = package.IdentityHash();
    if (auto hit = Read(State().details, key)) {
        return hit;
    }
    const auto catalogPackage = GetPackage(package);
    if (!catalogPackage) {
        return std::nullopt;
    }
    const auto versions = catalogPackage->AvailableVersions();
    if (versions.empty()) {
        return std::nullopt;
    }
    const auto version = catalogPackage->GetPackageVersionInfo(versions.front());
    auto metadata = version ? version->GetCatalogPackageMetadata() : std::nullopt;
    if (!metadata) {
        return std::nullopt;
    }
    State().Track(key, [&] { State().details.Set(key, *metadata); });
    return metadata;
}

std::optional<D::PackageInstallerInfo> NativePackageHandler::GetInstallationOptions(
    const Interfaces::IPackage& package, const Packages::InstallOptions& options, Enums::OperationType operation) {
    const auto factory = NativeWinGetHelper::CurrentFactory();
    if (!factory) {
        return std::nullopt;
    }
    const bool uninstall = operation == Enums::OperationType::Uninstall;
    // Uninstalling looks at the installed version and the other operations at the version to be
    // installed, so their installers must not share a map. Install and update do share one.
    auto& map = uninstall ? State().uninstallInstallers : State().installInstallers;
    const std::int64_t key = package.IdentityHash();
    if (auto hit = Read(map, key)) {
        return hit;
    }
    const auto catalogPackage = GetPackage(package);
    // Uninstall needs an installed version, which an object from a search may lack; the result is
    // then nullopt.
    const auto version = !catalogPackage ? nullptr
                         : uninstall     ? catalogPackage->InstalledVersion()
                                         : catalogPackage->DefaultInstallVersion();
    if (!version) {
        return std::nullopt;
    }
    auto scoped = factory->CreateInstance<D::InstallOptions>();
    // The second set of options keeps its default scope for the fallback below.
    const auto unscoped = factory->CreateInstance<D::InstallOptions>();
    if (const auto scope = ToInstallScope(options.Get(Packages::InstallOptions::Text::InstallationScope));
        scope != D::PackageInstallScope::Any) {
        scoped.Scope = scope;
    }
    auto installer = version->GetApplicableInstaller(scoped);
    // The wanted scope is a preference here: when "machine" is asked for and the package has only
    // a user installer, the first call finds none and this one returns the user installer.
    if (!installer) {
        installer = version->GetApplicableInstaller(unscoped);
    }
    // Only a found installer is cached; otherwise the next call asks again.
    if (installer) {
        State().Track(key, [&] { map.Set(key, *installer); });
    }
    return installer;
}

// Having a factory and a manager is not enough: the active back end must be the native one too, or
// the answers would not describe the back end that does the installing.
bool NativePackageHandler::CanCheckInstallTargets() {
    return std::dynamic_pointer_cast<NativeWinGetHelper>(WinGet::ActiveBackEnd()) != nullptr &&
           NativeWinGetHelper::CurrentFactory() && NativeWinGetHelper::CurrentManager();
}

// Nullopt means that the native interface is not there to ask. False covers the rest, from an
// unknown version to an error, so true is given only when each check has passed. Unlike
// GetInstallationOptions, this has no fallback to another scope, because the question is about
// exactly this target.
std::optional<bool> NativePackageHandler::CanInstallExactVersion(const Interfaces::IPackage& package,
                                                                 std::string_view version,
                                                                 const std::optional<std::string>& scope,
                                                                 const std::optional<std::string>& architecture) {
    const auto factory = NativeWinGetHelper::CurrentFactory();
    if (!NativeWinGetHelper::CurrentManager() || !factory) {
        return std::nullopt;
    }
    try {
        // Goes past the cache, so the answer rests on what the catalog holds now and not on an
        // object stored earlier.
        const auto catalogPackage = FindPackageOnCatalog(package);
        if (!catalogPackage) {
            return false;
        }
        const auto versions = catalogPackage->AvailableVersions();
        // An empty version takes the first one listed. With "2.1" and "2.0" on offer, "2.0" picks
        // the second and "2" picks none, since the texts must be equal.
        const auto chosen = std::find_if(versions.begin(), versions.end(), [&](const D::PackageVersionId& id) {
            return version.empty() || id.Version == version;
        });
        if (chosen == versions.end()) {
            return false;
        }
        const auto info = catalogPackage->GetPackageVersionInfo(*chosen);
        // The version found must carry the id that was asked for. The blank test is needed because
        // two empty ids would otherwise count as equal.
        if (!info || IsBlank(package.Id()) || !Text::EqualsIgnoreCase(package.Id(), info->Id())) {
            return false;
        }
        const auto catalog = info->PackageCatalog();
        // The version must also come from the package's own source, so the same id in another
        // catalog does not pass.
        if (!catalog || !Text::EqualsIgnoreCase(SourceName(package), catalog->Info().Name)) {
            return false;
        }
        auto options = factory->CreateInstance<D::InstallOptions>();
        options.Scope = ToInstallScope(scope.value_or(""));
        // An architecture that is not known here adds no entry, so it does not narrow the choice
        // of installers.
        if (const auto wanted = ToProcessorArchitecture(architecture.value_or(""))) {
            options.AllowedArchitectures.push_back(*wanted);
        }
        return info->GetApplicableInstaller(options).has_value();
    } catch (const std::exception& error) {
        Logger::Warn("Could not confirm that " + package.Id() + " " + std::string(version) + " can be installed from " +
                         SourceName(package) + ": " + Core::ErrorTypeName(error) + ": " + error.what(),
                     "CanInstallExactVersion");
        // An error counts as not confirmed and not as unable to check, so callers do not take it
        // for the missing interface above.
        return false;
    }
}

// The match is exact and case-sensitive. Anything else, the empty text included, means Any, which
// GetInstallationOptions takes as no wish at all.
D::PackageInstallScope NativePackageHandler::ToInstallScope(std::string_view scope) {
    if (scope == "machine") {
        return D::PackageInstallScope::System;
    }
    if (scope == "user") {
        return D::PackageInstallScope::User;
    }
    return D::PackageInstallScope::Any;
}

// Nullopt stands for no restriction, which is what an empty or unknown name gives.
std::optional<D::ProcessorArchitecture> NativePackageHandler::ToProcessorArchitecture(std::string_view architecture) {
    if (architecture == "x86") {
        return D::ProcessorArchitecture::X86;
    }
    if (architecture == "x64") {
        return D::ProcessorArchitecture::X64;
    }
    if (architecture == "arm64") {
        return D::ProcessorArchitecture::Arm64;
    }
    return std::nullopt;
}

void NativePackageHandler::Clear() {
    auto& state = State();
    // The maps are emptied in the tracker's own callback, so that its keys and their entries go
    // together. Cleared separately, a store coming in between could leave an entry whose key is
    // not tracked.
    state.tracker.Clear([&] {
        state.packages.Clear();
        state.localIdentifiers.Clear();
        state.details.Clear();
        state.installInstallers.Clear();
        state.uninstallInstallers.Clear();
    });
}

// Looks at the maps directly and not through Read, so asking does not mark the key as recently
// used. Each map is read under its own lock, so the answers may come from slightly different
// moments. The values are given by position and must follow the order of the fields in KeyState.
NativePackageHandler::KeyState NativePackageHandler::StateOf(std::int64_t key) {
    const auto& state = State();
    return {state.packages.Contains(key),          state.details.Contains(key),
            state.installInstallers.Contains(key), state.uninstallInstallers.Contains(key),
            state.localIdentifiers.Contains(key),  state.tracker.IsPinned(key)};
}

} // namespace Lumapak::PackageEngine::WinGet
