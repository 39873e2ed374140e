// WinGet's packaged source files: "user_sources" (the user's sources and removals of built-in ones)
// and "sources_metadata" (per-source refresh metadata), read line by line and written through the
// YAML emitter.

#include "Vestrel/Tamsel/Core/SourceStoreManager.h"

#include "Vestrel/Tamsel/Core/PlainValue.h"
#include "Vestrel/Tamsel/Core/SystemWingetSourceStore.h"
#include "Vestrel/Tamsel/Core/YamlEmitter.h"
#include "src/Sources/SourceFiles.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/DateTimeOffset.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/ProcessToken.h"

#include <algorithm>
#include <limits>

namespace fs = std::filesystem;

namespace Vestrel::Tamsel::Core {

namespace {

namespace TextOps = Lumapak::Core::Text;

// Both names are used in each direction: written as they stand by ToPackagedSourceType, and
// compared ignoring case by TryMapSourceKind.
constexpr std::string_view PreIndexedType = "Microsoft.PreIndexed.Package";
constexpr std::string_view RestType = "Microsoft.Rest";

// The pointer refers to the value inside `entry`, so it holds only while the entry lives and that
// key stays in it. Null means the key is absent, which callers keep apart from an empty value.
const std::string* Find(const YamlEntry& entry, std::string_view key) {
    const auto found = entry.find(key);
    return found == entry.end() ? nullptr : &found->second;
}

bool IsBlank(const std::string* value) { return value == nullptr || TextOps::Trim(*value).empty(); }

// "true" / "false" in any letter case; anything else reads as neither.
std::optional<bool> ReadBoolean(const std::string* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    if (TextOps::EqualsIgnoreCase(*value, "true")) {
        return true;
    }
    if (TextOps::EqualsIgnoreCase(*value, "false")) {
        return false;
    }
    return std::nullopt;
}

// Rounds down, not toward zero, so times before 1970 stay in the right second: half a second
// before the epoch gives -1, where a plain cast would give 0.
std::int64_t UnixSeconds(UtcTime time) {
    return std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
}

PlainValue TextOrNull(const Text& text) { return text ? PlainValue(*text) : PlainValue(nullptr); }

// The identifier is written under "Data", which TryMapSourceRecord reads when there is no
// "Identifier". Trust is written as 1 or 0, and MapYamlTrustLevel takes a number above 0 as
// "Trusted", so the level survives a save and a load.
PlainValue UserSourceEntry(const SourceRecord& source, bool tombstone) {
    const bool trusted = source.TrustLevel && TextOps::EqualsIgnoreCase(*source.TrustLevel, "Trusted");
    return PlainMapping{
        {"Name", TextOrNull(source.Name)}, {"Type", SourceStoreManager::ToPackagedSourceType(source.Kind)},
        {"Arg", TextOrNull(source.Arg)},   {"Data", TextOrNull(source.Identifier)},
        {"TrustLevel", trusted ? 1 : 0},   {"Explicit", source.Explicit},
        {"Priority", source.Priority},     {"IsTombstone", tombstone},
    };
}

bool HasCacheMetadata(const SourceRecord& source) {
    return source.LastUpdate || source.SourceVersion || source.ETag || source.LastModified;
}

// The store's sources; a store without a list has none.
const std::vector<SourceRecord>& SourcesOf(const SourceStore& store) {
    // Static because the function returns a reference, which a local vector would leave dangling.
    static const std::vector<SourceRecord> none;
    return store.Sources ? *store.Sources : none;
}

// A source without a name matches nothing, not even another nameless one.
bool HasSourceNamed(const SourceStore& store, const Text& name) {
    const auto& sources = SourcesOf(store);
    return std::any_of(sources.begin(), sources.end(), [&](const SourceRecord& source) {
        return source.Name && name && TextOps::EqualsIgnoreCase(*source.Name, *name);
    });
}

// Lists the store's sources, then a tombstone for each built-in source the store lacks. The
// tombstone is what keeps a removal: ParsePackagedSourceStore starts from the built-in sources, so
// one merely left out would be back at the next load.
std::string UserSourcesDocument(const SourceStore& store) {
    PlainSequence entries;
    for (const auto& source : SourcesOf(store)) {
        entries.push_back(UserSourceEntry(source, false));
    }
    const SourceStore defaults = SourceStore::Default();
    for (const auto& builtIn : *defaults.Sources) {
        if (!HasSourceNamed(store, builtIn.Name)) {
            entries.push_back(UserSourceEntry(builtIn, true));
        }
    }
    return YamlEmitter::EmitDocument(PlainMapping{{"Sources", std::move(entries)}});
}

std::string MetadataDocument(const SourceStore& store) {
    PlainSequence entries;
    for (const auto& source : SourcesOf(store)) {
        // Sources that were never refreshed get no entry; on reading, a source without one simply
        // keeps its metadata as it was.
        if (!HasCacheMetadata(source)) {
            continue;
        }
        entries.push_back(PlainMapping{
            {"Name", TextOrNull(source.Name)},
            {"LastUpdate", source.LastUpdate ? PlainValue(UnixSeconds(*source.LastUpdate)) : PlainValue(nullptr)},
            {"SourceVersion", TextOrNull(source.SourceVersion)},
            {"ETag", TextOrNull(source.ETag)},
            {"LastModified", TextOrNull(source.LastModified)},
        });
    }
    return YamlEmitter::EmitDocument(PlainMapping{{"Sources", std::move(entries)}});
}

} // namespace

// The settings folder is kept per user by upper-cased SID. When no SID can be had the path still
// forms, with "UnknownSid" in its place.
fs::path SourceStoreManager::GetPackagedSecureSettingsRoot() {
    const auto sid = Lumapak::Platform::CurrentUserSid();
    const std::string user = sid && !sid->empty() ? TextOps::ToUpperInvariant(*sid) : std::string("UnknownSid");
    return Lumapak::Platform::GetKnownFolder(Lumapak::Platform::KnownFolder::ProgramData) / "Microsoft" / "WinGet" /
           user / "settings" / "pkg" / "Microsoft.DesktopAppInstaller";
}

// The app root plays no part: this file lies under ProgramData, while "sources_metadata" lies
// under the app root.
fs::path SourceStoreManager::GetPackagedUserSourcesPath(const fs::path&) {
    return GetPackagedSecureSettingsRoot() / "user_sources";
}

std::optional<SourceStore> SourceStoreManager::LoadPackagedStore(const fs::path& appRoot) {
    const fs::path root = NormalizeAppRoot(appRoot);
    const Text userSources = Detail::ReadTextFileIfPresent(GetPackagedUserSourcesPath(root));
    // A stub holds no sources to parse, so the system store answers instead and "sources_metadata"
    // is not read at all.
    if (userSources && SystemWingetSourceStore::IsSecureSettingsStub(*userSources)) {
        return SystemWingetSourceStore::Load();
    }
    const Text metadata = Detail::ReadTextFileIfPresent(root / "sources_metadata");
    return ParsePackagedSourceStore(userSources, metadata);
}

// A change of kind Sources rewrites both files; any other change rewrites only "sources_metadata"
// and leaves the user's list untouched.
void SourceStoreManager::SavePackagedStore(const fs::path& appRoot, const SourceStore& store,
                                           SourceStoreChange change) {
    const fs::path root = NormalizeAppRoot(appRoot);
    // Both documents first, so an unsupported kind stops the save before any file changes.
    std::optional<std::string> userSources;
    if (change == SourceStoreChange::Sources) {
        userSources = UserSourcesDocument(store);
    }
    const std::string metadata = MetadataDocument(store);
    if (userSources) {
        const fs::path file = GetPackagedUserSourcesPath(root);
        if (file.has_parent_path()) {
            Detail::CreateFolder(file.parent_path());
        }
        Detail::WriteTextFile(file, *userSources);
    }
    Detail::WriteTextFile(root / "sources_metadata", metadata);
}

// Builds the store in layers: the built-in sources, then the user's entries and tombstones over
// them, then refresh metadata onto whatever is left. Two blank inputs give no store at all, which
// differs from a store whose sources have all been removed. If only metadata has text, the
// built-in sources still appear.
std::optional<SourceStore> SourceStoreManager::ParsePackagedSourceStore(const Text& userSources, const Text& metadata) {
    if (IsNullOrWhiteSpace(userSources) && IsNullOrWhiteSpace(metadata)) {
        return std::nullopt;
    }
    // By name, ignoring case; the insertion order is lost, since the answer is sorted anyway.
    std::map<std::string, SourceRecord, TextOps::OrdinalIgnoreCaseLess> sources;
    SourceStore defaults = SourceStore::Default();
    for (auto& source : *defaults.Sources) {
        sources.insert_or_assign(*source.Name, std::move(source));
    }
    for (const auto& entry : EnumerateYamlSources(userSources)) {
        const std::string* name = Find(entry, "Name");
        if (IsBlank(name)) {
            continue;
        }
        // Entries apply in file order, so a later one wins: a tombstone followed by a full entry
        // of the same name leaves the source in place. A missing or unreadable flag counts as no
        // tombstone.
        if (ReadBoolean(Find(entry, "IsTombstone")) == true) {
            sources.erase(*name);
            continue;
        }
        // An entry that cannot be mapped is skipped, and a built-in source of the same name stays
        // as it was.
        if (auto record = TryMapSourceRecord(entry)) {
            sources.insert_or_assign(*name, std::move(*record));
        }
    }
    for (const auto& entry : EnumerateYamlSources(metadata)) {
        const std::string* name = Find(entry, "Name");
        if (IsBlank(name)) {
            continue;
        }
        const auto found = sources.find(*name);
        // Metadata never adds a source, so an entry left behind by a removed one cannot bring it
        // back.
        if (found == sources.end()) {
            continue;
        }
        SourceRecord& source = found->second;
        if (auto lastUpdate = TryGetYamlDateTime(entry, "LastUpdate")) {
            source.LastUpdate = lastUpdate;
        }
        // The pairs hold pointers to the record's fields, so assigning through `field` changes the
        // record in the map even though each pair is a copy. Blank values leave the field alone.
        for (auto [key, field] : {std::pair{"SourceVersion", &source.SourceVersion}, std::pair{"ETag", &source.ETag},
                                  std::pair{"LastModified", &source.LastModified}}) {
            if (const std::string* value = Find(entry, key); !IsBlank(value)) {
                *field = *value;
            }
        }
    }
    std::vector<SourceRecord> sorted;
    sorted.reserve(sources.size());
    for (auto& [name, source] : sources) {
        sorted.push_back(std::move(source));
    }
    // Non-explicit sources come first, then higher priority, then name ignoring case. A
    // non-explicit source of priority 0 thus precedes an explicit one of priority 10, and among
    // the non-explicit ones priority 5 precedes 0.
    std::stable_sort(sorted.begin(), sorted.end(), [](const SourceRecord& a, const SourceRecord& b) {
        if (a.Explicit != b.Explicit) {
            return !a.Explicit;
        }
        if (a.Priority != b.Priority) {
            return a.Priority > b.Priority;
        }
        return TextOps::CompareOrdinalIgnoreCase(a.Name.value_or(""), b.Name.value_or("")) < 0;
    });
    return SourceStore{MakeList(std::move(sorted))};
}

// Reads just the flat shape these files use, a list of key and value lines, and ignores
// indentation. A line starting with "- " opens an entry and may carry its first key; the lines
// after it add to that entry. With "- Name: a", "Type: b", "- Name: c" the result is two entries,
// the first with two keys. Lines before the first "- " are dropped.
std::vector<YamlEntry> SourceStoreManager::EnumerateYamlSources(const Text& text) {
    std::vector<YamlEntry> entries;
    if (IsNullOrWhiteSpace(text)) {
        return entries;
    }
    std::optional<YamlEntry> current;
    for (const auto& rawLine : TextOps::Split(TextOps::ReplaceAll(*text, "\r\n", "\n"), '\n')) {
        const std::string_view line = TextOps::Trim(rawLine);
        if (line.empty() || line.front() == '#' || TextOps::EqualsIgnoreCase(line, "Sources:")) {
            continue;
        }
        if (line.size() >= 2 && line.substr(0, 2) == "- ") {
            if (current) {
                entries.push_back(std::move(*current));
            }
            current.emplace();
            AddYamlKeyValue(*current, line.substr(2));
        } else if (current) {
            AddYamlKeyValue(*current, line);
        }
    }
    // An entry is stored when the next one opens, so the last one has to be stored here.
    if (current) {
        entries.push_back(std::move(*current));
    }
    return entries;
}

// Splits at the first colon only, so a value may contain colons itself: "Arg: a:b" gives the key
// "Arg" and the value "a:b". A line without a colon, or starting with one, is ignored, and a
// repeated key keeps its last value.
void SourceStoreManager::AddYamlKeyValue(YamlEntry& entry, std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return;
    }
    const std::string key(TextOps::Trim(line.substr(0, colon)));
    entry.insert_or_assign(key, UnquoteYamlScalar(TextOps::Trim(line.substr(colon + 1))));
}

