/*
 * Stores settings as files in one configuration folder, with in-memory caches in front. A flag and
 * a text of the same key share one file: the flag is the file's presence, the text its content, so
 * the setters keep both caches in step. Dictionaries and lists go through CollectionFiles, and
 * their changes run as read, modify, write under a lock for that key or list name. Methods that
 * take a key resolve it first, which rejects bad keys before a number is used as an index. Callers
 * reach the shared store through Current, which prefers an override when one is set.
 */
#include "Lumapak/Core/SettingsEngine/SettingsStore.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Net/Uri.h"

#include "src/SettingsEngine/ConcurrentMap.h"
#include "src/SettingsEngine/SettingsCollections.h"
#include "src/SettingsEngine/SettingsFiles.h"

#include <algorithm>
#include <array>
#include <exception>
#include <map>
#include <mutex>

namespace fs = std::filesystem;

namespace Lumapak::Core::SettingsEngine {

using Logging::Logger;

namespace {

// Sizes DictionaryLocks, so it must not be smaller than the count of keys ResolveSettingsKey
// accepts.
constexpr std::size_t kKeyCount = 184;

Runtime::OverrideSlot<SettingsStore> gOverride;

} // namespace

struct SettingsStore::State {
    // Empty: the data directory's configuration folder, looked up at every access.
    std::optional<fs::path> Folder;
    // Holds whether the key's file exists. Once a key has an entry, GetFlag answers from it
    // without looking at the disk.
    detail::ConcurrentMap<int, bool> Flags;
    // A key without a file is kept here as an empty text, so its absence is cached too.
    detail::ConcurrentMap<int, std::string> Texts;
    detail::CollectionFiles<detail::DictionaryTraits> Dictionaries;
    detail::CollectionFiles<detail::ListTraits> Lists;
    // Passed to the reads and writes of both dictionaries and lists, which therefore share one
    // record.
    detail::UnreadableFiles Unreadable;
    // Writers of one dictionary key, or of one list, take turns so that no read-modify-write is lost.
    std::array<std::mutex, kKeyCount> DictionaryLocks;
    // Guards the map below, not the lists themselves; it is held just long enough to find or add a
    // list's mutex.
    std::mutex ListLocksLock;
    std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> ListLocks;

    // ResolveSettingsKey has accepted the key.
    std::mutex& DictionaryLock(SettingsKey key) { return DictionaryLocks[static_cast<std::size_t>(key.Number())]; }

    // The reference is used after ListLocksLock is released. That works because entries are not
    // removed from the map while the store lives, and adding one doesn't move the others.
    std::mutex& ListLock(std::string_view name) {
        std::lock_guard guard(ListLocksLock);
        auto it = ListLocks.find(name);
        if (it == ListLocks.end()) {
            it = ListLocks.emplace(std::string(name), std::make_unique<std::mutex>()).first;
        }
        return *it->second;
    }
};

SettingsStore::SettingsStore() : state_(std::make_unique<State>()) {}

SettingsStore::SettingsStore(fs::path folder) : state_(std::make_unique<State>()) {
    state_->Folder = std::move(folder);
}

// Defined here, where State is a complete type, as the unique_ptr needs to delete it.
SettingsStore::~SettingsStore() = default;

// The override is looked up on each call, so setting one takes effect at once. The process-wide
// store is created on the first call that finds no override.
SettingsStore& SettingsStore::Current() {
    if (SettingsStore* store = gOverride.Get()) {
        return *store;
    }
    static SettingsStore processStore;
    return processStore;
}

void SettingsStore::SetForTesting(SettingsStore* store) { gOverride.Exchange(store); }

fs::path SettingsStore::PathOf(std::string_view fileName) const {
    const fs::path folder = state_->Folder ? *state_->Folder : Data::CoreData::LumapakUserConfigurationDirectory();
    return folder / Platform::PathFromUtf8(fileName);
}

// --- booleans and texts ------------------------------------------------------------------------

bool SettingsStore::GetFlag(SettingsKey key) {
    const std::string fileName = ResolveSettingsKey(key);
    std::optional<bool> value = state_->Flags.Find(key.Number());
    if (!value) {
        // The file's content plays no part: an empty file and one holding a text both count as
        // true.
        value = state_->Flags.GetOrAdd(key.Number(), fs::exists(PathOf(fileName)));
    }
    return *value;
}

void SettingsStore::SetFlag(SettingsKey key, bool value) {
    // Resolved outside the try block, so a bad key throws to the caller, while a failure on the
    // file is logged and swallowed.
    const std::string fileName = ResolveSettingsKey(key);
    // The cache changes ahead of the file, so after a failed file step GetFlag still answers with
    // the new value in this process.
    state_->Flags.Set(key.Number(), value);
    try {
        const fs::path path = PathOf(fileName);
        if (value) {
            // A file already there is left alone, since it may hold the key's text.
            if (!fs::exists(path)) {
                detail::CreateEmptyFileUnlessPresent(path);
            }
        } else {
            // Deleting the file removes the text with it; without this line GetText would go on
            // returning the old text from its cache.
            state_->Texts.Set(key.Number(), "");
            detail::DeleteIfExists(path);
        }
    } catch (const std::exception& error) {
        Logger::Error("CANNOT SET SETTING FOR setting=" + fileName + " enabled=" + (value ? "True" : "False"));
        Logger::Error(error);
    }
}

std::string SettingsStore::GetText(SettingsKey key) {
    const std::string fileName = ResolveSettingsKey(key);
    if (auto cached = state_->Texts.Find(key.Number())) {
        return *cached;
    }
    std::string text = detail::ReadTextFileIfPresent(PathOf(fileName)).value_or(std::string());
    return state_->Texts.GetOrAdd(key.Number(), std::move(text));
}

void SettingsStore::SetText(SettingsKey key, std::string_view value) {
    const std::string fileName = ResolveSettingsKey(key);
    // An empty text is stored as no file at all. Setting "" deletes the file, after which GetText
    // gives "" and GetFlag gives false.
    if (value.empty()) {
        SetFlag(key, false);
        return;
    }
    try {
        // The file decides, not the cache: another process may have changed it since. The same bytes
        // are not written again, which spares the replace's syncs (every start sets the shared values).
        const fs::path path = PathOf(fileName);
        if (!detail::HoldsExactly(path, value)) {
            detail::WriteFileReplacing(path, value);
        }
        // A file with a text also makes the flag true. Both caches change only after the file step
        // succeeded, so if it throws they keep their earlier values.
        state_->Flags.Set(key.Number(), true);
        state_->Texts.Set(key.Number(), std::string(value));
    } catch (const std::exception& error) {
        // The proxy address may carry a user name and password.
        Logger::Error("CANNOT SET SETTING VALUE FOR setting=" + fileName + " enabled=" + Net::MaskUriUserInfo(value));
        Logger::Error(error);
    }
}

// --- dictionaries ----------------------------------------------------------------------------

std::optional<SettingsUntypedEntries> SettingsStore::GetDictionary(SettingsKey key, SettingsValueType type) {
    const std::string fileName = ResolveSettingsKey(key);
    // Reads without the key's dictionary lock, which only the writers take.
    return state_->Dictionaries.Read(*this, key.Number(), fileName, type, state_->Unreadable);
}

void SettingsStore::SetDictionary(SettingsKey key, SettingsUntypedEntries entries) {
    const std::string fileName = ResolveSettingsKey(key);
    // Replaces the whole dictionary under the lock the item methods use, so it cannot fall between
    // their read and their write.
    std::lock_guard guard(state_->DictionaryLock(key));
    state_->Dictionaries.Write(*this, key.Number(), fileName, std::move(entries), state_->Unreadable);
}

// Returns the value replaced, or nothing for a new entry. With a=1, b=2, setting a to 3 gives a=3,
// b=2 and returns 1; setting c to 4 then appends it and returns nothing.
std::optional<SettingsUntyped> SettingsStore::SetDictionaryItem(SettingsKey key, SettingsValueType type,
                                                                std::string_view entryKey, SettingsUntyped value) {
    const std::string fileName = ResolveSettingsKey(key);
    std::lock_guard guard(state_->DictionaryLock(key));
    // A dictionary that yields no entries counts as empty, so the first item creates it.
    SettingsUntypedEntries entries = state_->Dictionaries.Read(*this, key.Number(), fileName, type, state_->Unreadable)
                                         .value_or(SettingsUntypedEntries{});
    std::optional<SettingsUntyped> previous;
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == entryKey; });
    if (it != entries.end()) {
        previous = std::move(it->second);
        it->second = std::move(value);
    } else {
        entries.emplace_back(std::string(entryKey), std::move(value));
    }
    state_->Dictionaries.Write(*this, key.Number(), fileName, std::move(entries), state_->Unreadable);
    return previous;
}

