#pragma once
// Collections of the stored formats that keep their entries in the order they were first added.

// A dictionary from text to value that keeps its entries in the order they were first added, as the
// stored formats list them, and finds a key (ordinal, case-sensitive) without a walk.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace VKZ::UpdateManager::Core {

template <class V> class OrderedDictionary {
public:
    using Entry = std::pair<std::string, V>;

    bool empty() const noexcept { return entries_.empty(); }
    std::size_t size() const noexcept { return entries_.size(); }
    void clear() noexcept {
        entries_.clear();
        index_.clear();
    }
    auto begin() const noexcept { return entries_.begin(); }
    auto end() const noexcept { return entries_.end(); }

    // The value of the key; nullptr when absent. Valid until the next insertion or clear.
    const V* Find(std::string_view key) const {
        const auto found = index_.find(std::string(key));
        return found == index_.end() ? nullptr : &entries_[found->second].second;
    }
    V* Find(std::string_view key) {
        const auto found = index_.find(std::string(key));
        return found == index_.end() ? nullptr : &entries_[found->second].second;
    }
    bool Contains(std::string_view key) const { return Find(key) != nullptr; }

    // Sets the key's value; a new key goes to the end, an existing one keeps its place.
    V& Set(std::string key, V value) {
        if (V* existing = Find(key)) {
            *existing = std::move(value);
            return *existing;
        }
        index_.emplace(key, entries_.size());
        entries_.emplace_back(std::move(key), std::move(value));
        return entries_.back().second;
    }
    // The key's value, added with a default value at the end when absent.
    V& GetOrAdd(std::string_view key) {
        if (V* existing = Find(key)) {
            return *existing;
        }
        return Set(std::string(key), V{});
    }

    // Same entries in the same order.
    bool operator==(const OrderedDictionary& other) const { return entries_ == other.entries_; }

private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

// A set of texts (ordinal, case-sensitive) that keeps the order in which they were first added.
class OrderedTextSet {
public:
    OrderedTextSet() = default;
    OrderedTextSet(std::initializer_list<std::string> texts) {
        for (const auto& text : texts) {
            Add(text);
        }
    }

    bool empty() const noexcept { return texts_.empty(); }
    std::size_t size() const noexcept { return texts_.size(); }
    void clear() noexcept {
        texts_.clear();
        members_.clear();
    }
    auto begin() const noexcept { return texts_.begin(); }
    auto end() const noexcept { return texts_.end(); }

    bool Contains(const std::string& text) const { return members_.contains(text); }
    // Adds the text at the end; false when it is already present.
    bool Add(std::string text) {
        if (!members_.insert(text).second) {
            return false;
        }
        texts_.push_back(std::move(text));
        return true;
    }

    bool operator==(const OrderedTextSet& other) const { return texts_ == other.texts_; }

private:
    std::vector<std::string> texts_;
    std::unordered_set<std::string> members_;
};

} // namespace VKZ::UpdateManager::Core
