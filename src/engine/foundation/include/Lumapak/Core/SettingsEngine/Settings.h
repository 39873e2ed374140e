#pragma once
// The engine's process-wide store of user preferences: one file per key in the configuration
// folder. A boolean is true when its file exists, a text is the file's content, a dictionary or
// list is a JSON file named after the key (or the list's name) with ".json". A missing file means
// false, "" or an empty collection. Every value is cached per key for the life of the process once
// read or written, and every write goes straight to disk. The calls reach the state through
// SettingsStore::Current(), which a test may replace.
//
// Each key's type is the kind of value it holds (SettingsKey.h): a call takes only the keys of
// its kind, and a dictionary or list call takes its value type from the key.

#include "Lumapak/Core/Net/NetworkCredential.h"
#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/SettingsEngine/SettingsDictionary.h"
#include "Lumapak/Core/SettingsEngine/SettingsJsonContext.h"
#include "Lumapak/Core/SettingsEngine/SettingsKey.h"
#include "Lumapak/Core/SettingsEngine/SettingsStore.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace Lumapak::Core::SettingsEngine {

class Settings {
public:
    using K = SettingsKey;

    // The key's file name. Raises InvalidDataError for Unset and KeyNotFoundError for a number
    // outside 0 to 184.
    static std::string ResolveKey(SettingsKey key) { return ResolveSettingsKey(key); }

    // Boolean and text keys share their file: a non-empty text reads true, false deletes the text.
    static bool Get(FileKey key, bool invert = false) { return SettingsStore::Current().GetFlag(key) != invert; }
    static void Set(FileKey key, bool value) { SettingsStore::Current().SetFlag(key, value); }
    // Never fails for a missing file: "".
    static std::string GetValue(TextKey key) { return SettingsStore::Current().GetText(key); }
    static void SetValue(TextKey key, std::string_view value) { SettingsStore::Current().SetText(key, value); }

    // A new dictionary of the caller's own, or none when the cached copy holds other types.
    template <class TValue> static std::optional<SettingsDictionary<TValue>> getDictionary(DictionaryKey<TValue> key);
    template <class TValue>
    static void SetDictionary(DictionaryKey<TValue> key,
                              const std::type_identity_t<SettingsDictionary<TValue>>& dictionary);

    // What SetDictionaryItem gives back: the earlier value, or the value type's default for a new
    // entry (false, 0, none; none for texts).
    template <class TValue>
    using PreviousValue = std::conditional_t<std::is_same_v<TValue, std::string>, std::optional<std::string>, TValue>;

    // Read-modify-write of one entry; writers of the same key in this process take turns.
    template <class TValue>
    static PreviousValue<TValue> SetDictionaryItem(DictionaryKey<TValue> key, std::string_view entryKey,
                                                   std::type_identity_t<TValue> value);
    // The removed value, or none when there was no such entry (then nothing is written).
    template <class TValue>
    static std::optional<TValue> RemoveDictionaryKey(DictionaryKey<TValue> key, std::string_view entryKey);

    // Lists are named by a text instead of a key.
    template <class T> static std::optional<std::vector<T>> getList(ListKey<T> list);
    template <class T> static void SetList(ListKey<T> list, const std::type_identity_t<std::vector<T>>& elements);
    // Read-modify-write of a list: `change` edits the current elements, which are then written as
    // SetList does; updates of the same list in this process take turns, so none is lost.
    template <class T>
    static void UpdateList(ListKey<T> list, const std::type_identity_t<std::function<void(std::vector<T>&)>>& change);

    // The proxy address when EnableProxy is on and ProxyURL holds a valid URI; otherwise none (an
    // invalid address is logged, with any user information masked).
    static std::optional<Net::Uri> GetProxyUrl();
    // The proxy user (ProxyUsername) with the password from the credential vault, or none. Does not
    // look at EnableProxyAuth; callers do.
    static std::optional<Net::NetworkCredential> GetProxyCredentials();

    // The resource name of the proxy password in the credential vault.
    static constexpr std::string_view ProxyCredentialResource = "MorvaneSolutions.VKZUpdateManager_Proxy";
};

// Conversions between the typed values of the calls above and the store's untyped ones.
namespace detail {

template <class T> SettingsUntyped ToUntyped(const T& value) {
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::string>) {
        return SettingsUntyped(value);
    } else {
        return value ? SettingsUntyped(*value) : SettingsUntyped(std::monostate{});
    }
}

