#pragma once
// The WinGet manager's back end through the Windows Package Manager COM API: activation (packaged
// COM registration, then lower trust where allowed), the search over every catalog, the installed
// and update listings over one shared local enumeration, the sources, versions and details. Where
// only the API can fail (a COM error, or no local composite catalog to connect), the listings hand
// over to the command-line back end of the manager's tool.

#include "Lumapak/PackageEngine/Logging/NativeTaskLogger.h"
#include "Lumapak/PackageEngine/WinGet/ITamselPackageDetailsProvider.h"
#include "Lumapak/PackageEngine/WinGet/IWinGetManagerHelper.h"
#include "Lumapak/PackageEngine/WinGet/NativeLocalCatalogs.h"
#include "Lumapak/PackageEngine/WinGet/WinGetComActivation.h"
#include "Lumapak/PackageEngine/WinGet/WinGetPins.h"
#include "Lumapak/Platform/PackageDeploymentApi.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Lumapak::PackageEngine::WinGet {

class WinGet;

class NativeWinGetHelper final : public IWinGetManagerHelper, public std::enable_shared_from_this<NativeWinGetHelper> {
public:
    using CatalogPackagePtr = std::shared_ptr<Deployment::ICatalogPackage>;
    using CatalogReferencePtr = std::shared_ptr<Deployment::IPackageCatalogReference>;
    using CliFallbackFactory = std::function<std::shared_ptr<IWinGetManagerHelper>(WinGet&)>;
    using LocalPackagesSource = std::function<std::vector<CatalogPackagePtr>()>;

    // How long a finished local enumeration is handed out again to the listings.
    static constexpr std::int32_t LocalSnapshotReuseSeconds = 15;
    // The per-user uninstall key and the value whose write and deletion makes WinGet re-read it.
    static constexpr std::string_view UninstallKeyPath = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    static constexpr std::string_view InvalidationValueName = "Lumapak.InstalledIndexInvalidation";

    struct Options {
        // The manager's command-line back end for its current executable when empty.
        CliFallbackFactory CliFallback;
        // Construct without activating (tests of the parts that need no server).
        bool SkipActivation = false;
        // Stands in for the local enumeration when set (and counts as one in flight while it runs).
        LocalPackagesSource LocalPackages;
        // A TamselPackageDetailsProvider when null.
        std::shared_ptr<ITamselPackageDetailsProvider> DetailsProvider;
        // "pin list" of the manager's executable when empty.
        PinListReader PinReader;
    };

    // Activates the API (WinGetComActivator) and keeps the factory and package manager, also in
    // the process-wide slots the package cache reads. Raises the last activation error unchanged.
    // The manager outlives its back end.
    NativeWinGetHelper(WinGet& manager, Options options);
    explicit NativeWinGetHelper(WinGet& manager) : NativeWinGetHelper(manager, Options{}) {}

    BackEndKind Kind() const override { return BackEndKind::Native; }
    std::string ActivationMode() const override { return activationMode_; }
    std::string ActivationSource() const override { return activationSource_; }

    // --- The six operations ---
    // Every catalog searched with each request of the query, the matches resolved into one row per
    // (catalog, identifier).
    Interfaces::PackageList FindPackages_UnSafe(std::string_view query) override;
    Interfaces::PackageList GetInstalledPackages_UnSafe() override;
    Interfaces::PackageList GetAvailableUpdates_UnSafe() override;
    // Each catalog's name, address and update date; a catalog that cannot be read is logged and left out.
    std::vector<std::shared_ptr<Interfaces::IManagerSource>> GetSources_UnSafe() override;
    std::vector<std::string> GetInstallableVersions_Unsafe(const Interfaces::PackagePtr& package) override;
    void GetPackageDetails_UnSafe(Packages::PackageDetails& details) override;

