#include "Lumapak/Core/SettingsEngine/Settings.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Json/JsonWriter.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/FileSystem.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <unordered_map>


namespace fs = std::filesystem;
using Lumapak::Core::Logging::Logger;

namespace Lumapak::Core::SettingsEngine {

namespace {

using detail::Untyped;
using detail::UntypedElements;
using detail::UntypedEntries;

constexpr int kKeyCount = 184;

// File names of the keys the system uses; the others are named after their number.
constexpr std::array<std::pair<int, std::string_view>, 46> kKeyNames{{
    {0, "EnableProxy"},
    {1, "EnableProxyAuth"},
    {2, "DisableWaitForInternetConnection"},
    {6, "DisableTelemetry"},
    {7, "DisableTimeoutOnPackageListingTasks"},
    {8, "RemoveAllDesktopShortcuts"},
    {9, "EnableScoopCleanup"},
    {10, "EnableScoopCleanupCache"},
    {11, "EnableScoopCleanupApps"},
    {15, "DisableSelectingUpdatesByDefault"},
    {17, "AskToDeleteNewDesktopShortcuts"},
    {18, "AskAboutNewStartMenuShortcuts"},
    {19, "DoCacheAdminRights"},
    {20, "DoCacheAdminRightsForBatches"},
    {21, "DisableAutoUpdateDornwell"},
    {48, "ProxyURL"},
    {49, "ProxyUsername"},
    {50, "PreferredLanguage"},
    {53, "ParallelOperationCount"},
    {65, "IgnoredPackageUpdates"},
    {68, "DisabledManagers"},
    {69, "DeletableDesktopShortcuts"},
    {70, "StartMenuShortcutFolders"},
    {71, "DeletableStartMenuShortcuts"},
    {72, "RelocatedStartMenuShortcuts"},
    {73, "WinGetAlreadyUpgradedPackages"},
    {74, "WinGetUpgradeAttempts"},
    {75, "WinGetTrustedInstallerHosts"},
    {76, "WinGetStuckUpgradeThreshold"},
    {79, "ExcludedSearchManagers"},
    {97, "KillProcessesThatRefuseToDie"},
    {98, "ManagerPaths"},
    {100, "DisableNewProcessLineHandler"},
    {131, "ProhibitElevation"},
    {134, "WinGetForceLocationOnUpdate"},
    {135, "ExpandEnvVarsWithPercentSyntax"},
    {136, "MinimumUpdateAge"},
    {137, "MinimumUpdateAgeCustom"},
    {138, "PerManagerMinimumUpdateAge"},
    {139, "PerManagerMinimumUpdateAgeCustom"},
    {140, "WinGetCliToolPreference"},
    {141, "WinGetComApiPolicy"},
    {145, "DisableInstallerHostChangeWarning"},
    {154, "DisablePipHttpUpdateCheck"},
    {155, "PipEnvironmentOverrides"},
    {169, "UseAgentBroker"},
}};

const std::array<std::string, kKeyCount>& KeyFileNames() {
    static const std::array<std::string, kKeyCount> names = [] {
        std::array<std::string, kKeyCount> n;
        for (int i = 0; i < kKeyCount; ++i) {
            n[static_cast<std::size_t>(i)] = "UnusedKey" + std::to_string(i);
        }
        for (const auto& [number, name] : kKeyNames) {
            n[static_cast<std::size_t>(number)] = std::string(name);
        }
        return n;
    }();
    return names;
}

// A map that any thread may read and write. Readers add only what is still absent, so a value
// read from disk never replaces one that a writer has put in meanwhile.
template <class Key, class Value>
class ConcurrentMap {
public:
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
    void Clear() {
        std::unique_lock lock(lock_);
        map_.clear();
    }

private:
    mutable std::shared_mutex lock_;
    std::unordered_map<Key, Value> map_;
};

struct Caches {
    ConcurrentMap<int, bool> Booleans;
    ConcurrentMap<int, std::string> Texts;
    ConcurrentMap<int, UntypedEntries> Dictionaries;
    ConcurrentMap<std::string, UntypedElements> Lists;
};

Caches& TheCaches() {
    static Caches caches;
    return caches;
}

// Writers of one dictionary key, or of one list, take turns so that no read-modify-write is lost.
std::mutex& DictionaryLock(Settings::K key) {
    static std::array<std::mutex, kKeyCount> locks;
    return locks[static_cast<std::size_t>(static_cast<int>(key))];
}

std::mutex& ListLock(std::string_view name) {
    static std::mutex mapLock;
    static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> locks;
    std::lock_guard guard(mapLock);
    auto it = locks.find(name);
    if (it == locks.end()) {
        it = locks.emplace(std::string(name), std::make_unique<std::mutex>()).first;
    }
    return *it->second;
}

// Files that could not be read as their setting. Before such a file is first replaced, a copy of
// it is kept, so a torn or hand-broken file never silently loses the entries it held.
class UnreadableFiles {
public:
    void Mark(const fs::path& path) {
        std::lock_guard guard(lock_);
        paths_.insert(path.string());
    }
    void Clear(const fs::path& path) {
        std::lock_guard guard(lock_);
        paths_.erase(path.string());
    }
    void ClearAll() {
        std::lock_guard guard(lock_);
        paths_.clear();
    }
    // Keeps a copy of `path` when it was marked; raises when the copy cannot be made.
    void PreserveBeforeReplacing(const fs::path& path) {
        std::lock_guard guard(lock_);
        if (!paths_.contains(path.string())) {
            return;
        }
        std::error_code ec;
        if (fs::exists(path, ec)) {
            fs::path copy = FreeCopyName(path);
            // Another process may take the name between the look and the copy: then the next one.
            while (!fs::copy_file(path, copy, fs::copy_options::none, ec) && ec == std::errc::file_exists) {
                copy = FreeCopyName(path);
            }
            if (ec) {
                throw fs::filesystem_error("Could not keep a copy of the settings file", path, copy, ec);
            }
            Logger::Warn("The settings file " + path.string() +
                         " could not be read; a copy of it was kept as " + copy.string() +
                         " before it was replaced");
        }
        paths_.erase(path.string());
    }

private:
    // A name that nothing holds, not even a link.
    static bool Taken(const fs::path& candidate) {
        std::error_code ec;
        return fs::exists(fs::symlink_status(candidate, ec));
    }
    static fs::path FreeCopyName(const fs::path& path) {
        fs::path candidate = path.string() + ".corrupt";
        if (!Taken(candidate)) {
            return candidate;
        }
        const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        std::tm local{};
        localtime_r(&now, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        for (int n = 0;; ++n) {
            candidate = path.string() + ".corrupt-" + stamp + (n == 0 ? "" : "-" + std::to_string(n));
            if (!Taken(candidate)) {
                return candidate;
            }
        }
    }

    std::mutex lock_;
    std::set<std::string> paths_;
};

UnreadableFiles& Unreadable() {
    static UnreadableFiles files;
    return files;
}

fs::path ConfigurationFile(std::string_view fileName) {
    return Data::CoreData::LumapakUserConfigurationDirectory() / std::string(fileName);
}

// The file's text: UTF-8, or the encoding its byte-order mark names; undecodable bytes become
// U+FFFD, as the Windows program's file reading does.
std::string ReadTextFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw FileError("Could not open the file for reading", path);
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        throw FileError("Could not read the file", path);
    }
    return Text::DecodeText(buffer.str());
}

// Creates the empty file of a boolean unless the key's file is there: an existing file keeps its
// text (another process may have just written it). A link of that name is not followed; one
// that leads nowhere is replaced, so the setting reads true again later.
void CreateEmptyFileUnlessPresent(const fs::path& path) {
    auto error = Platform::CreateFileIfMissing(path);
    if (error == std::errc::file_exists) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec)) || fs::exists(path, ec)) {
            return;
        }
        error = Platform::WriteFileAtomically(path, "");
    }
    if (error) {
        throw FileError("Could not create the file (" + error.message() + ")", path);
    }
}

