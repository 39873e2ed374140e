#pragma once
// The available updates. A listed update is offered only when it is really newer than what is
// installed, the package's options allow its minor or major step, it is not ignored or paused, and
// it is older than the configured minimum age. Updates found ignored are remembered by storage key.

#include "Lumapak/PackageEngine/PackageLoader/AbstractPackageLoader.h"

#include <chrono>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace Lumapak::PackageEngine::PackageLoader {

class UpgradablePackagesLoader final : public AbstractPackageLoader {
public:
    static constexpr std::chrono::seconds InstalledListingWaitLimit{120};

    // Use Create, which also makes it the process's instance. New rows start checked unless
    // DisableSelectingUpdatesByDefault is on when it is built.
    explicit UpgradablePackagesLoader(ManagerList managers);
    static std::shared_ptr<UpgradablePackagesLoader> Create(ManagerList managers);
    // The process's instance, or null.
    static std::shared_ptr<UpgradablePackagesLoader> Instance();

    // After an install or update of `package` to `installedVersion`: the instance forgets the
    // ignored update it remembers for the package's storage key when it belongs to the same manager
    // and is not newer than what was installed (when the manager cannot compare, only the same
    // text). The setting itself stays as it is. Nothing without an instance.
    static void ForgetAvailableUpdate(const Interfaces::IPackage& package, std::string_view installedVersion);

    // The update found ignored for the storage key, or null.
    Interfaces::PackagePtr IgnoredUpdate(std::string_view storageKey) const;
    std::size_t IgnoredUpdateCount() const;

    ManagerListing LoadPackagesFromManager(Interfaces::IPackageManager& manager) override;
    // The update rules, in order; a refusal with a reason logs it.
    Core::Runtime::Task<bool> IsPackageValid(Interfaces::PackagePtr package) override;
    // The search result and the installed rows it stands for become HasUpdate.
    Core::Runtime::Task<void> WhenAddingPackage(Interfaces::PackagePtr package) override;
    // Waits, at most InstalledListingWaitLimit, until the installed loader's running reload is done
    // with the manager; a wait that runs out is logged and ends normally.
    Core::Runtime::Task<void> WaitBeforeLoadingFromManagerAsync(
        const std::shared_ptr<Interfaces::IPackageManager>& manager) override;

    // The minimum age in days configured for the manager (per manager, else global; "custom" reads
    // the matching custom value); 0 when none or unreadable.
    static std::int32_t MinimumUpdateAgeDays(std::string_view managerName);

protected:
    std::string TypeName() const override { return "Lumapak.PackageEngine.PackageLoader.UpgradablePackagesLoader"; }

private:
    bool IsUpdateOffered(const Interfaces::PackagePtr& package);
    bool IsOldEnough(const Interfaces::PackagePtr& package);

    mutable std::mutex ignoredLock_;
    std::unordered_map<std::string, Interfaces::PackagePtr> ignoredUpdates_;
};

} // namespace Lumapak::PackageEngine::PackageLoader
