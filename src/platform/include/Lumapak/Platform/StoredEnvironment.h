#pragma once
// The stored (persisted) environment of the machine and of the user: what Windows keeps in the
// registry and hands to every newly started program. Here each hive is one small JSON file of ours:
//
//   { "Path": { "Kind": "ExpandString", "Value": "%HOME%/bin;/opt/tool/bin" },
//     "TOOL_HOME": { "Kind": "String", "Value": "/opt/tool" } }
//
// A member of any other form, or of another kind, is a value of another type, which readers of
// the environment ignore (as they ignore numbers in the registry). Files are replaced atomically.
//
// Where the files live: VKZ_ENVIRONMENT_STORE, when set, holds both ("machine.json", "user.json").
// Otherwise the user's hive is LocalApplicationData/VKZ/Environment/user.json and the machine's
// /etc/vkz/environment/machine.json. SetStoredEnvironmentFolder in code wins over both.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace Lumapak::Platform {

enum class EnvironmentHive { Machine, User };

enum class StoredValueKind {
    String,
    // A text whose %NAME% references are expanded by whoever reads it.
    ExpandString,
    // Anything else (a number, a list, ...).
    Other,
};

struct StoredEnvironmentValue {
    std::string Name;
    StoredValueKind Kind = StoredValueKind::String;
    std::string Data;
    bool operator==(const StoredEnvironmentValue&) const = default;
};

struct StoredEnvironmentRead {
    // False when the hive holds no environment at all. The machine's environment always exists
    // (as its registry key does on Windows): a missing machine file reads as an empty environment.
    bool Exists = false;
    // In stored order.
    std::vector<StoredEnvironmentValue> Values;
    // Not empty when the hive could not be read; Values is then empty.
    std::string Error;
    bool operator==(const StoredEnvironmentRead&) const = default;
};

StoredEnvironmentRead ReadStoredEnvironment(EnvironmentHive hive);
// Replaces the hive's whole content (creating its folder when needed).
std::error_code WriteStoredEnvironment(EnvironmentHive hive, const std::vector<StoredEnvironmentValue>& values);

// The file that holds the hive.
std::filesystem::path StoredEnvironmentFile(EnvironmentHive hive);
// Puts (or, with nullopt, stops putting) the hive's file into the given folder.
void SetStoredEnvironmentFolder(EnvironmentHive hive, std::optional<std::filesystem::path> folder);

// The registry names under which Windows keeps the two environments, used in messages.
std::string_view HiveName(EnvironmentHive hive);
inline constexpr std::string_view MachineEnvironmentKeyPath =
    "System\\CurrentControlSet\\Control\\Session Manager\\Environment";
inline constexpr std::string_view UserEnvironmentKeyPath = "Environment";

} // namespace Lumapak::Platform
