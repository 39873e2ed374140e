#pragma once
// A table keyed by the identity of objects held by shared_ptr, which does not keep its keys alive:
// once a key object is destroyed its entry can no longer be found, and the entry's value is
// released the next time the table sweeps (on insertion, once the table has grown). A value must
// not own its own key, or the key never dies.

#include "Lumapak/Core/Errors.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace Lumapak::Core::Runtime {

template <class K, class V> class WeakTable {
public:
    WeakTable() = default;
    WeakTable(const WeakTable&) = delete;
    WeakTable& operator=(const WeakTable&) = delete;

    // Raises ArgumentError when the key has an entry already.
    void Add(const std::shared_ptr<K>& key, V value) {
        Released released; // destroyed outside the lock
        std::lock_guard lock(mutex_);
        if (!Insert(key, std::move(value), false, released)) {
            throw ArgumentError("An entry with the same key already exists.");
        }
    }

    void AddOrUpdate(const std::shared_ptr<K>& key, V value) {
        Released released; // destroyed outside the lock
        std::lock_guard lock(mutex_);
        Insert(key, std::move(value), true, released);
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
        const auto it = key ? entries_.find(KeyOf(key)) : entries_.end();
        if (it == entries_.end()) {
            return false;
        }
        removed.emplace(std::move(it->second));
        entries_.erase(it);
        return true;
    }

private:
    // The owner tells a dead key from a live one; the object tells apart objects of one owner
    // (handles made with the aliasing constructor).
    struct Key {
        std::weak_ptr<K> owner;
        const K* object;
    };
    struct KeyLess {
        bool operator()(const Key& a, const Key& b) const {
            const std::owner_less<> ownerLess;
            if (ownerLess(a.owner, b.owner)) {
                return true;
            }
            if (ownerLess(b.owner, a.owner)) {
                return false;
            }
            return std::less<const K*>()(a.object, b.object);
        }
    };
    using Map = std::map<Key, V, KeyLess>;
    // Values the table lets go while locked; their destructors may use the table.
    struct Released {
        std::optional<V> replaced;
        std::vector<typename Map::node_type> swept;
    };

    static Key KeyOf(const std::shared_ptr<K>& key) { return Key{key, key.get()}; }

    typename Map::const_iterator Find(const std::shared_ptr<K>& key) const {
        if (!key) {
            return entries_.end();
        }
        // A live key's owner cannot match the entry of a destroyed object: the entry's weak_ptr
        // keeps that owner's bookkeeping (and with it its identity) from being reused.
        return entries_.find(KeyOf(key));
    }

    bool Insert(const std::shared_ptr<K>& key, V value, bool replace, Released& released) {
        if (!key) {
            throw ArgumentError("A weak table key must not be empty.");
        }
        const auto it = entries_.find(KeyOf(key));
        if (it != entries_.end()) {
            if (!replace) {
                return false;
            }
            released.replaced.emplace(std::exchange(it->second, std::move(value)));
            return true;
        }
        if (entries_.size() >= sweepAt_) {
            for (auto entry = entries_.begin(); entry != entries_.end();) {
                const auto next = std::next(entry);
                if (entry->first.owner.expired()) {
                    released.swept.push_back(entries_.extract(entry));
                }
                entry = next;
            }
            sweepAt_ = std::max<std::size_t>(16, entries_.size() * 2);
        }
        entries_.emplace(KeyOf(key), std::move(value));
        return true;
    }

    mutable std::mutex mutex_;
    Map entries_;
    std::size_t sweepAt_ = 16;
};

} // namespace Lumapak::Core::Runtime
