#pragma once
// The keys of the settings store. A named key is typed by the kind of value its file holds
// (BoolKey, TextKey, DictionaryKey<V>), and each call of Settings takes only the kinds it fits,
// so reading a boolean key as a dictionary, or a text dictionary as booleans, does not compile.
// Lists are named by a text; ListKey<T> carries that name together with the element type.

#include "Lumapak/Core/SettingsEngine/SettingsDictionary.h"
#include "Lumapak/Core/SettingsEngine/SettingsJsonContext.h"

#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::Core::SettingsEngine {

class BoolKey;
class TextKey;
template <class TValue> class DictionaryKey;

// A key by its number alone. Every number from 0 to 183 is a key and 184 is Unset; the named
// members below are the keys the system reads or writes. A number that nothing uses has no kind
// of its own and takes one by an explicit conversion (`TextKey(SettingsKey(3))`); the same
// conversion retypes a named key, which only tests of the store's mismatch handling do.
class SettingsKey {
public:
    constexpr explicit SettingsKey(int number) noexcept : number_(number) {}
    constexpr explicit operator int() const noexcept { return number_; }
    constexpr int Number() const noexcept { return number_; }
    friend constexpr bool operator==(const SettingsKey&, const SettingsKey&) noexcept = default;

    static const BoolKey EnableProxy;
    static const BoolKey EnableProxyAuth;
    static const BoolKey DisableWaitForInternetConnection;
    static const BoolKey DisableTelemetry;
    static const BoolKey DisableTimeoutOnPackageListingTasks;
    static const BoolKey RemoveAllDesktopShortcuts;
    static const BoolKey EnableScoopCleanup;
    static const BoolKey EnableScoopCleanupCache;
    static const BoolKey EnableScoopCleanupApps;
    static const BoolKey DisableSelectingUpdatesByDefault;
    static const BoolKey AskToDeleteNewDesktopShortcuts;
    static const BoolKey AskAboutNewStartMenuShortcuts;
    static const BoolKey DoCacheAdminRights;
    static const BoolKey DoCacheAdminRightsForBatches;
    static const BoolKey DisableAutoUpdateDornwell;
    static const TextKey ProxyURL;
    static const TextKey ProxyUsername;
    static const TextKey PreferredLanguage;
    static const TextKey ParallelOperationCount;
    static const DictionaryKey<std::string> IgnoredPackageUpdates;
    static const DictionaryKey<bool> DisabledManagers;
    static const DictionaryKey<bool> DeletableDesktopShortcuts;
    static const DictionaryKey<std::string> StartMenuShortcutFolders;
    static const DictionaryKey<bool> DeletableStartMenuShortcuts;
    static const DictionaryKey<std::string> RelocatedStartMenuShortcuts;
    static const DictionaryKey<std::string> WinGetAlreadyUpgradedPackages;
    static const DictionaryKey<std::string> WinGetUpgradeAttempts;
    static const DictionaryKey<std::string> WinGetTrustedInstallerHosts;
    static const TextKey WinGetStuckUpgradeThreshold;
    static const DictionaryKey<bool> ExcludedSearchManagers;
    static const BoolKey KillProcessesThatRefuseToDie;
    static const DictionaryKey<std::string> ManagerPaths;
    static const BoolKey DisableNewProcessLineHandler;
    static const BoolKey ProhibitElevation;
    static const BoolKey WinGetForceLocationOnUpdate;
    static const BoolKey ExpandEnvVarsWithPercentSyntax;
    static const TextKey MinimumUpdateAge;
    static const TextKey MinimumUpdateAgeCustom;
    static const DictionaryKey<std::string> PerManagerMinimumUpdateAge;
    static const DictionaryKey<std::string> PerManagerMinimumUpdateAgeCustom;
    static const TextKey WinGetCliToolPreference;
    static const TextKey WinGetComApiPolicy;
    static const BoolKey DisableInstallerHostChangeWarning;
    static const BoolKey DisablePipHttpUpdateCheck;
    static const DictionaryKey<std::string> PipEnvironmentOverrides;
    static const BoolKey UseAgentBroker;
    // No key: every call given it raises InvalidDataError.
    static const SettingsKey Unset;

private:
    int number_;
};

// A key whose file has no extension: as a boolean it is true when the file exists, as a text it
// is the file's content. Boolean and text keys share this file, so both read and set the flag.
class FileKey : public SettingsKey {
public:
    using SettingsKey::SettingsKey;
    constexpr explicit FileKey(SettingsKey key) noexcept : SettingsKey(key) {}
};

class BoolKey : public FileKey {
public:
    using FileKey::FileKey;
};

class TextKey : public FileKey {
public:
    using FileKey::FileKey;
};

// A key whose ".json" file holds a dictionary of text keys to TValue.
template <class TValue> class DictionaryKey : public SettingsKey {
    static_assert(SettingsJson::IsGenerated<SettingsDictionary<TValue>>,
                  "Settings JSON metadata for this type was not generated.");

public:
    constexpr explicit DictionaryKey(int number) noexcept : SettingsKey(number) {}
    constexpr explicit DictionaryKey(SettingsKey key) noexcept : SettingsKey(key) {}
};

