#pragma once
// One lock per pre-indexed source refresh key, so two repositories refreshing the same source take
// turns. Keys compare ordinally ignoring case; an entry is made on first use and never removed, so
// a lock handed out stays valid for the table's lifetime.

#include "Lumapak/Core/Text/Strings.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Vestrel::Tamsel::Core {

class RefreshLocks {
public:
    // The lock of `key`, the same object for keys that differ only in letter case. Safe to call
    // from any thread.
    std::mutex& LockFor(const std::string& key);
    // How many keys have a lock.
    std::size_t Count() const;

    // The table every repository of the process shares.
    static RefreshLocks& Shared();

private:
    mutable std::mutex guard_;
    std::map<std::string, std::unique_ptr<std::mutex>, Lumapak::Core::Text::OrdinalIgnoreCaseLess> locks_;
};

} // namespace Vestrel::Tamsel::Core