// The file's text, or none when it is missing. The other program may remove (and make again)
// the file between the look and the opening: gone means missing; there again, it is read again.
std::optional<std::string> ReadTextFileIfPresent(const fs::path& path) {
    for (int attempt = 0; fs::exists(path); ++attempt) {
        try {
            return ReadTextFile(path);
        } catch (const FileError&) {
            if (attempt >= 2) {
                throw;
            }
        }
    }
    return std::nullopt;
}

// Writes beside the target and renames over it, so a reader never sees half a file.
void WriteFileReplacing(const fs::path& path, std::string_view text) {
    if (auto error = Platform::WriteFileAtomically(path, text)) {
        throw FileError("Could not write the file (" + error.message() + ")", path);
    }
}

// Removes the file, or a link of its name (even one that leads nowhere); never its target.
void DeleteIfExists(const fs::path& path) { fs::remove(path); }

bool Converts(const Untyped& value, SettingsValueType type) {
    switch (type) {
    case SettingsValueType::Boolean: return std::holds_alternative<bool>(value);
    case SettingsValueType::NullableBoolean:
        return std::holds_alternative<bool>(value) || std::holds_alternative<std::monostate>(value);
    case SettingsValueType::Int32: return std::holds_alternative<std::int32_t>(value);
    case SettingsValueType::NullableInt32:
        return std::holds_alternative<std::int32_t>(value) || std::holds_alternative<std::monostate>(value);
    case SettingsValueType::String:
        return std::holds_alternative<std::string>(value) || std::holds_alternative<std::monostate>(value);
    }
    return false;
}

