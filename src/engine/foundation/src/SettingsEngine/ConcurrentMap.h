#pragma once
// A map that any thread may read and write. Readers add only what is still absent, so a value
// read from disk never replaces one that a writer has put in meanwhile.

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace Lumapak::Core::SettingsEngine::detail {

template <class Key, class Value> class ConcurrentMap {
public:
    // A copy of the value, or none.
    std::optional<Value> Find(const Key& key) const {
        std::shared_lock lock(lock_);
        auto it = map_.find(key);
        if (it == map_.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    // Adds when absent; true when this call added it.
    bool TryAdd(const Key& key, Value value) {
        std::unique_lock lock(lock_);
        return map_.try_emplace(key, std::move(value)).second;
    }
    // The value present after adding `value` when absent.
    Value GetOrAdd(const Key& key, Value value) {
        std::unique_lock lock(lock_);
        return map_.try_emplace(key, std::move(value)).first->second;
    }
    void Set(const Key& key, Value value) {
        std::unique_lock lock(lock_);
        map_.insert_or_assign(key, std::move(value));
    }

private:
    mutable std::shared_mutex lock_;
    std::unordered_map<Key, Value> map_;
};

} // namespace Lumapak::Core::SettingsEngine::detail
