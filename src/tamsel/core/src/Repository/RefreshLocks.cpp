/*
 * Hands out one mutex per key, created on first request and then kept. Each is allocated
 * separately, so a returned reference stays valid while the map grows.
 */
#include "Vestrel/Tamsel/Core/RefreshLocks.h"

namespace Vestrel::Tamsel::Core {

std::mutex& RefreshLocks::LockFor(const std::string& key) {
    const std::lock_guard guard(guard_);
    auto found = locks_.find(key);
    if (found == locks_.end()) {
        found = locks_.emplace(key, std::make_unique<std::mutex>()).first;
    }
    return *found->second;
}

std::size_t RefreshLocks::Count() const {
    const std::lock_guard guard(guard_);
    return locks_.size();
}

RefreshLocks& RefreshLocks::Shared() {
    static RefreshLocks shared;
    return shared;
}

} // namespace Vestrel::Tamsel::Core