// The JSON value as the requested kind; none when it is of another kind. A JSON null text reads
// as "" (texts have no null here).
std::optional<Untyped> FromJson(const boost::json::value& json, SettingsValueType type) {
    switch (type) {
    case SettingsValueType::NullableBoolean:
        if (json.is_null()) {
            return Untyped(std::monostate{});
        }
        [[fallthrough]];
    case SettingsValueType::Boolean:
        if (json.is_bool()) {
            return Untyped(json.get_bool());
        }
        return std::nullopt;
    case SettingsValueType::NullableInt32:
        if (json.is_null()) {
            return Untyped(std::monostate{});
        }
        [[fallthrough]];
    case SettingsValueType::Int32:
        if (json.is_int64() && json.get_int64() >= INT32_MIN && json.get_int64() <= INT32_MAX) {
            return Untyped(static_cast<std::int32_t>(json.get_int64()));
        }
        if (json.is_uint64() && json.get_uint64() <= INT32_MAX) {
            return Untyped(static_cast<std::int32_t>(json.get_uint64()));
        }
        return std::nullopt;
    case SettingsValueType::String:
        if (json.is_string()) {
            return Untyped(std::string(json.get_string()));
        }
        if (json.is_null()) {
            return Untyped(std::string());
        }
        return std::nullopt;
    }
    return std::nullopt;
}

boost::json::value ToJson(const Untyped& value) {
    return std::visit(
        [](const auto& v) -> boost::json::value {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                return nullptr;
            } else if constexpr (std::is_same_v<V, std::string>) {
                return boost::json::value(boost::json::string_view(v.data(), v.size()));
            } else {
                return boost::json::value(v);
            }
        },
        value);
}

// The text form of a value in log lines ("True", "False", "" for none).
std::string DisplayText(const Untyped& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                return "";
            } else if constexpr (std::is_same_v<V, bool>) {
                return v ? "True" : "False";
            } else if constexpr (std::is_same_v<V, std::string>) {
                return v;
            } else {
                return std::to_string(v);
            }
        },
        value);
}

boost::json::value ParseSettingsJson(std::string_view text) {
    boost::json::parse_options options;
    options.allow_trailing_commas = true;
    std::error_code ec;
    boost::json::value value = boost::json::parse(boost::json::string_view(text.data(), text.size()), ec, {}, options);
    if (ec) {
        throw InvalidDataError("The settings file is not valid JSON: " + ec.message());
    }
    return value;
}

std::string TypeName(SettingsValueType type) { return std::string(SettingsValueTypeName(type)); }

// --- dictionaries ----------------------------------------------------------------------------

