#pragma once
// The process-wide instances of the three loaders, through which the loaders read each other's
// rows. The front reaches them through Current(); a test gives its own set with
// ScopedLoaderInstancesOverride. An instance not set reads as null.

#include "Lumapak/Core/Runtime/OverrideSlot.h"

#include <memory>
#include <mutex>

namespace Lumapak::PackageEngine::PackageLoader {

class DiscoverablePackagesLoader;
class InstalledPackagesLoader;
class UpgradablePackagesLoader;

class LoaderInstances {
public:
    LoaderInstances() = default;
    LoaderInstances(const LoaderInstances&) = delete;
    LoaderInstances& operator=(const LoaderInstances&) = delete;

    // The set the front uses: the one a test put in place, else the process's own.
    static LoaderInstances& Current();

    std::shared_ptr<DiscoverablePackagesLoader> Discoverable() const;
    std::shared_ptr<InstalledPackagesLoader> Installed() const;
    std::shared_ptr<UpgradablePackagesLoader> Upgradable() const;
    void SetDiscoverable(std::shared_ptr<DiscoverablePackagesLoader> loader);
    void SetInstalled(std::shared_ptr<InstalledPackagesLoader> loader);
    void SetUpgradable(std::shared_ptr<UpgradablePackagesLoader> loader);

private:
    friend class ScopedLoaderInstancesOverride;
    static Core::Runtime::OverrideSlot<LoaderInstances>& Slot();

    mutable std::mutex lock_;
    std::shared_ptr<DiscoverablePackagesLoader> discoverable_;
    std::shared_ptr<InstalledPackagesLoader> installed_;
    std::shared_ptr<UpgradablePackagesLoader> upgradable_;
};

// Points the front at `instances` while it lives; overrides end in reverse order.
class ScopedLoaderInstancesOverride : public Core::Runtime::ScopedOverride<LoaderInstances> {
public:
    explicit ScopedLoaderInstancesOverride(LoaderInstances& instances)
        : ScopedOverride(LoaderInstances::Slot(), instances) {}
};

} // namespace Lumapak::PackageEngine::PackageLoader
