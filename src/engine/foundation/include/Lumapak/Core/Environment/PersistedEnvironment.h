#pragma once
// Brings the running process's environment up to date with the stored (persisted) environment
// that installers change. Only variables whose process value still equals what the previously
// stored state produced are changed, so whatever the program set for itself survives; PATH is
// merged entry by entry, keeping the process's own additions in their places.

#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/StoredEnvironment.h"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::Core::Environment {

class PersistedEnvironment {
public:
    struct PersistedValue {
        // As stored, unexpanded.
        std::string Raw;
        // An expandable value: its %NAME% references are expanded when it is used.
        bool Expandable = false;
        bool operator==(const PersistedValue&) const = default;
    };

    // Variable name -> stored value; names compare ignoring case.
    using ValueMap = std::map<std::string, PersistedValue, Text::OrdinalIgnoreCaseLess>;

    struct Snapshot {
        ValueMap Machine;
        ValueMap User;
        bool operator==(const Snapshot&) const = default;
    };

    // Equality of PATH entries: compared after normalising (white space trimmed, surrounding
    // double quotes removed, trailing "\" and "/" dropped from entries of 4 or more characters),
    // ignoring case.
    struct PathEntryComparer {
        static std::string Normalize(std::string_view entry);
        bool operator()(std::string_view a, std::string_view b) const;
        std::size_t Hash(std::string_view entry) const;
    };

    // A variable's current value by name; none when it does not exist.
    using VariableLookup = std::function<std::optional<std::string>(std::string_view)>;
    // Name -> new value, or none to delete the variable.
    using Changes = std::map<std::string, std::optional<std::string>, Text::OrdinalIgnoreCaseLess>;

    // Applies the changes of the stored environment since the previous refresh to the process
    // environment and gives the names it changed. The first refresh of a process only records the
    // stored state. When the stored environment cannot be read, nothing changes.
    static std::vector<std::string> Refresh();

    // The steps of Refresh, for callers that work on other data.
    // The hive's values (texts and expandable texts with a usable name). None on a read error
    // (logged as a warning) and for a missing machine environment; a missing user environment is
    // empty.
    static std::optional<ValueMap> Read(Platform::EnvironmentHive hive, std::string_view keyPath, bool isMachine);
    // Both hives; none when either gives no data.
    static std::optional<Snapshot> Capture();
    static Changes ComputeChanges(const Snapshot& previous, const Snapshot& current, const VariableLookup& process);
    // The merged PATH, or none when it stays as it is.
    static std::optional<std::string> ComputePath(const Snapshot& previous, const Snapshot& current,
                                                  const VariableLookup& process, const VariableLookup& staged);
    // Stored machine PATH entries, then the user's, without duplicates.
    static std::vector<std::string> PathEntries(const Snapshot& snapshot, const VariableLookup& lookup);
    // %NAME% references replaced by the lookup's values; a reference to an unknown name stays as
    // written, and its closing "%" may open the next reference.
    static std::string Expand(std::string_view text, const VariableLookup& lookup);

    // Forgets the recorded state, so the next refresh records it again (tests).
    static void ResetForTesting();
};

} // namespace Lumapak::Core::Environment
