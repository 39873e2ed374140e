#pragma once
// A table keyed by the identity of objects held by shared_ptr, which does not keep its keys alive:
// once a key object is destroyed its entry can no longer be found, and the entry's value is
// released the next time the table sweeps (on insertion, once the table has grown). A value must
// not own its own key, or the key never dies.

#include "Lumapak/Core/Errors.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace Lumapak::Core::Runtime {

template <class K, class V>
class WeakTable {
public:
    WeakTable() = default;
    WeakTable(const WeakTable&) = delete;
    WeakTable& operator=(const WeakTable&) = delete;

    // Raises ArgumentError when the key has an entry already.
    void Add(const std::shared_ptr<K>& key, V value) {
        std::lock_guard lock(mutex_);
        if (!Insert(key, std::move(value), false)) {
            throw ArgumentError("An entry with the same key already exists.");
        }
    }

    void AddOrUpdate(const std::shared_ptr<K>& key, V value) {
        std::lock_guard lock(mutex_);
        Insert(key, std::move(value), true);
    }

    std::optional<V> TryGet(const std::shared_ptr<K>& key) const {
        std::lock_guard lock(mutex_);
        const auto it = Find(key);
        if (it == entries_.end()) {
            return std::nullopt;
        }
        return it->second;
    }

    bool Contains(const std::shared_ptr<K>& key) const {
        std::lock_guard lock(mutex_);
        return Find(key) != entries_.end();
    }

    // True when there was an entry.
    bool Remove(const std::shared_ptr<K>& key) {
        std::optional<V> removed; // destroyed outside the lock
        std::lock_guard lock(mutex_);
        const auto it = key ? entries_.find(key) : entries_.end();
        if (it == entries_.end()) {
            return false;
        }
        removed.emplace(std::move(it->second));
        entries_.erase(it);
        return true;
    }

private:
    using Map = std::map<std::weak_ptr<K>, V, std::owner_less<>>;

    typename Map::const_iterator Find(const std::shared_ptr<K>& key) const {
        if (!key) {
            return entries_.end();
        }
        // A live key's owner cannot match the entry of a destroyed object: the entry's weak_ptr
        // keeps that owner's bookkeeping (and with it its identity) from being reused.
        return entries_.find(key);
    }

    bool Insert(const std::shared_ptr<K>& key, V value, bool replace) {
        if (!key) {
            throw ArgumentError("A weak table key must not be empty.");
        }
        const auto it = entries_.find(key);
        if (it != entries_.end()) {
            if (!replace) {
                return false;
            }
            it->second = std::move(value);
            return true;
        }
        if (entries_.size() >= sweepAt_) {
            std::erase_if(entries_, [](const auto& entry) { return entry.first.expired(); });
            sweepAt_ = std::max<std::size_t>(16, entries_.size() * 2);
        }
        entries_.emplace(std::weak_ptr<K>(key), std::move(value));
        return true;
    }

    mutable std::mutex mutex_;
    Map entries_;
    std::size_t sweepAt_ = 16;
};

} // namespace Lumapak::Core::Runtime