std::string SourceStoreManager::UnquoteYamlScalar(std::string_view text) {
    // The length check keeps a lone quote character from serving as both the opening and the
    // closing one.
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
        return std::string(text.substr(1, text.size() - 2));
    }
    return std::string(text);
}

// Name, Type and Arg must be present and not blank, and Type must be a known kind; otherwise there
// is no record. The remaining keys are optional and fall back to defaults.
std::optional<SourceRecord> SourceStoreManager::TryMapSourceRecord(const YamlEntry& entry) {
    const std::string* name = Find(entry, "Name");
    const std::string* type = Find(entry, "Type");
    const std::string* arg = Find(entry, "Arg");
    if (IsBlank(name) || IsBlank(type) || IsBlank(arg)) {
        return std::nullopt;
    }
    const auto kind = TryMapSourceKind(*type);
    if (!kind) {
        return std::nullopt;
    }
    const std::string* identifier = Find(entry, "Identifier");
    // The test is for absence, not blankness: an "Identifier" that is present but empty is taken
    // as it is. The name serves only when both keys are missing.
    if (identifier == nullptr) {
        identifier = Find(entry, "Data");
    }
    SourceRecord record(*name, *kind, *arg, identifier ? *identifier : *name);
    record.TrustLevel = MapYamlTrustLevel(entry);
    record.Explicit = ReadBoolean(Find(entry, "Explicit")).value_or(false);
    record.Priority = GetYamlInt(entry, "Priority").value_or(0);
    return record;
}