std::optional<UntypedEntries> ConvertCachedEntries(const UntypedEntries& cached, SettingsValueType type) {
    for (const auto& entry : cached) {
        if (!Converts(entry.second, type)) {
            Logger::Error("Tried to get a dictionary setting with a key of type String and a value of type " +
                          TypeName(type) + ", which is not the type of the dictionary");
            return std::nullopt;
        }
    }
    return cached;
}

std::optional<UntypedEntries> ReadDictionary(Settings::K key, SettingsValueType type) {
    const std::string fileName = Settings::ResolveKey(key);
    if (auto cached = TheCaches().Dictionaries.Find(static_cast<int>(key))) {
        return ConvertCachedEntries(*cached, type);
    }
    fs::path path;
    try {
        path = ConfigurationFile(fileName + ".json");
        UntypedEntries entries;
        if (const auto read = ReadTextFileIfPresent(path)) {
            const std::string& text = *read;
            if (!text.empty()) {
                const boost::json::value json = ParseSettingsJson(text);
                bool matches = json.is_null() || json.is_object();
                if (json.is_object()) {
                    for (const auto& member : json.get_object()) {
                        auto value = FromJson(member.value(), type);
                        if (!value) {
                            matches = false;
                            break;
                        }
                        entries.emplace_back(std::string(member.key()), std::move(*value));
                    }
                }
                if (matches) {
                    Unreadable().Clear(path);
                } else {
                    entries.clear();
                    Unreadable().Mark(path);
                    Logger::Error("Tried to get a dictionary setting with a key of type String and a value of type " +
                                  TypeName(type) + ", but the setting on disk (" + text +
                                  ") cannot be deserialized to that");
                }
            }
        }
        if (!TheCaches().Dictionaries.TryAdd(static_cast<int>(key), entries)) {
            return ReadDictionary(key, type);
        }
        return entries;
    } catch (const std::exception& error) {
        if (!path.empty()) {
            Unreadable().Mark(path);
        }
        Logger::Error("Could not load dictionary name " + fileName);
        Logger::Error(error);
        return UntypedEntries{};
    }
}

std::string DescribeEntries(const UntypedEntries& entries) {
    std::string text;
    for (const auto& [k, v] : entries) {
        if (!text.empty()) {
            text += ", ";
        }
        text += "[" + k + ", " + DisplayText(v) + "]";
    }
    return text;
}

// Caller holds the key's lock.
void WriteDictionary(Settings::K key, UntypedEntries entries) {
    const std::string fileName = Settings::ResolveKey(key);
    try {
        const fs::path path = ConfigurationFile(fileName + ".json");
        Unreadable().PreserveBeforeReplacing(path);
        if (!entries.empty()) {
            boost::json::object object;
            for (const auto& [k, v] : entries) {
                object[boost::json::string_view(k.data(), k.size())] = ToJson(v);
            }
            WriteFileReplacing(path, Json::JsonWriter::WriteIndented(object, "\r\n"));
        } else {
            DeleteIfExists(path);
        }
        TheCaches().Dictionaries.Set(static_cast<int>(key), std::move(entries));
    } catch (const std::exception& error) {
        Logger::Error("CANNOT SET SETTING DICTIONARY FOR setting=" + fileName + " [" + DescribeEntries(entries) + "]");
        Logger::Error(error);
    }
}

// --- lists -----------------------------------------------------------------------------------

