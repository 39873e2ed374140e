#include "Lumapak/Core/Environment/PersistedEnvironment.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Platform/ProcessEnvironment.h"

#include <mutex>
#include <set>
#include <unordered_set>

namespace Lumapak::Core::Environment {

namespace {

using Logging::Logger;
using PersistedValue = PersistedEnvironment::PersistedValue;
using Snapshot = PersistedEnvironment::Snapshot;
using ValueMap = PersistedEnvironment::ValueMap;
using VariableLookup = PersistedEnvironment::VariableLookup;

constexpr std::string_view PathName = "Path";

std::mutex gRefreshLock;
std::optional<Snapshot> gLastSnapshot;

std::optional<PersistedValue> Lookup(const ValueMap& map, std::string_view name) {
    const auto it = map.find(name);
    return it == map.end() ? std::nullopt : std::optional(it->second);
}

// The user's value wins over the machine's.
std::optional<PersistedValue> Effective(const Snapshot& snapshot, std::string_view name) {
    if (auto user = Lookup(snapshot.User, name)) {
        return user;
    }
    return Lookup(snapshot.Machine, name);
}

std::optional<std::string> Resolve(const std::optional<PersistedValue>& entry, const VariableLookup& lookup) {
    if (!entry) {
        return std::nullopt;
    }
    return entry->Expandable ? PersistedEnvironment::Expand(entry->Raw, lookup) : entry->Raw;
}

// An absent and an empty value are the same.
bool SameValue(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || a->empty()) {
        return !b || b->empty();
    }
    return b && *a == *b;
}

// ";"-separated parts, trimmed, empty ones dropped.
std::vector<std::string> SplitList(std::string_view list) {
    std::vector<std::string> parts;
    for (const auto& part : Text::Split(list, ';')) {
        const std::string_view trimmed = Text::Trim(part);
        if (!trimmed.empty()) {
            parts.emplace_back(trimmed);
        }
    }
    return parts;
}

struct EntryHash {
    std::size_t operator()(const std::string& entry) const {
        return PersistedEnvironment::PathEntryComparer{}.Hash(entry);
    }
};
struct EntryEqual {
    bool operator()(const std::string& a, const std::string& b) const {
        return PersistedEnvironment::PathEntryComparer{}(a, b);
    }
};
using EntrySet = std::unordered_set<std::string, EntryHash, EntryEqual>;

std::optional<std::string> ProcessLookup(std::string_view name) { return Platform::GetProcessVariable(name); }

} // namespace

// --- PATH entries ---------------------------------------------------------------------------------

std::string PersistedEnvironment::PathEntryComparer::Normalize(std::string_view entry) {
    std::string_view text = Text::Trim(entry);
    if (!text.empty() && (text.front() == '"' || text.back() == '"')) {
        const auto first = text.find_first_not_of('"');
        text = first == std::string_view::npos ? std::string_view{}
                                               : text.substr(first, text.find_last_not_of('"') - first + 1);
        text = Text::Trim(text);
    }
    // "C:\" keeps its separator; only longer entries lose trailing ones.
    if (Text::Utf16Length(text) >= 4) {
        const auto last = text.find_last_not_of("\\/");
        text = last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
    }
    return std::string(text);
}

bool PersistedEnvironment::PathEntryComparer::operator()(std::string_view a, std::string_view b) const {
    return Text::EqualsIgnoreCase(Normalize(a), Normalize(b));
}

std::size_t PersistedEnvironment::PathEntryComparer::Hash(std::string_view entry) const {
    return Text::OrdinalIgnoreCaseHash{}(Normalize(entry));
}

// --- Reading the stored environment ---------------------------------------------------------------

std::optional<ValueMap> PersistedEnvironment::Read(Platform::EnvironmentHive hive, std::string_view keyPath,
                                                   bool isMachine) {
    const Platform::StoredEnvironmentRead read = Platform::ReadStoredEnvironment(hive);
    if (!read.Error.empty()) {
        Logger::Warn("Could not read the environment from " + std::string(Platform::HiveName(hive)) + "\\" +
                         std::string(keyPath) + ": " + read.Error,
                     "PersistedEnvironment.Read");
        return std::nullopt;
    }
    if (!read.Exists) {
        return isMachine ? std::nullopt : std::optional(ValueMap{});
    }
    ValueMap map;
    for (const auto& value : read.Values) {
        if (value.Name.empty() || value.Name.find('=') != std::string::npos ||
            value.Kind == Platform::StoredValueKind::Other) {
            continue;
        }
        map.insert_or_assign(value.Name,
                             PersistedValue{value.Data, value.Kind == Platform::StoredValueKind::ExpandString});
    }
    return map;
}