std::optional<SourceKind> SourceStoreManager::TryMapSourceKind(std::string_view type) {
    if (TextOps::EqualsIgnoreCase(type, PreIndexedType)) {
        return SourceKind::PreIndexed;
    }
    if (TextOps::EqualsIgnoreCase(type, RestType)) {
        return SourceKind::Rest;
    }
    return std::nullopt;
}

std::string SourceStoreManager::ToPackagedSourceType(SourceKind kind) {
    switch (kind) {
    case SourceKind::PreIndexed: return std::string(PreIndexedType);
    case SourceKind::Rest: return std::string(RestType);
    }
    // Reached when the enum holds a number outside its named values. SavePackagedStore relies on
    // this being raised while the document is built, before it writes.
    throw Lumapak::Core::InvalidOperationError("Unsupported source kind: " +
                                               std::to_string(static_cast<std::int32_t>(kind)));
}

std::string SourceStoreManager::MapYamlTrustLevel(const YamlEntry& entry) {
    const std::string* value = Find(entry, "TrustLevel");
    if (value == nullptr) {
        return "None";
    }
    // Numbers are tried before words: "1" gives "Trusted", "0" and "-1" give "None". Any word but
    // "Trusted" counts as "None".
    if (const auto number = TextOps::ParseInt32(*value)) {
        return *number > 0 ? "Trusted" : "None";
    }
    return TextOps::EqualsIgnoreCase(*value, "Trusted") ? "Trusted" : "None";
}

