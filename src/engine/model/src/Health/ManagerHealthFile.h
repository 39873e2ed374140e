#pragma once
// Reading and saving "ManagerHealth.json" as a whole.

#include "src/Health/ManagerHealthJsonContext.h"

#include <filesystem>
#include <optional>

namespace Lumapak::PackageEngine::Health {

// The records of the file, names unique ignoring case, in file order. None when the file does not
// exist or holds JSON null. Raises AccessError when access is denied, FileError when it cannot be
// read, InvalidDataError when it is malformed or names a manager twice.
std::optional<ManagerHealthRecords> ReadManagerHealthFile(const std::filesystem::path& file);

// Replaces the file by the records through the platform's atomic replace, creating its folder, so
// a save cut off half-way leaves the previous file whole. Raises AccessError when access is denied,
// FileError or std::system_error when it cannot be written.
void WriteManagerHealthFile(const std::filesystem::path& file, const ManagerHealthRecords& records);

} // namespace Lumapak::PackageEngine::Health
