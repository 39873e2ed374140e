#pragma once
// Everything the workspace remembers between runs, and the records it holds. All are value types;
// `WorkspaceStateMonitor` is the one shared, locked instance of a workspace.

#include "Lumapak/Core/Text/DateTimeOffset.h"
#include "Lumapak/Core/Text/Guid.h"
#include "Lumapak/PackageEngine/Packages/InstallationContext.h"
#include "VKZ/UpdateManager/Core/OrderedCollections.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace VKZ::UpdateManager::Core {

using Lumapak::Core::Text::DateTimeOffset;
using Lumapak::Core::Text::Guid;
using Lumapak::PackageEngine::Packages::InstallationContext;

// A Python interpreter ("python": Path is the interpreter) or a local .NET tool manifest ("dotnet":
// Path is the project folder, ManifestPath the "dotnet-tools.json"). Other kinds are kept but make
// no manager.
struct EnvironmentSelection {
    std::string Kind;
    std::string Path;
    std::string ManifestPath;

    // "EnvironmentSelection { Kind = python, Path = ..., ManifestPath =  }"
    std::string ToString() const;
    bool operator==(const EnvironmentSelection&) const = default;
};

// The rules of one installation. All off by default.
struct PackagePolicy {
    bool Excluded = false;
    OrderedTextSet SkippedVersions;
    bool HoldMajorVersions = false;
    bool AutomaticUpdates = false;

    bool operator==(const PackagePolicy&) const = default;
};

// The exact target an action ran against.
struct HistoryTarget {
    std::string Source;
    // Absent only when a stored file had none.
    std::optional<InstallationContext> Context;
    std::string RequestedVersion;
    std::string Architecture;

    // "HistoryTarget { Source = winget, Context = InstallationContext { ... }, ... }"
    std::string ToString() const;
    bool operator==(const HistoryTarget&) const = default;
};

// One finished package action.
struct HistoryEntry {
    Guid Id;
    // Local time at which the action ended.
    DateTimeOffset Time;
    // The installation's storage key, as in WorkspaceState::Policies.
    std::string Identity;
    std::string PackageId;
    std::string ManagerId;
    // "Install", "Update" or "Uninstall".
    std::string Operation;
    std::string InstalledVersion;
    std::string TargetVersion;
    // The final German status label.
    std::string Status;
    // Log lines joined with CR LF, redacted.
    std::string Log;
    std::optional<HistoryTarget> Target;

    // A copy with its log replaced.
    HistoryEntry WithLog(std::string log) const;
    // "HistoryEntry { Id = ..., Time = 2026-12-27T09:30:05+01:00, ..., Target = HistoryTarget { ... } }"
    std::string ToString() const;
    // Time compares instants; an absent Target equals only an absent one.
    bool operator==(const HistoryEntry&) const = default;
};

struct WorkspaceState {
    // The most entries History keeps.
    static constexpr std::size_t MaxHistoryEntries = 500;

    std::int32_t SchemaVersion = 1;
    std::vector<EnvironmentSelection> Environments;
    // Storage key of an installation to its rules.
    OrderedDictionary<PackagePolicy> Policies;
    // Storage key with the source left empty to the chosen source's name.
    OrderedDictionary<std::string> PreferredSources;
    // Oldest first.
    std::vector<HistoryEntry> History;
    bool CheckOnStartup = true;
    std::int32_t CheckIntervalMinutes = 240;
    bool CheckSelfUpdatesOnStartup = true;
    bool SelfUpdateChecksEnabled = true;
    std::int32_t SelfUpdateCheckIntervalMinutes = 1440;
    std::optional<DateTimeOffset> LastSelfUpdateCheck;
    bool ScheduledUpdatesEnabled = false;
    bool UpdateProgramsAfterIntervalCheck = false;
    std::string UpdateTime = "18:00";
    std::optional<std::chrono::year_month_day> LastScheduledUpdateDate;
    std::optional<DateTimeOffset> LastCheck;
    bool StartWithWindows = false;
    bool MinimizeToTray = true;
    bool ReduceMotion = false;

    // Appends the entry, then drops the oldest ones beyond MaxHistoryEntries in one step.
    void AppendHistory(HistoryEntry entry);

    bool operator==(const WorkspaceState&) const = default;
};

} // namespace VKZ::UpdateManager::Core
