#pragma once
// Dictionaries and lists: one reader and one writer for both, over their ".json" files and the
// store's cache of untyped copies. The two differ only in what their traits below say: the JSON
// shape, what keys their cache, and the texts of their log lines.

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/SettingsEngine/SettingsStore.h"

#include "src/SettingsEngine/ConcurrentMap.h"
#include "src/SettingsEngine/SettingsFiles.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace Lumapak::Core::SettingsEngine::detail {

// Whether a value is of the kind `type` names (a null fits the nullable kinds and texts).
bool IsOfKind(const SettingsUntyped& value, SettingsValueType type);

// The text form of a value in log lines ("True", "False", "" for a null).
std::string DisplayText(const SettingsUntyped& value);

struct DictionaryTraits {
    using Collection = SettingsUntypedEntries;
    using CacheKey = int;

    static bool AllOfKind(const Collection& entries, SettingsValueType type);
    // The file's JSON as entries of `type`; none when it is of another shape or kind. A JSON null
    // is an empty dictionary. Raises InvalidDataError for text that is not JSON.
    static std::optional<Collection> Parse(std::string_view text, SettingsValueType type);
    // Indented, CR LF line ends, in the entries' order.
    static std::string Serialize(const Collection& entries);

    static std::string CachedOfOtherKind(SettingsValueType type);
    static std::string OnDiskOfOtherKind(SettingsValueType type, std::string_view text);
    static std::string LoadFailure(std::string_view name);
    static std::string WriteFailure(std::string_view name, const Collection& entries);
};

struct ListTraits {
    using Collection = SettingsUntypedElements;
    using CacheKey = std::string;

    static bool AllOfKind(const Collection& elements, SettingsValueType type);
    static std::optional<Collection> Parse(std::string_view text, SettingsValueType type);
    static std::string Serialize(const Collection& elements);

    static std::string CachedOfOtherKind(SettingsValueType type);
    static std::string OnDiskOfOtherKind(SettingsValueType type, std::string_view text);
    static std::string LoadFailure(std::string_view name);
    static std::string WriteFailure(std::string_view name, const Collection& elements);
};

// The cached collections of one kind, read from and written to their files.
template <class Traits> class CollectionFiles {
public:
    using Collection = typename Traits::Collection;
    using CacheKey = typename Traits::CacheKey;

    // The cached copy when it is of `type`'s kind (none when it is not), else the file's: missing
    // or empty is an empty collection, a file of another shape or kind reads as empty and is
    // marked unreadable; both are cached. Any other failure is logged and gives an empty
    // collection that is not cached, so the file is read again at the next call. Only a reader
    // that finds no copy yet stores one: one that loaded the file before a writer's update must
    // not put the older content back. `name` names the collection in log lines; the file is
    // `name` + ".json" of `store`.
    std::optional<Collection> Read(const SettingsStore& store, const CacheKey& cacheKey, const std::string& name,
                                   SettingsValueType type, UnreadableFiles& unreadable) {
        if (auto cached = cache_.Find(cacheKey)) {
            if (!Traits::AllOfKind(*cached, type)) {
                Logging::Logger::Error(Traits::CachedOfOtherKind(type));
                return std::nullopt;
            }
            return cached;
        }
        std::filesystem::path path;
        try {
            path = store.PathOf(name + ".json");
            Collection collection;
            if (const auto read = ReadTextFileIfPresent(path); read && !read->empty()) {
                if (auto parsed = Traits::Parse(*read, type)) {
                    collection = std::move(*parsed);
                    unreadable.Clear(path);
                } else {
                    unreadable.Mark(path);
                    Logging::Logger::Error(Traits::OnDiskOfOtherKind(type, *read));
                }
            }
            if (!cache_.TryAdd(cacheKey, collection)) {
                return Read(store, cacheKey, name, type, unreadable);
            }
            return collection;
        } catch (const std::exception& error) {
            if (!path.empty()) {
                unreadable.Mark(path);
            }
            Logging::Logger::Error(Traits::LoadFailure(name));
            Logging::Logger::Error(error);
            return Collection{};
        }
    }

    // Writes the collection (an empty one deletes the file), keeping a copy of a file marked
    // unreadable first, then caches it. Failures are logged and leave the cache as it was.
    // Callers serialise writers of one collection.
    void Write(const SettingsStore& store, const CacheKey& cacheKey, const std::string& name, Collection collection,
               UnreadableFiles& unreadable) {
        try {
            const std::filesystem::path path = store.PathOf(name + ".json");
            unreadable.PreserveBeforeReplacing(path);
            if (!collection.empty()) {
                WriteFileReplacing(path, Traits::Serialize(collection));
            } else {
                DeleteIfExists(path);
            }
            cache_.Set(cacheKey, std::move(collection));
        } catch (const std::exception& error) {
            Logging::Logger::Error(Traits::WriteFailure(name, collection));
            Logging::Logger::Error(error);
        }
    }

private:
    ConcurrentMap<CacheKey, Collection> cache_;
};

} // namespace Lumapak::Core::SettingsEngine::detail
