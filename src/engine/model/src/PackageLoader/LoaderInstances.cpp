/*
 * Holds the shared pointers through which the three package loaders find one another. Current
 * prefers an override from the slot and otherwise uses one process-wide instance. Getters copy the
 * pointer under the lock, so a caller keeps its loader alive even if another thread replaces it,
 * and must expect null while none is registered.
 */
#include "Lumapak/PackageEngine/PackageLoader/LoaderInstances.h"

#include <utility>

namespace Lumapak::PackageEngine::PackageLoader {

Core::Runtime::OverrideSlot<LoaderInstances>& LoaderInstances::Slot() {
    static Core::Runtime::OverrideSlot<LoaderInstances> slot;
    return slot;
}

LoaderInstances& LoaderInstances::Current() {
    if (auto* overriding = Slot().Get()) {
        return *overriding;
    }
    // Created on the first call that finds no override; the language makes this initialization
    // safe across threads.
    static LoaderInstances process;
    return process;
}

std::shared_ptr<DiscoverablePackagesLoader> LoaderInstances::Discoverable() const {
    std::lock_guard lock(lock_);
    return discoverable_;
}

std::shared_ptr<InstalledPackagesLoader> LoaderInstances::Installed() const {
    std::lock_guard lock(lock_);
    return installed_;
}

std::shared_ptr<UpgradablePackagesLoader> LoaderInstances::Upgradable() const {
    std::lock_guard lock(lock_);
    return upgradable_;
}

void LoaderInstances::SetDiscoverable(std::shared_ptr<DiscoverablePackagesLoader> loader) {
    std::lock_guard lock(lock_);
    discoverable_ = std::move(loader);
}

void LoaderInstances::SetInstalled(std::shared_ptr<InstalledPackagesLoader> loader) {
    std::lock_guard lock(lock_);
    installed_ = std::move(loader);
}

void LoaderInstances::SetUpgradable(std::shared_ptr<UpgradablePackagesLoader> loader) {
    std::lock_guard lock(lock_);
    upgradable_ = std::move(loader);
}

} // namespace Lumapak::PackageEngine::PackageLoader
