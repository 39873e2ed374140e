/*
 * Decides which WinGet services the operations use. A scoped override wins, then the last
 * installed object, and otherwise a fallback that lives for the whole process, so Current always
 * has something to return. The override slot and the installed state are function-local statics,
 * created on first use.
 */
#include "Lumapak/PackageEngine/Operations/WinGetOperationServices.h"

#include <mutex>
#include <utility>

namespace Lumapak::PackageEngine::Operations {

namespace {

Core::Runtime::OverrideSlot<const IWinGetOperationServices>& OverrideSlot() {
    static Core::Runtime::OverrideSlot<const IWinGetOperationServices> slot;
    return slot;
}

// Every installed answer stays alive, so a reference handed out earlier never dangles.
struct Installed {
    std::mutex lock;
    std::vector<std::shared_ptr<const IWinGetOperationServices>> kept;
    const IWinGetOperationServices* current = nullptr;
};

Installed& InstalledServices() {
    static Installed installed;
    return installed;
}

} // namespace

const IWinGetOperationServices& WinGetOperationServices::Current() {
    if (const auto* overriding = OverrideSlot().Get()) {
        return *overriding;
    }
    auto& installed = InstalledServices();
    {
        std::lock_guard lock(installed.lock);
        if (installed.current != nullptr) {
            return *installed.current;
        }
    }
    static const NoWinGetOperationServices none;
    return none;
}

void WinGetOperationServices::Install(std::shared_ptr<const IWinGetOperationServices> services) {
    auto& installed = InstalledServices();
    std::lock_guard lock(installed.lock);
    // Installing null clears the current services and brings the fallback back, while earlier
    // objects stay in the kept list. The raw pointer is taken before the move below empties the
    // shared one.
    installed.current = services.get();
    if (services) {
        installed.kept.push_back(std::move(services));
    }
}

ScopedWinGetOperationServicesOverride::ScopedWinGetOperationServicesOverride(const IWinGetOperationServices& services)
    : ScopedOverride(OverrideSlot(), services) {}

} // namespace Lumapak::PackageEngine::Operations
