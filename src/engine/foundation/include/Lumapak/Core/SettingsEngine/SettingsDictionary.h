#pragma once
// The dictionary type of the settings store: text keys (ordinal, case-sensitive) in insertion
// order, so a dictionary read from a file and written back keeps its members' order.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Lumapak::Core::SettingsEngine {

template <class TValue> class SettingsDictionary {
public:
    using key_type = std::string;
    using mapped_type = TValue;
    using value_type = std::pair<std::string, TValue>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    SettingsDictionary() = default;
    SettingsDictionary(std::initializer_list<value_type> entries) {
        for (const auto& e : entries) {
            insert_or_assign(e.first, e.second);
        }
    }

    // Takes entries whose keys are known to be distinct (no check), in their order.
    static SettingsDictionary FromDistinctEntries(std::vector<value_type> entries) {
        SettingsDictionary d;
        d.entries_ = std::move(entries);
        return d;
    }

    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    iterator begin() noexcept { return entries_.begin(); }
    iterator end() noexcept { return entries_.end(); }
    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }

    iterator find(std::string_view key) {
        return std::find_if(entries_.begin(), entries_.end(), [&](const value_type& e) { return e.first == key; });
    }
    const_iterator find(std::string_view key) const {
        return std::find_if(entries_.begin(), entries_.end(), [&](const value_type& e) { return e.first == key; });
    }
    bool contains(std::string_view key) const { return find(key) != end(); }

    // Raises std::out_of_range for a missing key.
    const TValue& at(std::string_view key) const {
        auto it = find(key);
        if (it == end()) {
            throw std::out_of_range("key not in settings dictionary");
        }
        return it->second;
    }
    TValue& operator[](std::string_view key) {
        auto it = find(key);
        if (it != end()) {
            return it->second;
        }
        entries_.emplace_back(std::string(key), TValue{});
        return entries_.back().second;
    }
    // True when the key was new (appended at the end); an existing key keeps its place.
    bool insert_or_assign(std::string_view key, TValue value) {
        auto it = find(key);
        if (it != end()) {
            it->second = std::move(value);
            return false;
        }
        entries_.emplace_back(std::string(key), std::move(value));
        return true;
    }
    bool erase(std::string_view key) {
        auto it = find(key);
        if (it == end()) {
            return false;
        }
        entries_.erase(it);
        return true;
    }
    void clear() noexcept { entries_.clear(); }

    // Same entries, in any order.
    friend bool operator==(const SettingsDictionary& a, const SettingsDictionary& b) {
        if (a.size() != b.size()) {
            return false;
        }
        for (const auto& [k, v] : a.entries_) {
            auto it = b.find(k);
            if (it == b.end() || !(it->second == v)) {
                return false;
            }
        }
        return true;
    }

private:
    std::vector<value_type> entries_;
};

} // namespace Lumapak::Core::SettingsEngine
