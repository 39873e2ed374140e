#pragma once
// The temporary files of atomic writes: their names, and the removal of those whose writer has
// ended (killed between creating the file and renaming it). A writer holds an exclusive flock on
// its temporary file from creation to rename; the lock ends with the writer however it ends, so a
// file nobody holds locked is stale whatever process now has the writer's id.

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace Lumapak::Platform::Detail {

// ".<fileName>.<pid>.<n>.tmp", the temporary file beside a target named fileName.
std::string TemporaryFileName(std::string_view fileName, long pid, unsigned n);
// Whether `name` has exactly that form (a non-empty file name, then two decimal numbers).
bool IsTemporaryFileName(std::string_view name);

// Removes from `folder` the regular files of the temporary-file form, owned by this user, that
// no writer holds locked; each only after taking its lock itself and finding under the lock that
// the name still is that file. Links, folders and all other names are left alone. Best effort:
// a file that cannot be opened or locked stays. False when the folder cannot be opened.
bool RemoveStaleTemporaryFiles(const std::filesystem::path& folder);

// Runs RemoveStaleTemporaryFiles until it has once opened the folder (named as spelt), in this
// object's life, so writers pay for the scan only on their first write to a folder.
class StaleTemporaryFileSweeper {
public:
    void SweepOnce(const std::filesystem::path& folder);

private:
    std::mutex lock_;
    std::set<std::string> swept_;
};

} // namespace Lumapak::Platform::Detail
