#pragma once
// Keeps the recency order of a cache's keys within a capacity, so the cache knows which entries to
// drop. Pinned keys are outside the order: they count against nothing and are never evicted.
//
// Every operation holds one re-entrant lock, also while its callbacks run; a callback may use the
// tracker again on its own thread but must not wait for another thread that uses it.

#include "Lumapak/Core/Errors.h"

#include <functional>
#include <list>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Lumapak::Core::Tasks {

template <class T, class Hash = std::hash<T>, class Equal = std::equal_to<T>> class PinnedLruKeyTracker {
public:
    using Action = std::function<void()>;
    using EvictAction = std::function<void(const T&)>;

    // Raises ArgumentError for a capacity below 1.
    explicit PinnedLruKeyTracker(int capacity) : capacity_(capacity) {
        if (capacity < 1) {
            throw ArgumentError("Specified argument was out of the range of valid values. (Parameter 'capacity')");
        }
    }
    PinnedLruKeyTracker(const PinnedLruKeyTracker&) = delete;
    PinnedLruKeyTracker& operator=(const PinnedLruKeyTracker&) = delete;

    int Capacity() const noexcept { return capacity_; }

    // Takes the key out of the recency order (when there) and pins it, then runs the action.
    void Pin(const T& key, const Action& action = {}) {
        std::lock_guard lock(mutex_);
        Forget(key);
        pinned_.insert(key);
        if (action) {
            action();
        }
    }

    // Runs the action, touches the key, then calls evict for each evicted key, oldest first.
    // Raises ArgumentError when evict is empty.
    void Touch(const T& key, const Action& action, const EvictAction& evict) {
        if (!evict) {
            throw ArgumentError("Value cannot be null. (Parameter 'evict')");
        }
        std::lock_guard lock(mutex_);
        if (action) {
            action();
        }
        for (const T& evicted : Touch(key)) {
            evict(evicted);
        }
    }

    // A pinned key is left alone. Otherwise the key becomes the newest; when that puts the order
    // over capacity, the oldest keys leave it and are returned, oldest first.
    std::vector<T> Touch(const T& key) {
        std::lock_guard lock(mutex_);
        std::vector<T> evicted;
        if (pinned_.contains(key)) {
            return evicted;
        }
        if (const auto it = nodes_.find(key); it != nodes_.end()) {
            order_.splice(order_.begin(), order_, it->second);
            return evicted;
        }
        order_.push_front(key);
        nodes_.emplace(key, order_.begin());
        while (nodes_.size() > static_cast<std::size_t>(capacity_)) {
            evicted.push_back(std::move(order_.back()));
            nodes_.erase(evicted.back());
            order_.pop_back();
        }
        return evicted;
    }

    // Makes a tracked key the newest; never adds or evicts.
    void Refresh(const T& key) {
        std::lock_guard lock(mutex_);
        if (const auto it = nodes_.find(key); it != nodes_.end()) {
            order_.splice(order_.begin(), order_, it->second);
        }
    }

    // Forgets every key, pinned or not, then runs the action.
    void Clear(const Action& action = {}) {
        std::lock_guard lock(mutex_);
        pinned_.clear();
        nodes_.clear();
        order_.clear();
        if (action) {
            action();
        }
    }

    bool IsPinned(const T& key) const {
        std::lock_guard lock(mutex_);
        return pinned_.contains(key);
    }
    // The tracked (unpinned) keys, newest first.
    std::vector<T> RecencyOrder() const {
        std::lock_guard lock(mutex_);
        return std::vector<T>(order_.begin(), order_.end());
    }

private:
    void Forget(const T& key) {
        if (const auto it = nodes_.find(key); it != nodes_.end()) {
            order_.erase(it->second);
            nodes_.erase(it);
        }
    }

    const int capacity_;
    mutable std::recursive_mutex mutex_;
    std::unordered_set<T, Hash, Equal> pinned_;
    std::list<T> order_;
    std::unordered_map<T, typename std::list<T>::iterator, Hash, Equal> nodes_;
};

} // namespace Lumapak::Core::Tasks
