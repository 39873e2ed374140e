#pragma once
// Folder and file steps shared by the data-folder classes; failures raise the system's errors.

#include <filesystem>
#include <string_view>

namespace Lumapak::Core::Data::Detail {

// Whether a regular file, or a folder, is at the path; false when it cannot be told.
bool FileExists(const std::filesystem::path& path);
bool FolderExists(const std::filesystem::path& path);
// Creates the folder with its parents; AccessError when refused, FileError otherwise.
void CreateFolder(const std::filesystem::path& folder);
// Writes the text, replacing any content; FileError on failure.
void WriteTextFile(const std::filesystem::path& file, std::string_view text);

} // namespace Lumapak::Core::Data::Detail
