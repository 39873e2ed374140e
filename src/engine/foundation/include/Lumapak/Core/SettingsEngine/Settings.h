#pragma once
// The engine's process-wide store of user preferences: one file per key in the configuration
// folder. A boolean is true when its file exists, a text is the file's content, a dictionary or
// list is a JSON file named after the key (or the list's name) with ".json". A missing file means
// false, "" or an empty collection. Every value is cached per key for the life of the process once
// read or written, and every write goes straight to disk.

#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/SettingsEngine/CoreCredentialStore.h"
#include "Lumapak/Core/SettingsEngine/SettingsDictionary.h"
#include "Lumapak/Core/SettingsEngine/SettingsJsonContext.h"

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
    // The settings keys. Every number from 0 to 183 is a key; the ones the system reads or writes
    // are named, the file of an unnamed number is "UnusedKey" and its number.
    enum class K : int {
        EnableProxy = 0,
        EnableProxyAuth = 1,
        DisableWaitForInternetConnection = 2,
        DisableTelemetry = 6,
        DisableTimeoutOnPackageListingTasks = 7,
        RemoveAllDesktopShortcuts = 8,
        EnableScoopCleanup = 9,
        EnableScoopCleanupCache = 10,
        EnableScoopCleanupApps = 11,
        DisableSelectingUpdatesByDefault = 15,
        AskToDeleteNewDesktopShortcuts = 17,
        AskAboutNewStartMenuShortcuts = 18,
        DoCacheAdminRights = 19,
        DoCacheAdminRightsForBatches = 20,
        DisableAutoUpdateDornwell = 21,
        ProxyURL = 48,
        ProxyUsername = 49,
        PreferredLanguage = 50,
        ParallelOperationCount = 53,
        IgnoredPackageUpdates = 65,
        DisabledManagers = 68,
        DeletableDesktopShortcuts = 69,
        StartMenuShortcutFolders = 70,
        DeletableStartMenuShortcuts = 71,
        RelocatedStartMenuShortcuts = 72,
        WinGetAlreadyUpgradedPackages = 73,
        WinGetUpgradeAttempts = 74,
        WinGetTrustedInstallerHosts = 75,
        WinGetStuckUpgradeThreshold = 76,
        ExcludedSearchManagers = 79,
        KillProcessesThatRefuseToDie = 97,
        ManagerPaths = 98,
        DisableNewProcessLineHandler = 100,
        ProhibitElevation = 131,
        WinGetForceLocationOnUpdate = 134,
        ExpandEnvVarsWithPercentSyntax = 135,
        MinimumUpdateAge = 136,
        MinimumUpdateAgeCustom = 137,
        PerManagerMinimumUpdateAge = 138,
        PerManagerMinimumUpdateAgeCustom = 139,
        WinGetCliToolPreference = 140,
        WinGetComApiPolicy = 141,
        DisableInstallerHostChangeWarning = 145,
        DisablePipHttpUpdateCheck = 154,
        PipEnvironmentOverrides = 155,
        UseAgentBroker = 169,
        Unset = 184,
    };

    // The key's file name. Raises InvalidDataError for Unset and KeyNotFoundError for a number
    // outside 0 to 184.
    static std::string ResolveKey(K key);

    static bool Get(K key, bool invert = false);
    static void Set(K key, bool value);
    // Never fails for a missing file: "".
    static std::string GetValue(K key);
    static void SetValue(K key, std::string_view value);

    // A new dictionary of the caller's own, or none when the cached copy holds other types.
    template <class TKey, class TValue>
    static std::optional<SettingsDictionary<TValue>> getDictionary(K key);
    template <class TKey = std::string, class TValue>
    static void SetDictionary(K key, const SettingsDictionary<TValue>& dictionary);

    // What SetDictionaryItem gives back: the earlier value, or the value type's default for a new
    // entry (false, 0, none; none for texts).
    template <class TValue>
    using PreviousValue = std::conditional_t<std::is_same_v<TValue, std::string>, std::optional<std::string>, TValue>;

    // Read-modify-write of one entry; writers of the same key in this process take turns.
    template <class TKey, class TValue>
    static PreviousValue<TValue> SetDictionaryItem(K key, std::string_view entryKey,
                                                   std::type_identity_t<TValue> value);
    // The removed value, or none when there was no such entry (then nothing is written).
    template <class TKey, class TValue>
    static std::optional<TValue> RemoveDictionaryKey(K key, std::string_view entryKey);

    // Lists are named by a text instead of a key.
    template <class T>
    static std::optional<std::vector<T>> getList(std::string_view name);
    template <class T>
    static void SetList(std::string_view name, const std::vector<T>& list);
    // Read-modify-write of a list: `change` edits the current elements, which are then written as
    // SetList does; updates of the same list in this process take turns, so none is lost.
    template <class T>
    static void UpdateList(std::string_view name, const std::function<void(std::vector<T>&)>& change);

    // The proxy address when EnableProxy is on and ProxyURL holds a valid URI; otherwise none (an
    // invalid address is logged, with any user information masked).
    static std::optional<Net::Uri> GetProxyUrl();
    // The proxy user (ProxyUsername) with the password from the credential vault, or none. Does not
    // look at EnableProxyAuth; callers do.
    static std::optional<NetworkCredential> GetProxyCredentials();

    // Forgets every cached value and every file marked unreadable, as a new process would, so the
    // next read of each setting goes to its file (tests and fuzz targets that read many files).
    static void ResetForTesting();

    // The resource name of the proxy password in the credential vault.
    static constexpr std::string_view ProxyCredentialResource = "MorvaneSolutions.VKZUpdateManager_Proxy";
};