std::optional<UntypedElements> ReadList(std::string_view name, SettingsValueType type) {
    const std::string listName(name);
    if (auto cached = TheCaches().Lists.Find(listName)) {
        for (const auto& element : *cached) {
            if (!Converts(element, type)) {
                Logger::Error("Tried to get a list setting as type " + TypeName(type) + ", which is not the type of the list");
                return std::nullopt;
            }
        }
        return cached;
    }
    fs::path path;
    try {
        path = ConfigurationFile(listName + ".json");
        UntypedElements elements;
        if (const auto read = ReadTextFileIfPresent(path)) {
            const std::string& text = *read;
            if (!text.empty()) {
                const boost::json::value json = ParseSettingsJson(text);
                bool matches = json.is_null() || json.is_array();
                if (json.is_array()) {
                    for (const auto& item : json.get_array()) {
                        auto value = FromJson(item, type);
                        if (!value) {
                            matches = false;
                            break;
                        }
                        elements.push_back(std::move(*value));
                    }
                }
                if (matches) {
                    Unreadable().Clear(path);
                } else {
                    elements.clear();
                    Unreadable().Mark(path);
                    Logger::Error("Tried to get a list setting as type " + TypeName(type) + ", but the setting on disk " +
                                  text + " cannot be deserialized to " + TypeName(type));
                }
            }
        }
        // Only a reader that finds no copy yet stores one: a reader that loaded the file before a
        // writer's update must not put the older content back.
        if (!TheCaches().Lists.TryAdd(listName, elements)) {
            return ReadList(name, type);
        }
        return elements;
    } catch (const std::exception& error) {
        if (!path.empty()) {
            Unreadable().Mark(path);
        }
        Logger::Error("Could not load list " + listName + " from settings");
        Logger::Error(error);
        return UntypedElements{};
    }
}

// Caller holds the list's lock.
void WriteList(std::string_view name, UntypedElements elements) {
    const std::string listName(name);
    try {
        const fs::path path = ConfigurationFile(listName + ".json");
        Unreadable().PreserveBeforeReplacing(path);
        if (!elements.empty()) {
            boost::json::array array;
            for (const auto& e : elements) {
                array.push_back(ToJson(e));
            }
            WriteFileReplacing(path, Json::JsonWriter::WriteIndented(array, "\r\n"));
        } else {
            DeleteIfExists(path);
        }
        TheCaches().Lists.Set(listName, std::move(elements));
    } catch (const std::exception& error) {
        std::string text;
        for (const auto& e : elements) {
            if (!text.empty()) {
                text += ", ";
            }
            text += DisplayText(e);
        }
        Logger::Error("CANNOT SET SETTING LIST FOR setting=" + listName + " [" + text + "]");
        Logger::Error(error);
    }
}

} // namespace

// --- keys, booleans and texts ----------------------------------------------------------------------

std::string Settings::ResolveKey(K key) {
    const int number = static_cast<int>(key);
    if (key == K::Unset) {
        throw InvalidDataError("Setting key was unset!");
    }
    if (number < 0 || number >= kKeyCount) {
        throw KeyNotFoundError("The settings key " + std::to_string(number) + " was not found on the ResolveKey map");
    }
    return KeyFileNames()[static_cast<std::size_t>(number)];
}

bool Settings::Get(K key, bool invert) {
    const std::string fileName = ResolveKey(key);
    const int number = static_cast<int>(key);
    std::optional<bool> value = TheCaches().Booleans.Find(number);
    if (!value) {
        value = TheCaches().Booleans.GetOrAdd(number, fs::exists(ConfigurationFile(fileName)));
    }
    return *value != invert;
}

void Settings::Set(K key, bool value) {
    const std::string fileName = ResolveKey(key);
    const int number = static_cast<int>(key);
    TheCaches().Booleans.Set(number, value);
    try {
        const fs::path path = ConfigurationFile(fileName);
        if (value) {
            if (!fs::exists(path)) {
                CreateEmptyFileUnlessPresent(path);
            }
        } else {
            TheCaches().Texts.Set(number, "");
            DeleteIfExists(path);
        }
    } catch (const std::exception& error) {
        Logger::Error("CANNOT SET SETTING FOR setting=" + fileName + " enabled=" + (value ? "True" : "False"));
        Logger::Error(error);
    }
}

std::string Settings::GetValue(K key) {
    const std::string fileName = ResolveKey(key);
    const int number = static_cast<int>(key);
    if (auto cached = TheCaches().Texts.Find(number)) {
        return *cached;
    }
    const fs::path path = ConfigurationFile(fileName);
    std::string text = ReadTextFileIfPresent(path).value_or(std::string());
    return TheCaches().Texts.GetOrAdd(number, std::move(text));
}

