#pragma once
// The file calls of the source store: whole-file reads and atomic whole-file writes that raise the
// project's file errors.

#include "Vestrel/Tamsel/Core/RecordTypes.h"

#include <filesystem>
#include <string_view>

namespace Vestrel::Tamsel::Core::Detail {

// The file's text as Text::DecodeText gives it (byte-order mark dropped, bytes that do not decode
// as U+FFFD); none when the file does not exist. Other failures raise FileError or AccessError.
Text ReadTextFileIfPresent(const std::filesystem::path& file);
// Replaces the file with `text` through the platform's atomic replace; raises FileError or
// AccessError.
void WriteTextFile(const std::filesystem::path& file, std::string_view text);
// Creates the folder and its missing parents; an existing folder is no error.
void CreateFolder(const std::filesystem::path& folder);
// Whether a regular file exists there (links followed); errors count as no.
bool FileExists(const std::filesystem::path& file);

} // namespace Vestrel::Tamsel::Core::Detail
