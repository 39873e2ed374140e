#pragma once
// The stored environment's file form: a JSON object of name to {Kind, Value} in the hive's folder.
// It is the whole store on Linux; on Windows it serves a folder set in code or through
// VKZ_ENVIRONMENT_STORE (the tests' sandbox), and the registry holds the hive otherwise.

#include "Lumapak/Platform/StoredEnvironment.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace Lumapak::Platform::Detail {

// The machine hive's folder when none is set, the system's own (defined by each system's half).
std::filesystem::path DefaultMachineEnvironmentFolder();

// Whether a folder is set for the hive, in code or through VKZ_ENVIRONMENT_STORE.
bool StoredEnvironmentFolderIsSet(EnvironmentHive hive);

// A read that failed with `message`.
StoredEnvironmentRead StoredEnvironmentFailure(std::string message);

// The hive's file read: a missing file is an empty hive (found for the machine's, not for the
// user's); an unreadable file, or one that is not a JSON object, is an error naming the file.
StoredEnvironmentRead ReadStoredEnvironmentFile(EnvironmentHive hive);
// The hive's file becomes exactly `values`, replaced atomically; the user's is readable by the user alone.
std::error_code WriteStoredEnvironmentFile(EnvironmentHive hive, const std::vector<StoredEnvironmentValue>& values);

} // namespace Lumapak::Platform::Detail