void Settings::SetValue(K key, std::string_view value) {
    const std::string fileName = ResolveKey(key);
    const int number = static_cast<int>(key);
    if (value.empty()) {
        Set(key, false);
        return;
    }
    try {
        WriteFileReplacing(ConfigurationFile(fileName), value);
        TheCaches().Booleans.Set(number, true);
        TheCaches().Texts.Set(number, std::string(value));
    } catch (const std::exception& error) {
        // The proxy address may carry a user name and password.
        Logger::Error("CANNOT SET SETTING VALUE FOR setting=" + fileName + " enabled=" + Net::MaskUriUserInfo(value));
        Logger::Error(error);
    }
}

void Settings::ResetForTesting() {
    TheCaches().Booleans.Clear();
    TheCaches().Texts.Clear();
    TheCaches().Dictionaries.Clear();
    TheCaches().Lists.Clear();
    Unreadable().ClearAll();
}

// --- proxy -----------------------------------------------------------------------------------

std::optional<Net::Uri> Settings::GetProxyUrl() {
    if (!Get(K::EnableProxy)) {
        return std::nullopt;
    }
    const std::string text = GetValue(K::ProxyURL);
    if (text.empty()) {
        return std::nullopt;
    }
    auto uri = Net::Uri::TryCreate(text, Net::UriKind::RelativeOrAbsolute);
    if (!uri) {
        Logger::Warn("Proxy setting " + Net::MaskUriUserInfo(text) + " is not valid");
        return std::nullopt;
    }
    return uri;
}

std::optional<NetworkCredential> Settings::GetProxyCredentials() {
    try {
        const std::string userName = GetValue(K::ProxyUsername);
        if (userName.empty()) {
            return std::nullopt;
        }
        return CoreCredentialStore::GetCredential(ProxyCredentialResource, userName);
    } catch (const std::exception& error) {
        Logger::Error("Could not retrieve Proxy credentials");
        Logger::Error(error);
        return std::nullopt;
    }
}

// --- type-erased core of the collection templates ------------------------------------------------

namespace detail {

std::optional<UntypedEntries> GetDictionary(Settings::K key, SettingsValueType type) { return ReadDictionary(key, type); }

void SetDictionary(Settings::K key, SettingsValueType, UntypedEntries entries) {
    Settings::ResolveKey(key);
    std::lock_guard guard(DictionaryLock(key));
    WriteDictionary(key, std::move(entries));
}

std::optional<Untyped> SetDictionaryItem(Settings::K key, SettingsValueType type, std::string_view entryKey,
                                         Untyped value) {
    Settings::ResolveKey(key);
    std::lock_guard guard(DictionaryLock(key));
    UntypedEntries entries = ReadDictionary(key, type).value_or(UntypedEntries{});
    std::optional<Untyped> previous;
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == entryKey; });
    if (it != entries.end()) {
        previous = std::move(it->second);
        it->second = std::move(value);
    } else {
        entries.emplace_back(std::string(entryKey), std::move(value));
    }
    WriteDictionary(key, std::move(entries));
    return previous;
}

std::optional<Untyped> RemoveDictionaryKey(Settings::K key, SettingsValueType type, std::string_view entryKey) {
    Settings::ResolveKey(key);
    std::lock_guard guard(DictionaryLock(key));
    auto entries = ReadDictionary(key, type);
    if (!entries) {
        return std::nullopt;
    }
    auto it = std::find_if(entries->begin(), entries->end(), [&](const auto& e) { return e.first == entryKey; });
    if (it == entries->end()) {
        return std::nullopt;
    }
    Untyped removed = std::move(it->second);
    entries->erase(it);
    WriteDictionary(key, std::move(*entries));
    return removed;
}

std::optional<UntypedElements> GetList(std::string_view name, SettingsValueType type) { return ReadList(name, type); }

void SetList(std::string_view name, SettingsValueType, UntypedElements elements) {
    std::lock_guard guard(ListLock(name));
    WriteList(name, std::move(elements));
}

void UpdateList(std::string_view name, SettingsValueType type, const std::function<void(UntypedElements&)>& change) {
    std::lock_guard guard(ListLock(name));
    UntypedElements elements = ReadList(name, type).value_or(UntypedElements{});
    change(elements);
    WriteList(name, std::move(elements));
}

} // namespace detail

} // namespace Lumapak::Core::SettingsEngine