    // --- Local enumeration ---
    // The shared local snapshot (one enumeration per index-refresh and installed-packages
    // generation, handed out again for `reuseSeconds` after it finished; run directly inside a
    // listing-only scope); its failures reported to the caller's listing.
    std::vector<CatalogPackagePtr> GetCachedLocalWinGetPackages(std::int32_t reuseSeconds = 0);
    using LocalEnumerationKey = std::pair<std::int64_t, std::int64_t>;
    LocalPackageSnapshot EnumerateLocalWinGetPackages(const LocalEnumerationKey& key);
    std::vector<CatalogPackagePtr> GetLocalWinGetPackages();
    // The local enumerations running now; while one runs, the manager keeps this back end so that a
    // retried listing can attach to it.
    std::int32_t ActiveLocalEnumerations() const noexcept { return activeLocalEnumerations_.load(); }
    // Writes the invalidation value under the per-user uninstall key and deletes it again at once.
    static void InvalidateInstalledIndexCache(Logging::NativeTaskLogger& log);
    std::vector<CatalogReferencePtr> GetReachableLocalCatalogReferences(Logging::NativeTaskLogger& log);
    bool TryConnectLocalCatalog(const CatalogReferencePtr& catalog, Logging::NativeTaskLogger& log);
    CatalogReferencePtr CreateLocalCompositeCatalog(const std::vector<CatalogReferencePtr>& catalogs,
                                                    Logging::NativeTaskLogger& log);
    static void DisableBackgroundUpdate(Deployment::IPackageCatalogReference& catalog, Logging::NativeTaskLogger& log);
    Deployment::FindPackagesResult FindInstalledPackages(const std::vector<CatalogReferencePtr>& catalogs,
                                                         Logging::NativeTaskLogger& log);
    // The catalog's type is "Microsoft.Rest" (ignoring ASCII case); false when it cannot be read.
    static bool IsOnlineOnlyCatalog(const Deployment::IPackageCatalogReference& catalog);
    // "CatalogError", or "CatalogError, 0x8A15000F" with an extended error code.
    static std::string DescribeFailure(const Deployment::FindPackagesResult& result);

    // --- Update rules ---
    // None without an installed version; WinGet's missing texts are empty. A failure is logged at
    // debug level and reported incomplete.
    static std::optional<InstalledEntry> ReadInstalledEntry(const Deployment::ICatalogPackage& package);
    static std::vector<InstalledEntry> ReadInstalledEntries(const std::vector<CatalogPackagePtr>& packages);
    // The first entry of that display name and publisher (ignoring case) whose known version is at
    // or above `version`; none for a blank name or publisher or an unknown version.
    static std::optional<InstalledEntry> FindInstallAtOrAbove(const Interfaces::IPackageManager& manager,
                                                              const InstalledEntry& own, std::string_view version,
                                                              const std::vector<InstalledEntry>& entries);
    bool IsSupersededByAnotherInstall(const Deployment::ICatalogPackage& package, std::string_view offeredVersion,
                                      const std::vector<InstalledEntry>& entries, Logging::NativeTaskLogger& log);
    // The newest version of the installed channel when it is newer and installable; none otherwise.
    std::shared_ptr<Deployment::IPackageVersionInfo> TryGetReinstallOnlyUpdate(
        const Deployment::ICatalogPackage& package, Logging::NativeTaskLogger& log);
    static bool IsNewerVersion(const Interfaces::IPackageManager& manager, std::string_view installed,
                               std::string_view candidate);
    // A COM error (ComError, or std::system_error of the API's category) or the composite catalog's
    // connection failure.
    static bool ShouldFallbackToCli(const std::exception_ptr& failure);
    // The package's identifier, else its name, else "<unknown package>".
    static std::string DescribePackage(const Deployment::ICatalogPackage& package);

    // --- The activation in effect for the package cache ---
    static std::shared_ptr<WindowsPackageManagerStandardFactory> CurrentFactory();
    static std::shared_ptr<Deployment::IPackageManager> CurrentManager();
    // Forgets both (tests).
    static void ResetCurrentActivation();

private:
    using Candidate = std::pair<CatalogPackagePtr, std::shared_ptr<Deployment::IPackageVersionInfo>>;
    std::shared_ptr<Logging::NativeTaskLogger> NewLog(Logging::LoggableTaskType type) const;
    std::shared_ptr<Interfaces::IManagerSource> SourceOf(const std::string& catalogName) const;
    Interfaces::PackageList FromCli(const std::exception_ptr& failure, bool updates);
    void AddReinstallOnlyUpdates(const std::vector<Candidate>& candidates, Interfaces::PackageList& result,
                                 Logging::NativeTaskLogger& log);
    static void LogSkippedPackage(Logging::NativeTaskLogger& log, const Deployment::ICatalogPackage& package,
                                  std::string_view phase, const std::exception_ptr& failure);

    WinGet& manager_;
    Options options_;
    std::shared_ptr<WindowsPackageManagerStandardFactory> factory_;
    std::shared_ptr<Deployment::IPackageManager> winGetManager_;
    std::string activationMode_;
    std::string activationSource_;
    std::atomic<std::int32_t> activeLocalEnumerations_{0};
};

} // namespace Lumapak::PackageEngine::WinGet