std::optional<SettingsUntyped> SettingsStore::RemoveDictionaryKey(SettingsKey key, SettingsValueType type,
                                                                  std::string_view entryKey) {
    const std::string fileName = ResolveSettingsKey(key);
    std::lock_guard guard(state_->DictionaryLock(key));
    auto entries = state_->Dictionaries.Read(*this, key.Number(), fileName, type, state_->Unreadable);
    // When the dictionary or the entry is absent, the method returns before the write, so the file
    // is not touched.
    if (!entries) {
        return std::nullopt;
    }
    auto it = std::find_if(entries->begin(), entries->end(), [&](const auto& e) { return e.first == entryKey; });
    if (it == entries->end()) {
        return std::nullopt;
    }
    // Moved out before the erase, which destroys or overwrites the element the iterator points at.
    SettingsUntyped removed = std::move(it->second);
    entries->erase(it);
    state_->Dictionaries.Write(*this, key.Number(), fileName, std::move(*entries), state_->Unreadable);
    return removed;
}

// --- lists -----------------------------------------------------------------------------------

std::optional<SettingsUntypedElements> SettingsStore::GetList(std::string_view name, SettingsValueType type) {
    const std::string listName(name);
    // A list has no numbered key: its name is both the cache key and the file name, and
    // ResolveSettingsKey is not involved.
    return state_->Lists.Read(*this, listName, listName, type, state_->Unreadable);
}

void SettingsStore::SetList(std::string_view name, SettingsUntypedElements elements) {
    const std::string listName(name);
    std::lock_guard guard(state_->ListLock(name));
    state_->Lists.Write(*this, listName, listName, std::move(elements), state_->Unreadable);
}

void SettingsStore::UpdateList(std::string_view name, SettingsValueType type,
                               const std::function<void(SettingsUntypedElements&)>& change) {
    const std::string listName(name);
    // Held while the callback runs, so the callback must not call SetList or UpdateList for the
    // same name: the mutex is not recursive. If the callback throws, the lock is released and
    // nothing is written.
    std::lock_guard guard(state_->ListLock(name));
    SettingsUntypedElements elements =
        state_->Lists.Read(*this, listName, listName, type, state_->Unreadable).value_or(SettingsUntypedElements{});
    change(elements);
    state_->Lists.Write(*this, listName, listName, std::move(elements), state_->Unreadable);
}

// --- test override ---------------------------------------------------------------------------

ScopedSettingsStoreOverride::ScopedSettingsStoreOverride(SettingsStore& store) : ScopedOverride(gOverride, store) {}

} // namespace Lumapak::Core::SettingsEngine