std::optional<Snapshot> PersistedEnvironment::Capture() {
    auto machine = Read(Platform::EnvironmentHive::Machine, Platform::MachineEnvironmentKeyPath, true);
    auto user = Read(Platform::EnvironmentHive::User, Platform::UserEnvironmentKeyPath, false);
    if (!machine || !user) {
        return std::nullopt;
    }
    return Snapshot{std::move(*machine), std::move(*user)};
}

// --- Expansion ------------------------------------------------------------------------------------

std::string PersistedEnvironment::Expand(std::string_view text, const VariableLookup& lookup) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find('%', pos);
        if (open == std::string_view::npos) {
            break;
        }
        const std::size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos) {
            break;
        }
        out.append(text.substr(pos, open - pos));
        const std::string_view name = text.substr(open + 1, close - open - 1);
        if (const auto value = name.empty() ? std::nullopt : lookup(name)) {
            out.append(*value);
            pos = close + 1;
        } else {
            // The closing "%" may open the next reference.
            out.append(text.substr(open, close - open));
            pos = close;
        }
    }
    out.append(text.substr(pos));
    return out;
}

// --- Changes --------------------------------------------------------------------------------------

std::vector<std::string> PersistedEnvironment::PathEntries(const Snapshot& snapshot, const VariableLookup& lookup) {
    std::vector<std::string> entries;
    EntrySet seen;
    for (const ValueMap* map : {&snapshot.Machine, &snapshot.User}) {
        const auto path = Resolve(Lookup(*map, PathName), lookup);
        for (auto& entry : SplitList(path.value_or(""))) {
            if (seen.insert(entry).second) {
                entries.push_back(std::move(entry));
            }
        }
    }
    return entries;
}

std::optional<std::string> PersistedEnvironment::ComputePath(const Snapshot& previous, const Snapshot& current,
                                                             const VariableLookup& process,
                                                             const VariableLookup& staged) {
    const PathEntryComparer same;
    const auto oldEntries = PathEntries(previous, process);
    const auto newEntries = PathEntries(current, staged);
    if (std::equal(oldEntries.begin(), oldEntries.end(), newEntries.begin(), newEntries.end(), same)) {
        return std::nullopt;
    }

    const auto processEntries = SplitList(process(PathName).value_or(""));
    // Entries the process has that the old stored PATH did not give it.
    const EntrySet oldSet(oldEntries.begin(), oldEntries.end());
    EntrySet localAdditions;
    for (const auto& entry : processEntries) {
        if (!oldSet.contains(entry)) {
            localAdditions.insert(entry);
        }
    }
    const auto isLocalAddition = [&](const std::string& entry) { return localAdditions.contains(entry); };

    std::vector<std::string> result;
    EntrySet placed;
    const auto place = [&](const std::string& entry) {
        result.push_back(entry);
        placed.insert(entry);
    };
    std::size_t cursor = 0;
    for (const auto& entry : processEntries) {
        if (isLocalAddition(entry)) {
            if (!placed.contains(entry)) {
                place(entry);
            }
            continue;
        }
        // An entry of the old stored PATH: its place goes to the next new stored entry.
        while (cursor < newEntries.size() &&
               (placed.contains(newEntries[cursor]) || isLocalAddition(newEntries[cursor]))) {
            ++cursor;
        }
        if (cursor == newEntries.size()) {
            continue; // no stored entry left for it: dropped
        }
        const std::string& replacement = newEntries[cursor++];
        place(Text::EqualsIgnoreCase(PathEntryComparer::Normalize(replacement), PathEntryComparer::Normalize(entry))
                  ? entry
                  : replacement);
    }
    for (const auto& entry : newEntries) {
        if (!placed.contains(entry)) {
            place(entry);
        }
    }
    if (result == processEntries) {
        return std::nullopt;
    }
    return Text::Join(result, ";");
}

