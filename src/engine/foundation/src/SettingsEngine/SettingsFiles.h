#pragma once
// Reading and writing the settings files, and the copies kept of files that could not be read.

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace Lumapak::Core::SettingsEngine::detail {

// The file's text (UTF-8, or the encoding its byte-order mark names; undecodable bytes become
// U+FFFD), or none when it is missing. The other program may remove (and make again) the file
// between the look and the opening: gone means missing; there again, it is read again. A folder
// of that name reads as "". Raises FileError when the file cannot be read.
std::optional<std::string> ReadTextFileIfPresent(const std::filesystem::path& path);

// Writes beside the target and renames over it, so a reader never sees half a file. Raises
// FileError.
void WriteFileReplacing(const std::filesystem::path& path, std::string_view text);

// Whether `path` is a regular file (not a link) holding exactly the bytes of `text`, so writing
// them again would change nothing. Any doubt (missing, unreadable, another size) answers false.
bool HoldsExactly(const std::filesystem::path& path, std::string_view text);

// Creates the empty file of a boolean unless the key's file is there: an existing file keeps its
// text (another process may have just written it). A link of that name is not followed; one that
// leads nowhere is replaced, so the setting reads true again later. Raises FileError.
void CreateEmptyFileUnlessPresent(const std::filesystem::path& path);

// Removes the file, or a link of its name (even one that leads nowhere); never its target.
// Raises std::filesystem::filesystem_error.
void DeleteIfExists(const std::filesystem::path& path);

// Files that could not be read as their setting. Before such a file is first replaced, a copy of
// it is kept, so a torn or hand-broken file never silently loses the entries it held.
class UnreadableFiles {
public:
    void Mark(const std::filesystem::path& path);
    void Clear(const std::filesystem::path& path);
    // Keeps a copy of `path` when it was marked ("<name>.corrupt", or the next free name when
    // that is taken); raises std::filesystem::filesystem_error when the copy cannot be made.
    void PreserveBeforeReplacing(const std::filesystem::path& path);

private:
    std::mutex lock_;
    std::set<std::string> paths_;
};

} // namespace Lumapak::Core::SettingsEngine::detail