// The type-erased core behind the templates above; not for direct use.
namespace detail {
using Untyped = std::variant<std::monostate, bool, std::int32_t, std::string>;
using UntypedEntries = std::vector<std::pair<std::string, Untyped>>;
using UntypedElements = std::vector<Untyped>;

std::optional<UntypedEntries> GetDictionary(Settings::K key, SettingsValueType type);
void SetDictionary(Settings::K key, SettingsValueType type, UntypedEntries entries);
// The previous value, or none for a new entry.
std::optional<Untyped> SetDictionaryItem(Settings::K key, SettingsValueType type, std::string_view entryKey,
                                         Untyped value);
std::optional<Untyped> RemoveDictionaryKey(Settings::K key, SettingsValueType type, std::string_view entryKey);
std::optional<UntypedElements> GetList(std::string_view name, SettingsValueType type);
void SetList(std::string_view name, SettingsValueType type, UntypedElements elements);
void UpdateList(std::string_view name, SettingsValueType type, const std::function<void(UntypedElements&)>& change);

template <class T>
Untyped ToUntyped(const T& value) {
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::string>) {
        return Untyped(value);
    } else {
        return value ? Untyped(*value) : Untyped(std::monostate{});
    }
}

// The core has checked that `value` is of T's kind.
template <class T>
T FromUntyped(const Untyped& value) {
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

template <class TKey, class TValue>
constexpr SettingsValueType DictionaryValueType() {
    static_assert(std::is_same_v<TKey, std::string>, "Settings JSON metadata for this type was not generated.");
    return SettingsJson::GetRequiredTypeInfo<SettingsDictionary<TValue>>().ValueType;
}

template <class T>
constexpr SettingsValueType ListElementType() {
    return SettingsJson::GetRequiredTypeInfo<std::vector<T>>().ValueType;
}

template <class T>
std::vector<T> ToTypedList(const UntypedElements& elements) {
    std::vector<T> list;
    list.reserve(elements.size());
    for (const auto& e : elements) {
        list.push_back(FromUntyped<T>(e));
    }
    return list;
}

template <class T>
UntypedElements ToUntypedList(const std::vector<T>& list) {
    UntypedElements elements;
    elements.reserve(list.size());
    for (const auto& e : list) {
        elements.push_back(ToUntyped<T>(e));
    }
    return elements;
}
} // namespace detail

template <class TKey, class TValue>
std::optional<SettingsDictionary<TValue>> Settings::getDictionary(K key) {
    constexpr auto type = detail::DictionaryValueType<TKey, TValue>();
    auto entries = detail::GetDictionary(key, type);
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

template <class TKey, class TValue>
void Settings::SetDictionary(K key, const SettingsDictionary<TValue>& dictionary) {
    constexpr auto type = detail::DictionaryValueType<TKey, TValue>();
    detail::UntypedEntries entries;
    entries.reserve(dictionary.size());
    for (const auto& [k, v] : dictionary) {
        entries.emplace_back(k, detail::ToUntyped<TValue>(v));
    }
    detail::SetDictionary(key, type, std::move(entries));
}

template <class TKey, class TValue>
Settings::PreviousValue<TValue> Settings::SetDictionaryItem(K key, std::string_view entryKey,
                                                            std::type_identity_t<TValue> value) {
    constexpr auto type = detail::DictionaryValueType<TKey, TValue>();
    auto previous = detail::SetDictionaryItem(key, type, entryKey, detail::ToUntyped<TValue>(value));
    if (!previous) {
        return PreviousValue<TValue>{};
    }
    return PreviousValue<TValue>(detail::FromUntyped<TValue>(*previous));
}

template <class TKey, class TValue>
std::optional<TValue> Settings::RemoveDictionaryKey(K key, std::string_view entryKey) {
    constexpr auto type = detail::DictionaryValueType<TKey, TValue>();
    auto removed = detail::RemoveDictionaryKey(key, type, entryKey);
    if (!removed) {
        return std::nullopt;
    }
    return detail::FromUntyped<TValue>(*removed);
}

template <class T>
std::optional<std::vector<T>> Settings::getList(std::string_view name) {
    constexpr auto type = detail::ListElementType<T>();
    auto elements = detail::GetList(name, type);
    if (!elements) {
        return std::nullopt;
    }
    return detail::ToTypedList<T>(*elements);
}

template <class T>
void Settings::SetList(std::string_view name, const std::vector<T>& list) {
    constexpr auto type = detail::ListElementType<T>();
    detail::SetList(name, type, detail::ToUntypedList(list));
}

template <class T>
void Settings::UpdateList(std::string_view name, const std::function<void(std::vector<T>&)>& change) {
    constexpr auto type = detail::ListElementType<T>();
    detail::UpdateList(name, type, [&](detail::UntypedElements& elements) {
        auto list = detail::ToTypedList<T>(elements);
        change(list);
        elements = detail::ToUntypedList(list);
    });
}

} // namespace Lumapak::Core::SettingsEngine