PersistedEnvironment::Changes PersistedEnvironment::ComputeChanges(const Snapshot& previous, const Snapshot& current,
                                                                   const VariableLookup& process) {
    // Every stored name but Path, spelled as the newest snapshot spells it.
    std::set<std::string, Text::OrdinalIgnoreCaseLess> names;
    for (const ValueMap* map : {&current.User, &current.Machine, &previous.User, &previous.Machine}) {
        for (const auto& entry : *map) {
            if (!Text::EqualsIgnoreCase(entry.first, PathName)) {
                names.insert(entry.first);
            }
        }
    }

    std::vector<std::pair<std::string, std::optional<PersistedValue>>> staged;
    std::vector<std::pair<std::string, std::string>> unchangedExpandable; // name, raw
    for (const auto& name : names) {
        const auto before = Effective(previous, name);
        const auto after = Effective(current, name);
        if (!SameValue(process(name), Resolve(before, process))) {
            continue; // the process changed it itself
        }
        if (!before && !after) {
            continue;
        }
        if (before && after && before->Raw == after->Raw && before->Expandable == after->Expandable) {
            if (after->Expandable) {
                unchangedExpandable.emplace_back(name, after->Raw);
            }
            continue;
        }
        staged.emplace_back(name, after);
    }

    Changes result;
    for (const auto& [name, entry] : staged) {
        result[name] = entry && !entry->Expandable ? std::optional(entry->Raw) : std::nullopt;
    }
    const VariableLookup stagedLookup = [&](std::string_view name) -> std::optional<std::string> {
        const auto it = result.find(name);
        return it != result.end() ? it->second : process(name);
    };

    // Values that refer to values changing in the same refresh; a cycle stops after the last pass.
    constexpr int MaxExpansionPasses = 8;
    for (int pass = 0; pass < MaxExpansionPasses; ++pass) {
        bool changed = false;
        for (const auto& [name, entry] : staged) {
            if (!entry || !entry->Expandable) {
                continue;
            }
            // A value naming itself extends the value it had before this refresh; its own new value
            // would grow with every pass.
            const std::string& self = name;
            std::string expanded = Expand(entry->Raw, [&](std::string_view other) {
                return Text::EqualsIgnoreCase(other, self) ? process(other) : stagedLookup(other);
            });
            auto& slot = result[name];
            if (slot != expanded) {
                slot = std::move(expanded);
                changed = true;
            }
        }
        for (const auto& [name, raw] : unchangedExpandable) {
            std::string expanded = Expand(raw, stagedLookup);
            if (!SameValue(expanded, stagedLookup(name))) {
                result[name] = std::move(expanded);
                changed = true;
            }
        }
        if (!changed) {
            break;
        }
    }
    for (const auto& [name, raw] : unchangedExpandable) {
        const auto it = result.find(name);
        if (it != result.end() && SameValue(it->second, process(name))) {
            result.erase(it);
        }
    }

    if (auto path = ComputePath(previous, current, process, stagedLookup)) {
        result[std::string(PathName)] = std::move(path);
    }
    return result;
}

// --- Refresh --------------------------------------------------------------------------------------

std::vector<std::string> PersistedEnvironment::Refresh() {
    std::lock_guard lock(gRefreshLock);
    auto snapshot = Capture();
    if (!snapshot) {
        return {};
    }
    if (!gLastSnapshot) {
        gLastSnapshot = std::move(snapshot);
        return {};
    }
    const Changes changes = ComputeChanges(*gLastSnapshot, *snapshot, ProcessLookup);
    std::vector<std::string> names;
    names.reserve(changes.size());
    for (const auto& [name, value] : changes) {
        Platform::SetProcessVariable(name, value ? std::optional<std::string_view>(*value) : std::nullopt);
        names.push_back(name);
    }
    gLastSnapshot = std::move(snapshot);
    return names;
}

void PersistedEnvironment::ResetForTesting() {
    std::lock_guard lock(gRefreshLock);
    gLastSnapshot.reset();
}

} // namespace Lumapak::Core::Environment
