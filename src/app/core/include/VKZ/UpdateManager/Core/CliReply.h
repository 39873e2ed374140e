#pragma once
// The answer of every command of the command model, successful or not: an exit code and the output
// that lists packages, managers and the package actions that ran. The command execution fills
// them; the command pipe carries them and the console program prints them (CliJsonContext.h has
// their JSON form). All are value types; every text is non-null unless it says otherwise.

#include "VKZ/UpdateManager/Core/WorkspaceState.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace VKZ::UpdateManager::Core {

// One package row as a command shows it.
struct CliPackage {
    // The storage key of the installation's identity; what "--identity" expects.
    std::string Identity;
    // Manager id ("winget", "pip", ...).
    std::string Manager;
    // Package identifier as the manager reports it.
    std::string Id;
    // The source URL reduced to scheme, host, port (unless the scheme's default) and path, escaped,
    // without trailing "/".
    std::string Source;
    // Label of the environment the row belongs to.
    std::string Environment;
    // The context's interpreter path, else its manifest path, else empty.
    std::string Context;
    std::string Scope;
    std::string Architecture;
    // Empty for search hits and install candidates.
    std::string InstalledVersion;
    // The version an update brings on installed and update rows; the found version on search hits
    // and install candidates.
    std::string OfferedVersion;
    // Whether the workspace's policies allow updating this row.
    bool Allowed = false;

    // "CliPackage { Identity = ..., Manager = npm, ..., Allowed = True }"
    std::string ToString() const;
    bool operator==(const CliPackage&) const = default;
};

// One package manager in one environment.
struct CliManager {
    std::string Id;
    std::string Environment;
    // The workspace's status text of the manager.
    std::string Status;
    // Path of the executable, as the manager's status reports it.
    std::string Executable;
    std::string Version;
    // The executable was found.
    bool Found = false;
    // Initialised, enabled and found.
    bool Ready = false;
    // The failure of the last detection or scan; none when there was none.
    std::optional<std::string> Error;

    // "CliManager { Id = npm, ..., Ready = False, Error =  }"; none prints as nothing.
    std::string ToString() const;
    bool operator==(const CliManager&) const = default;
};

// The body of every answer.
struct CliOutput {
    // The one schema there is.
    static constexpr std::int32_t CurrentSchemaVersion = 1;

    std::int32_t SchemaVersion = CurrentSchemaVersion;
    // The command word, or what stood in its place when parsing failed.
    std::string Command;
    // "ok", "planned", "completed", "failed", "partial" or "error".
    std::string Status;
    // Rows the command shows or acted on.
    std::vector<CliPackage> Packages;
    // Managers the command covered.
    std::vector<CliManager> Managers;
    // History entries of the actions that ran.
    std::vector<HistoryEntry> Operations;
    // The redacted failure message of an error answer; none otherwise.
    std::optional<std::string> Error;

    // "CliOutput { SchemaVersion = 1, Command = list, Status = ok, Packages = [CliPackage { ... }],
    // Managers = [], Operations = [], Error =  }"
    std::string ToString() const;
    bool operator==(const CliOutput&) const = default;
};

struct CliReply {
    // 0, 2, 3, 4, 5 or 130.
    std::int32_t ExitCode = 0;
    CliOutput Output;

    // "CliReply { ExitCode = 0, Output = CliOutput { ... } }"
    std::string ToString() const;
    bool operator==(const CliReply&) const = default;
};

} // namespace VKZ::UpdateManager::Core