// The store has checked that `value` is of T's kind.
template <class T> T FromUntyped(const SettingsUntyped& value) {
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int32_t>) {
        return std::get<T>(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        const auto* text = std::get_if<std::string>(&value);
        return text ? *text : std::string();
    } else {
        using Inner = typename T::value_type;
        const auto* inner = std::get_if<Inner>(&value);
        return inner ? T(*inner) : T();
    }
}

template <class TValue> constexpr SettingsValueType DictionaryValueType() {
    return SettingsJson::GetRequiredTypeInfo<SettingsDictionary<TValue>>().ValueType;
}

template <class T> constexpr SettingsValueType ListElementType() {
    return SettingsJson::GetRequiredTypeInfo<std::vector<T>>().ValueType;
}

template <class T> std::vector<T> ToTypedList(const SettingsUntypedElements& elements) {
    std::vector<T> list;
    list.reserve(elements.size());
    for (const auto& e : elements) {
        list.push_back(FromUntyped<T>(e));
    }
    return list;
}

template <class T> SettingsUntypedElements ToUntypedList(const std::vector<T>& list) {
    SettingsUntypedElements elements;
    elements.reserve(list.size());
    for (const auto& e : list) {
        elements.push_back(ToUntyped<T>(e));
    }
    return elements;
}
} // namespace detail

template <class TValue> std::optional<SettingsDictionary<TValue>> Settings::getDictionary(DictionaryKey<TValue> key) {
    auto entries = SettingsStore::Current().GetDictionary(key, detail::DictionaryValueType<TValue>());
    if (!entries) {
        return std::nullopt;
    }
    std::vector<std::pair<std::string, TValue>> typed;
    typed.reserve(entries->size());
    for (auto& [k, v] : *entries) {
        typed.emplace_back(std::move(k), detail::FromUntyped<TValue>(v));
    }
    return SettingsDictionary<TValue>::FromDistinctEntries(std::move(typed));
}

template <class TValue>
void Settings::SetDictionary(DictionaryKey<TValue> key,
                             const std::type_identity_t<SettingsDictionary<TValue>>& dictionary) {
    SettingsUntypedEntries entries;
    entries.reserve(dictionary.size());
    for (const auto& [k, v] : dictionary) {
        entries.emplace_back(k, detail::ToUntyped<TValue>(v));
    }
    SettingsStore::Current().SetDictionary(key, std::move(entries));
}

template <class TValue>
Settings::PreviousValue<TValue> Settings::SetDictionaryItem(DictionaryKey<TValue> key, std::string_view entryKey,
                                                            std::type_identity_t<TValue> value) {
    auto previous = SettingsStore::Current().SetDictionaryItem(key, detail::DictionaryValueType<TValue>(), entryKey,
                                                               detail::ToUntyped<TValue>(value));
    if (!previous) {
        return PreviousValue<TValue>{};
    }
    return PreviousValue<TValue>(detail::FromUntyped<TValue>(*previous));
}

template <class TValue>
std::optional<TValue> Settings::RemoveDictionaryKey(DictionaryKey<TValue> key, std::string_view entryKey) {
    auto removed = SettingsStore::Current().RemoveDictionaryKey(key, detail::DictionaryValueType<TValue>(), entryKey);
    if (!removed) {
        return std::nullopt;
    }
    return detail::FromUntyped<TValue>(*removed);
}

template <class T> std::optional<std::vector<T>> Settings::getList(ListKey<T> list) {
    auto elements = SettingsStore::Current().GetList(list.Name(), detail::ListElementType<T>());
    if (!elements) {
        return std::nullopt;
    }
    return detail::ToTypedList<T>(*elements);
}

template <class T> void Settings::SetList(ListKey<T> list, const std::type_identity_t<std::vector<T>>& elements) {
    SettingsStore::Current().SetList(list.Name(), detail::ToUntypedList(elements));
}

template <class T>
void Settings::UpdateList(ListKey<T> list, const std::type_identity_t<std::function<void(std::vector<T>&)>>& change) {
    SettingsStore::Current().UpdateList(list.Name(), detail::ListElementType<T>(),
                                        [&](SettingsUntypedElements& elements) {
                                            auto typed = detail::ToTypedList<T>(elements);
                                            change(typed);
                                            elements = detail::ToUntypedList(typed);
                                        });
}

} // namespace Lumapak::Core::SettingsEngine