std::optional<std::int32_t> SourceStoreManager::GetYamlInt(const YamlEntry& entry, std::string_view key) {
    const std::string* value = Find(entry, key);
    return value ? TextOps::ParseInt32(*value) : std::nullopt;
}

// Accepts Unix seconds, the form MetadataDocument writes, or an ISO date. The integer is tried
// first, and one out of range ends the search there. An empty result makes the caller keep the
// time it has.
std::optional<UtcTime> SourceStoreManager::TryGetYamlDateTime(const YamlEntry& entry, std::string_view key) {
    const std::string* value = Find(entry, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (const auto seconds = TextOps::ParseInt64(*value)) {
        // The clock counts nanoseconds in 64 bits, so it reaches about 292 years either side of 1970.
        using Nanoseconds = UtcTime::duration;
        // With a billion counts to the second the limit is 9223372036: that many seconds still
        // convert, while one more would overflow the 64-bit product.
        constexpr auto limit = std::numeric_limits<Nanoseconds::rep>::max() / Nanoseconds::period::den;
        if (*seconds > limit || *seconds < -limit) {
            return std::nullopt;
        }
        return UtcTime(std::chrono::duration_cast<Nanoseconds>(std::chrono::seconds(*seconds)));
    }
    if (const auto time = TextOps::DateTimeOffset::ParseIso(TextOps::Trim(*value))) {
        const auto instant = time->Instant().time_since_epoch();
        using Nanoseconds = UtcTime::duration;
        // Each count of the parsed instant grows a hundredfold in the cast, so the bound is the
        // 64-bit maximum divided by 100, or 92233720368547758.
        constexpr auto limit = std::numeric_limits<Nanoseconds::rep>::max() / 100;
        if (instant.count() > limit || instant.count() < -limit) {
            return std::nullopt;
        }
        return UtcTime(std::chrono::duration_cast<Nanoseconds>(instant));
    }
    return std::nullopt;
}

} // namespace Vestrel::Tamsel::Core
