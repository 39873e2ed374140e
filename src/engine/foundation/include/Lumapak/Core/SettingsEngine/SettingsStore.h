#pragma once
// The state behind the static Settings front, for one configuration folder: the caches of every
// value read or written, the record of files that could not be read (copied aside before they
// are replaced), and the locks of the read-modify-write calls. Values are untyped here; the
// front's keys give them their types. The process has one store, Current(); a test constructs
// its own on a folder of its choice and points the front at it with ScopedSettingsStoreOverride.

#include "Lumapak/Core/Runtime/OverrideSlot.h"
#include "Lumapak/Core/SettingsEngine/SettingsJsonContext.h"
#include "Lumapak/Core/SettingsEngine/SettingsKey.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace Lumapak::Core::SettingsEngine {

// An entry or element of any kind; monostate is a null.
using SettingsUntyped = std::variant<std::monostate, bool, std::int32_t, std::string>;
using SettingsUntypedEntries = std::vector<std::pair<std::string, SettingsUntyped>>;
using SettingsUntypedElements = std::vector<SettingsUntyped>;

class SettingsStore {
public:
    // Files in the data directory's configuration folder, looked up at every access, so the
    // store follows a change of the data directory.
    SettingsStore();
    // Files in `folder`.
    explicit SettingsStore(std::filesystem::path folder);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The store the front uses: the one set for testing, else the process's own.
    static SettingsStore& Current();
    // Points the front at `store` for the whole process; nullptr goes back to the process's own.
    // The store must outlive its use as the current one.
    static void SetForTesting(SettingsStore* store);

    // The path of a settings file of this store.
    std::filesystem::path PathOf(std::string_view fileName) const;

    // Every call below raises for Unset and numbers out of range, as Settings::ResolveKey does.
    // The file exists (cached after the first look).
    bool GetFlag(SettingsKey key);
    // Write failures are logged, not raised; the flag's cache takes the value either way.
    void SetFlag(SettingsKey key, bool value);
    // The file's text, "" when missing (cached after the first read).
    std::string GetText(SettingsKey key);
    // An empty text deletes the file (SetFlag false). A file that already holds exactly the text is
    // left as it is (not rewritten); one that differs or is missing is replaced atomically, whatever
    // the cache says. Write failures are logged; the caches then keep their old values.
    void SetText(SettingsKey key, std::string_view value);

    // A copy of the entries of `type`, or none when the cached copy holds other kinds. A file
    // that cannot be read gives an empty copy (logged, not cached, the file marked unreadable).
    std::optional<SettingsUntypedEntries> GetDictionary(SettingsKey key, SettingsValueType type);
    // Writes (or, empty, deletes) the file and caches the entries; failures are logged.
    void SetDictionary(SettingsKey key, SettingsUntypedEntries entries);
    // Read-modify-write of one entry; writers of the key in this store take turns. The previous
    // value, or none for a new entry.
    std::optional<SettingsUntyped> SetDictionaryItem(SettingsKey key, SettingsValueType type, std::string_view entryKey,
                                                     SettingsUntyped value);
    // The removed value, or none when there was no such entry (then nothing is written).
    std::optional<SettingsUntyped> RemoveDictionaryKey(SettingsKey key, SettingsValueType type,
                                                       std::string_view entryKey);

    // The list forms of the dictionary calls, by the list's name.
    std::optional<SettingsUntypedElements> GetList(std::string_view name, SettingsValueType type);
    void SetList(std::string_view name, SettingsUntypedElements elements);
    // `change` edits the current elements, which are then written; updaters of the same list in
    // this store take turns, so none is lost.
    void UpdateList(std::string_view name, SettingsValueType type,
                    const std::function<void(SettingsUntypedElements&)>& change);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Makes `store` the current one for the scope's lifetime.
class ScopedSettingsStoreOverride : public Runtime::ScopedOverride<SettingsStore> {
public:
    explicit ScopedSettingsStoreOverride(SettingsStore& store);
};

} // namespace Lumapak::Core::SettingsEngine