// A list of T in the file named after `name` with ".json". The name is not copied: it must
// outlive the key.
template <class T> class ListKey {
    static_assert(SettingsJson::IsGenerated<std::vector<T>>, "Settings JSON metadata for this type was not generated.");

public:
    constexpr explicit ListKey(std::string_view name) noexcept : name_(name) {}
    constexpr std::string_view Name() const noexcept { return name_; }

private:
    std::string_view name_;
};

// The key's file name: the member's name for the named keys, "UnusedKey" and the number for the
// others. Raises InvalidDataError for Unset and KeyNotFoundError for a number outside 0 to 184.
std::string ResolveSettingsKey(SettingsKey key);

inline constexpr BoolKey SettingsKey::EnableProxy{0};
inline constexpr BoolKey SettingsKey::EnableProxyAuth{1};
inline constexpr BoolKey SettingsKey::DisableWaitForInternetConnection{2};
inline constexpr BoolKey SettingsKey::DisableTelemetry{6};
inline constexpr BoolKey SettingsKey::DisableTimeoutOnPackageListingTasks{7};
inline constexpr BoolKey SettingsKey::RemoveAllDesktopShortcuts{8};
inline constexpr BoolKey SettingsKey::EnableScoopCleanup{9};
inline constexpr BoolKey SettingsKey::EnableScoopCleanupCache{10};
inline constexpr BoolKey SettingsKey::EnableScoopCleanupApps{11};
inline constexpr BoolKey SettingsKey::DisableSelectingUpdatesByDefault{15};
inline constexpr BoolKey SettingsKey::AskToDeleteNewDesktopShortcuts{17};
inline constexpr BoolKey SettingsKey::AskAboutNewStartMenuShortcuts{18};
inline constexpr BoolKey SettingsKey::DoCacheAdminRights{19};
inline constexpr BoolKey SettingsKey::DoCacheAdminRightsForBatches{20};
inline constexpr BoolKey SettingsKey::DisableAutoUpdateDornwell{21};
inline constexpr TextKey SettingsKey::ProxyURL{48};
inline constexpr TextKey SettingsKey::ProxyUsername{49};
inline constexpr TextKey SettingsKey::PreferredLanguage{50};
inline constexpr TextKey SettingsKey::ParallelOperationCount{53};
inline constexpr DictionaryKey<std::string> SettingsKey::IgnoredPackageUpdates{65};
inline constexpr DictionaryKey<bool> SettingsKey::DisabledManagers{68};
inline constexpr DictionaryKey<bool> SettingsKey::DeletableDesktopShortcuts{69};
inline constexpr DictionaryKey<std::string> SettingsKey::StartMenuShortcutFolders{70};
inline constexpr DictionaryKey<bool> SettingsKey::DeletableStartMenuShortcuts{71};
inline constexpr DictionaryKey<std::string> SettingsKey::RelocatedStartMenuShortcuts{72};
inline constexpr DictionaryKey<std::string> SettingsKey::WinGetAlreadyUpgradedPackages{73};
inline constexpr DictionaryKey<std::string> SettingsKey::WinGetUpgradeAttempts{74};
inline constexpr DictionaryKey<std::string> SettingsKey::WinGetTrustedInstallerHosts{75};
inline constexpr TextKey SettingsKey::WinGetStuckUpgradeThreshold{76};
inline constexpr DictionaryKey<bool> SettingsKey::ExcludedSearchManagers{79};
inline constexpr BoolKey SettingsKey::KillProcessesThatRefuseToDie{97};
inline constexpr DictionaryKey<std::string> SettingsKey::ManagerPaths{98};
inline constexpr BoolKey SettingsKey::DisableNewProcessLineHandler{100};
inline constexpr BoolKey SettingsKey::ProhibitElevation{131};
inline constexpr BoolKey SettingsKey::WinGetForceLocationOnUpdate{134};
inline constexpr BoolKey SettingsKey::ExpandEnvVarsWithPercentSyntax{135};
inline constexpr TextKey SettingsKey::MinimumUpdateAge{136};
inline constexpr TextKey SettingsKey::MinimumUpdateAgeCustom{137};
inline constexpr DictionaryKey<std::string> SettingsKey::PerManagerMinimumUpdateAge{138};
inline constexpr DictionaryKey<std::string> SettingsKey::PerManagerMinimumUpdateAgeCustom{139};
inline constexpr TextKey SettingsKey::WinGetCliToolPreference{140};
inline constexpr TextKey SettingsKey::WinGetComApiPolicy{141};
inline constexpr BoolKey SettingsKey::DisableInstallerHostChangeWarning{145};
inline constexpr BoolKey SettingsKey::DisablePipHttpUpdateCheck{154};
inline constexpr DictionaryKey<std::string> SettingsKey::PipEnvironmentOverrides{155};
inline constexpr BoolKey SettingsKey::UseAgentBroker{169};
inline constexpr SettingsKey SettingsKey::Unset{184};

} // namespace Lumapak::Core::SettingsEngine
