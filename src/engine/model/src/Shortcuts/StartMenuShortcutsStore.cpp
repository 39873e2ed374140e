/*
 * Finds the Start Menu shortcuts that appeared around a package operation and moves them, deletes
 * them or queues them for a question, as the settings say. A caller takes a list with
 * GetShortcutsOnDisk beforehand and passes it to HandleNewShortcuts afterwards, which uses
 * ShortcutMatching to tell whether a new file belongs to the package. Each move is recorded in the
 * settings under the package key and the original path; ReplayRelocations repeats moves from these
 * records and CleanupForPackage deletes the moved files. Public operations call each other while
 * holding lock_, so it has to be a recursive mutex. Files are deleted through ShortcutFileRemover,
 * and folders left empty are pruned.
 */
#include "Lumapak/PackageEngine/Shortcuts/StartMenuShortcutsDatabase.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Shortcuts/ShortcutFileRemover.h"
#include "Lumapak/Platform/FileSystem.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "src/Shortcuts/ShortcutPaths.h"

#include <algorithm>
#include <deque>
#include <filesystem>

namespace fs = std::filesystem;

namespace Lumapak::PackageEngine::Shortcuts {

namespace {

using Core::Logging::Logger;
using Core::SettingsEngine::Settings;
using Core::SettingsEngine::SettingsDictionary;
using Enums::ShortcutVerdict;
namespace Text = Core::Text;

Core::Runtime::OverrideSlot<StartMenuShortcutsStore> gOverride;

constexpr std::string_view kExtensions[] = {".lnk", ".url"};

// Goes by the leading dot alone; the hidden attribute of Windows is not consulted.
bool IsHidden(const fs::path& entry) { return Platform::PathToUtf8(entry.filename()).starts_with('.'); }

bool IsAccessRefused(const std::error_code& error) {
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

// Windows rejects these in any path.
bool HasInvalidPathCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 32 || c == '"' || c == '<' || c == '>' || c == '|';
    });
}

// The files below `root` ending in `extension`: a folder's own files in name order, then its
// subfolders, breadth first. Hidden entries and links are skipped, and so are subfolders that
// cannot be read; raises when `root` itself cannot be listed.
void Enumerate(const fs::path& root, std::string_view extension, std::vector<std::string>& found) {
    std::deque<fs::path> folders{root};
    bool first = true;
    while (!folders.empty()) {
        const fs::path folder = folders.front();
        folders.pop_front();
        std::vector<fs::path> files;
        std::vector<fs::path> subfolders;
        std::error_code error;
        fs::directory_iterator it(folder, error);
        if (error) {
            // "first" is still true only for the root. Its failure is raised so that ListShortcuts
            // can report the list as incomplete, while an unreadable subfolder just drops out.
            if (first) {
                throw fs::filesystem_error("Cannot list the folder", folder, error);
            }
            continue;
        }
        first = false;
        for (; it != fs::directory_iterator(); it.increment(error)) {
            const auto& entry = *it;
            // Skipping links keeps the walk from leaving the root or running in circles.
            if (IsHidden(entry.path()) || entry.is_symlink(error)) {
                continue;
            }
            if (entry.is_directory(error)) {
                subfolders.push_back(entry.path());
            } else if (Text::EndsWithIgnoreCase(Platform::PathToUtf8(entry.path().filename()), extension)) {
                files.push_back(entry.path());
            }
        }
        // Directory iteration has no defined order, so sorting is what makes the result
        // repeatable.
        std::sort(files.begin(), files.end());
        std::sort(subfolders.begin(), subfolders.end());
        for (const auto& file : files) {
            found.push_back(Platform::PathToUtf8(file));
        }
        folders.insert(folders.end(), subfolders.begin(), subfolders.end());
    }
}

std::string Joined(const std::string& folder, const std::string& name) {
    return Platform::PathToUtf8(Platform::PathFromUtf8(folder) / Platform::PathFromUtf8(name));
}

} // namespace

StartMenuShortcutsStore::StartMenuShortcutsStore()
    : userPrograms_(Platform::PathToUtf8(Platform::GetKnownFolder(Platform::KnownFolder::Programs))) {
    // Only folders present on disk become roots, and two known folders with the same path become
    // one, so no file is listed twice. userPrograms_ keeps its value even when the folder does not
    // exist yet.
    for (const auto& folder :
         {userPrograms_, Platform::PathToUtf8(Platform::GetKnownFolder(Platform::KnownFolder::CommonPrograms))}) {
        std::error_code error;
        if (folder.empty() || !fs::is_directory(Platform::PathFromUtf8(folder), error)) {
            continue;
        }
        if (std::none_of(roots_.begin(), roots_.end(),
                         [&folder](const std::string& root) { return detail::AreSamePath(root, folder); })) {
            roots_.push_back(folder);
        }
    }
}

StartMenuShortcutsStore& StartMenuShortcutsStore::Current() {
    if (auto* store = gOverride.Get()) {
        return *store;
    }
    static StartMenuShortcutsStore processStore;
    return processStore;
}

ScopedStartMenuShortcutsStoreOverride::ScopedStartMenuShortcutsStoreOverride(StartMenuShortcutsStore& store)
    : ScopedOverride(gOverride, store) {}

bool StartMenuShortcutsStore::IsUnderUserPrograms(std::string_view path) const {
    return !userPrograms_.empty() && detail::IsUnder(userPrograms_, path);
}

// Tells whether the work around a package operation is worth doing: the package has a folder rule,
// the user wants to be asked, or some shortcut is marked for deletion.
bool StartMenuShortcutsStore::ShouldTrackShortcuts(const Interfaces::IPackage& package) {
    if (HasRule(package) || Settings::Get(Settings::K::AskAboutNewStartMenuShortcuts)) {
        return true;
    }
    const auto verdicts = GetVerdicts();
    // A verdict to delete counts whatever package it came from, because HandleNewShortcuts applies
    // these to all shortcuts it lists. Verdicts to keep need no action.
    return std::any_of(verdicts.begin(), verdicts.end(), [](const auto& entry) { return entry.second; });
}

std::vector<std::string> StartMenuShortcutsStore::ListShortcuts(bool& failed) {
    failed = false;
    std::vector<std::string> found;
    for (const auto& root : roots_) {
        // Each root has its own try block, so a failure in one sets "failed" but does not lose the
        // shortcuts of the other.
        try {
            for (const auto extension : kExtensions) {
                std::vector<std::string> files;
                Enumerate(Platform::PathFromUtf8(root), extension, files);
                for (auto& file : files) {
                    // The program's own shortcut is left out here, so it is neither moved nor
                    // deleted nor asked about further on.
                    if (!IsOwnShortcut(file)) {
                        found.push_back(std::move(file));
                    }
                }
            }
        } catch (const std::exception& error) {
            failed = true;
            Logger::Error("Failed to load the Start Menu shortcuts under " + root, "GetShortcutsOnDisk");
            Logger::Error(error, "GetShortcutsOnDisk");
        }
    }
    return found;
}

std::optional<std::vector<std::string>> StartMenuShortcutsStore::GetShortcutsOnDisk() {
    bool failed = false;
    auto found = ListShortcuts(failed);
    if (failed) {
        // A partial list must not serve as the "before" state: the shortcuts missing from it would
        // all look new later.
        return std::nullopt;
    }
    return found;
}

int StartMenuShortcutsStore::HandleNewShortcuts(const Interfaces::IPackage& package,
                                                const std::optional<std::vector<std::string>>& before) {
    // Without the earlier list new shortcuts cannot be told from old ones, so nothing is done, not
    // even the deletions.
    if (!before) {
        return 0;
    }
    // Filled under the lock but worked off after it is released, since a deletion can end in a
    // prompt that waits for the user.
    std::vector<std::string> deletion;
    int count = 0;
    {
        std::lock_guard lock(lock_);
        const std::string& key = package.StorageKey();
        const auto rule = GetRule(key);
        std::optional<std::string> target;
        if (rule) {
            // An unusable folder leaves target empty. The loop then moves nothing but can still
            // queue shortcuts to be asked about.
            target = ResolveTargetDirectory(*rule);
            if (!target) {
                Logger::Warn("The Start Menu folder {folder=" + *rule + "} set for " + key +
                                 " is not a valid Start Menu subfolder, no shortcut will be relocated",
                             "HandleNewShortcuts");
            }
        }
        const bool ask = Settings::Get(Settings::K::AskAboutNewStartMenuShortcuts);
        const auto identifiers = ShortcutMatching::GetIdentifiers(package);
        // Must come before the listing below. A shortcut recreated at its old place goes back over
        // its earlier copy here; left for the loop, it would be treated as a new file and could
        // end up beside that copy as "App (2).lnk".
        count = rule ? ReplayRelocations(key) : 0;
        const auto existedBefore = [&before](const std::string& path) {
            return std::any_of(before->begin(), before->end(),
                               [&path](const std::string& old) { return Text::EqualsIgnoreCase(old, path); });
        };

        bool failed = false;
        for (const auto& shortcut : ListShortcuts(failed)) {
            // The verdict is looked at before age and ownership, so a shortcut marked for deletion
            // goes even if it existed before or belongs to another package.
            const auto verdict = GetStatus(shortcut);
            if (verdict == ShortcutVerdict::Delete) {
                deletion.push_back(shortcut);
                continue;
            }
            // The cheaper exclusions come first: files that were there already, and files that
            // another package has moved or has waiting for an answer.
            if (existedBefore(shortcut) || IsClaimedByAnotherPackage(key, shortcut)) {
                continue;
            }
            if (GetMatchDistance(shortcut, identifiers) == ShortcutMatching::NoRelation) {
                Logger::Info("The new Start Menu shortcut " + shortcut +
                                 " will not be handled, since it does not seem to belong to " + key,
                             "HandleNewShortcuts");
                continue;
            }
            // Being related is not enough when several known packages are; the closest one gets
            // the shortcut.
            if (AnotherPackageMatchesBetter(key, shortcut, identifiers)) {
                Logger::Info("The new Start Menu shortcut " + shortcut +
                                 " will not be handled, since another package resembles it more than " + key,
                             "HandleNewShortcuts");
                continue;
            }
            if (!target) {
                // Without a folder to move to, the shortcut is only queued, and only while the
                // user has not decided about it.
                if (ask && verdict == ShortcutVerdict::Undecided) {
                    MarkPending(key, shortcut);
                }
                continue;
            }
            // The shortcut already lies in the wanted folder or deeper, where the installer may
            // have put it itself.
            if (detail::IsUnder(*target, shortcut)) {
                continue;
            }
            if (!IsUnderUserPrograms(shortcut)) {
                Logger::Warn("The Start Menu shortcut " + shortcut +
                                 " is shared with every user of this machine and will not be relocated",
                             "HandleNewShortcuts");
                continue;
            }
            // With overwrite off, an unrelated file at the destination is kept and the shortcut
            // gets a numbered name. The path recorded next is therefore the one returned, not the
            // one asked for.
            if (const auto moved = MoveShortcut(
                    shortcut, Joined(*target, Platform::PathToUtf8(Platform::PathFromUtf8(shortcut).filename())),
                    false)) {
                AddRelocationRecord(key, shortcut, *moved);
                ++count;
            }
        }
    }
    if (deletion.empty()) {
        return count;
    }
    // The total covers replayed moves, new moves and the deletions that really took place.
    return count + static_cast<int>(DeleteFromDisk(deletion).size());
}

// Moves shortcuts that have reappeared at their original path back to where they were relocated,
// replacing the earlier copy. Returns how many were moved.
int StartMenuShortcutsStore::ReplayRelocations(std::string_view packageKey) {
    std::lock_guard lock(lock_);
    std::optional<std::string> target;
    if (const auto rule = GetRule(packageKey)) {
        target = ResolveTargetDirectory(*rule);
    }
    int count = 0;
    for (const auto& [created, moved] : GetRelocationsForPackage(packageKey)) {
        // The folder of the present rule wins over the recorded one, but the recorded file name
        // stays: with "Tools/App (2).lnk" on record and the rule now "Games", the destination is
        // "Games/App (2).lnk". Without a usable rule the recorded path is used.
        const std::string destination =
            target ? Joined(*target, Platform::PathToUtf8(Platform::PathFromUtf8(moved).filename())) : moved;
        // Skips records whose shortcut has not come back, and those whose original path is the
        // destination itself, which would mean moving a file onto itself.
        if (!detail::Exists(Platform::PathFromUtf8(created)) || detail::AreSamePath(created, destination)) {
            continue;
        }
        if (const auto finalPath = MoveShortcut(created, destination, true)) {
            // The record needs a new value only when the destination has changed. Writing it
            // during the loop does no harm, because the loop runs over a separate list of the
            // records.
            if (*finalPath != moved) {
                AddRelocationRecord(packageKey, created, *finalPath);
            }
            ++count;
        }
    }
    return count;
}

int StartMenuShortcutsStore::CleanupForPackage(std::string_view packageKey) {
    std::lock_guard lock(lock_);
    int count = 0;
    // A moved file that cannot be deleted keeps its record, so a later call can try again. If the
    // file is gone already, the record is dropped without being counted.
    for (const auto& [created, moved] : GetRelocationsForPackage(packageKey)) {
        if (detail::Exists(Platform::PathFromUtf8(moved))) {
            if (!DeleteFromDisk(moved)) {
                continue;
            }
            ++count;
        }
        DropRelocationRecords(packageKey, created);
    }
    return count;
}

SettingsDictionary<std::string> StartMenuShortcutsStore::GetRules() {
    return Settings::getDictionary(Settings::K::StartMenuShortcutFolders).value_or(SettingsDictionary<std::string>{});
}

std::optional<std::string> StartMenuShortcutsStore::GetRule(std::string_view packageKey) {
    for (const auto& [key, folder] : GetRules()) {
        // A rule with a blank folder is no rule.
        if (Text::EqualsIgnoreCase(key, packageKey) && !Text::Trim(folder).empty()) {
            return folder;
        }
    }
    return std::nullopt;
}

bool StartMenuShortcutsStore::HasRule(const Interfaces::IPackage& package) {
    return GetRule(package.StorageKey()).has_value();
}

SettingsDictionary<bool> StartMenuShortcutsStore::GetVerdicts() {
    return Settings::getDictionary(Settings::K::DeletableStartMenuShortcuts).value_or(SettingsDictionary<bool>{});
}

ShortcutVerdict StartMenuShortcutsStore::GetStatus(std::string_view path) {
    for (const auto& [key, remove] : GetVerdicts()) {
        if (Text::EqualsIgnoreCase(key, path)) {
            // The stored flag is true for delete and false for keep; a path without an entry is
            // undecided.
            return remove ? ShortcutVerdict::Delete : ShortcutVerdict::Keep;
        }
    }
    return ShortcutVerdict::Undecided;
}

void StartMenuShortcutsStore::MarkPending(std::string_view packageKey, std::string_view path) {
    std::lock_guard lock(lock_);
    // The same package and path in another letter case counts as already queued, so the user is
    // not asked twice.
    if (!FindPendingRecords(packageKey, path).empty()) {
        return;
    }
    Logger::Info("Marking the Start Menu shortcut " + std::string(path) + " to be asked about", "MarkPending");
    const std::string record = BuildRecordKey(packageKey, path);
    Settings::UpdateList(PendingShortcuts, [&record](std::vector<std::string>& pending) { pending.push_back(record); });
}

// Returns package key and path of each shortcut still waiting for an answer. Reading also tidies
// the stored list: records that cannot be parsed, whose file is gone or that name the program's
// own shortcut are removed.
std::vector<std::pair<std::string, std::string>> StartMenuShortcutsStore::GetPendingShortcuts() {
    std::lock_guard lock(lock_);
    std::vector<std::pair<std::string, std::string>> items;
    std::vector<std::string> stale;
    for (const auto& record : Settings::getList(PendingShortcuts).value_or(std::vector<std::string>{})) {
        const auto parsed = ParseRecordKey(record);
        if (parsed && detail::Exists(Platform::PathFromUtf8(parsed->second)) && !IsOwnShortcut(parsed->second)) {
            items.push_back(*parsed);
        } else {
            stale.push_back(record);
        }
    }
    if (!stale.empty()) {
        // Removes the stale records one by one from the list UpdateList hands over instead of
        // writing back the one read above, so a record added in between is not lost. A record
        // stored twice appears twice in "stale", and each pass erases one copy.
        Settings::UpdateList(PendingShortcuts, [&stale](std::vector<std::string>& pending) {
            for (const auto& record : stale) {
                if (const auto at = std::find(pending.begin(), pending.end(), record); at != pending.end()) {
                    pending.erase(at);
                }
            }
        });
    }
    return items;
}

std::vector<std::string> StartMenuShortcutsStore::FindPendingRecords(std::string_view packageKey,
                                                                     std::string_view path) {
    std::vector<std::string> records;
    for (const auto& record : Settings::getList(PendingShortcuts).value_or(std::vector<std::string>{})) {
        const auto parsed = ParseRecordKey(record);
        if (parsed && Text::EqualsIgnoreCase(parsed->first, packageKey) &&
            Text::EqualsIgnoreCase(parsed->second, path)) {
            // The record is returned in its stored spelling, which may differ in letter case from
            // the key built from the arguments.
            records.push_back(record);
        }
    }
    return records;
}

// Turns the folder text of a rule into a full path below the user's Programs folder, or nothing
// when the text is blank, rooted, malformed or leads elsewhere. The folder need not exist yet;
// MoveShortcut creates it.
std::optional<std::string> StartMenuShortcutsStore::ResolveTargetDirectory(std::string_view folder) {
    try {
        if (Text::Trim(folder).empty() || userPrograms_.empty()) {
            return std::nullopt;
        }
        // Both separators are accepted: " Tools/Media/ " becomes "Tools\Media" after trimming here
        // and stripping the outer separators below. A text made of separators alone ends up empty
        // and is refused.
        std::string relative = Text::ReplaceAll(Text::Trim(folder), "/", "\\");
        if (relative.starts_with('\\') || relative.ends_with('\\')) {
            const auto first = relative.find_first_not_of('\\');
            const auto last = relative.find_last_not_of('\\');
            relative = first == std::string::npos ? std::string() : relative.substr(first, last - first + 1);
        }
        if (relative.empty()) {
            return std::nullopt;
        }
        // A drive letter makes it rooted, as a leading separator would have.
        if ((relative.size() >= 2 && relative[1] == ':') || HasInvalidPathCharacter(relative)) {
            return std::nullopt;
        }
        fs::path full = Platform::PathFromUtf8(userPrograms_);
        for (const auto& piece : Text::Split(relative, '\\')) {
            // Dots and doubled separators are refused rather than resolved, so "Tools\..\Games"
            // gives nothing instead of "Games".
            if (piece.empty() || piece == "." || piece == "..") {
                return std::nullopt;
            }
            full /= Platform::PathFromUtf8(piece);
        }
        const std::string fullText = Platform::PathToUtf8(full);
        // IsUnder judges the text only. LeavesTheStartMenu then looks at the disk for an existing
        // folder on the way that is a link.
        if (!detail::IsUnder(userPrograms_, fullText) || LeavesTheStartMenu(userPrograms_, fullText)) {
            return std::nullopt;
        }
        return fullText;
    } catch (const std::exception& error) {
        Logger::Warn("The Start Menu folder " + std::string(folder) + " could not be resolved: " + error.what(),
                     "ResolveTargetDirectory");
        return std::nullopt;
    }
}

SettingsDictionary<std::string> StartMenuShortcutsStore::GetRelocationRecords() {
    SettingsDictionary<std::string> records;
    for (const auto& [key, moved] : Settings::getDictionary(Settings::K::RelocatedStartMenuShortcuts)
                                        .value_or(SettingsDictionary<std::string>{})) {
        // A record without a destination cannot be replayed or cleaned up, so it is treated as
        // absent.
        if (!Text::Trim(moved).empty()) {
            records.insert_or_assign(key, moved);
        }
    }
    return records;
}

std::vector<std::pair<std::string, std::string>> StartMenuShortcutsStore::GetRelocationsForPackage(
    std::string_view packageKey) {
    std::vector<std::pair<std::string, std::string>> relocations;
    for (const auto& [record, moved] : GetRelocationRecords()) {
        const auto parsed = ParseRecordKey(record);
        if (parsed && Text::EqualsIgnoreCase(parsed->first, packageKey)) {
            // The pair holds the path where the shortcut was created, then the path it was moved
            // to.
            relocations.emplace_back(parsed->second, moved);
        }
    }
    return relocations;
}

bool StartMenuShortcutsStore::IsClaimedByAnotherPackage(std::string_view packageKey, std::string_view path) {
    for (const auto& [record, moved] : GetRelocationRecords()) {
        const auto parsed = ParseRecordKey(record);
        if (parsed && !Text::EqualsIgnoreCase(parsed->first, packageKey) &&
            (Text::EqualsIgnoreCase(parsed->second, path) || Text::EqualsIgnoreCase(moved, path))) {
            return true;
        }
    }
    // A shortcut waiting for an answer counts as claimed too, so that a second package does not
    // move it before the user has decided.
    for (const auto& [key, pendingPath] : GetPendingShortcuts()) {
        if (!Text::EqualsIgnoreCase(key, packageKey) && Text::EqualsIgnoreCase(pendingPath, path)) {
            return true;
        }
    }
    return false;
}

void StartMenuShortcutsStore::AddRelocationRecord(std::string_view packageKey, std::string_view created,
                                                  std::string_view moved) {
    const std::string record = BuildRecordKey(packageKey, created);
    // Settings keys differ by letter case but records must not, so entries spelled differently are
    // dropped first. The exact key is spared, as the next call overwrites it anyway; one record
    // per package and path remains.
    DropRelocationRecords(packageKey, created, record);
    Settings::SetDictionaryItem(Settings::K::RelocatedStartMenuShortcuts, record, std::string(moved));
}

void StartMenuShortcutsStore::DropRelocationRecords(std::string_view packageKey, std::string_view created,
                                                    std::optional<std::string_view> keepExact) {
    const std::string record = BuildRecordKey(packageKey, created);
    auto records =
        Settings::getDictionary(Settings::K::RelocatedStartMenuShortcuts).value_or(SettingsDictionary<std::string>{});
    std::vector<std::string> doomed;
    for (const auto& [key, moved] : records) {
        if (Text::EqualsIgnoreCase(key, record) && !(keepExact && key == *keepExact)) {
            doomed.push_back(key);
        }
    }
    // With nothing to drop, the settings are not written.
    if (doomed.empty()) {
        return;
    }
    for (const auto& key : doomed) {
        records.erase(key);
    }
    Settings::SetDictionary(Settings::K::RelocatedStartMenuShortcuts, records);
}

// Moves a shortcut, creating the destination folder if needed, and returns the path it ended up
// at. Nothing is returned, and the reason is logged, when the shortcut is the program's own or the
// file system refuses.
std::optional<std::string> StartMenuShortcutsStore::MoveShortcut(const std::string& source,
                                                                 const std::string& destination, bool overwrite) {
    if (IsOwnShortcut(source)) {
        Logger::Warn("Lumapak's own Start Menu shortcut " + source + " will not be relocated", "MoveShortcut");
        return std::nullopt;
    }
    const fs::path folder = Platform::PathFromUtf8(destination).parent_path();
    if (folder.empty()) {
        return std::nullopt;
    }
    std::error_code error;
    fs::create_directories(folder, error);
    std::string finalPath = destination;
    // If the folder could not be created the move is skipped, and that error is reported by the
    // same code as a failed move.
    if (!error) {
        if (!overwrite) {
            finalPath = GetFreeDestination(destination);
        }
        error = Platform::MoveFile(Platform::PathFromUtf8(source), Platform::PathFromUtf8(finalPath), overwrite);
    }
    if (error) {
        if (IsAccessRefused(error)) {
            Logger::Warn("Lumapak is not allowed to relocate the Start Menu shortcut {shortcutPath=" + source +
                             "}: " + error.message(),
                         "MoveShortcut");
        } else {
            Logger::Error("Failed to relocate the Start Menu shortcut {shortcutPath=" + source + "}", "MoveShortcut");
            Logger::Error(error.message(), "MoveShortcut");
        }
        return std::nullopt;
    }
    Logger::Info("Relocated the Start Menu shortcut " + source + " to " + finalPath, "MoveShortcut");
    // The move may have taken the last file out of the source folder, so empty folders are cleared
    // from there upwards.
    PruneEmptyDirectories(Platform::PathToUtf8(Platform::PathFromUtf8(source).parent_path()));
    return finalPath;
}

std::string StartMenuShortcutsStore::GetFreeDestination(const std::string& path) {
    if (!detail::Exists(Platform::PathFromUtf8(path))) {
        return path;
    }
    const fs::path original = Platform::PathFromUtf8(path);
    // "App.lnk" becomes "App (2).lnk", then "App (3).lnk", up to 99. If all are taken the original
    // path is returned, and MoveShortcut still moves with overwrite off.
    for (int n = 2; n <= 99; ++n) {
        const std::string candidate = Joined(Platform::PathToUtf8(original.parent_path()),
                                             Platform::PathToUtf8(original.stem()) + " (" + std::to_string(n) + ")" +
                                                 Platform::PathToUtf8(original.extension()));
        if (!detail::Exists(Platform::PathFromUtf8(candidate))) {
            Logger::Warn("A Start Menu shortcut already occupies " + path + ", using " + candidate + " instead",
                         "GetFreeDestination");
            return candidate;
        }
    }
    return path;
}

bool StartMenuShortcutsStore::DeleteFromDisk(const std::string& path) {
    if (IsOwnShortcut(path)) {
        Logger::Warn("Lumapak's own Start Menu shortcut " + path + " will not be deleted", "DeleteFromDisk");
        return false;
    }
    Logger::Info("Deleting Start Menu shortcut " + path, "DeleteFromDisk");
    // ShortcutFileRemover may raise a prompt, so this call can take as long as the user needs to
    // answer, up to its own wait limit. After a failure the file is still there and there is no
    // folder to prune.
    if (!ShortcutFileRemover::Delete(path)) {
        return false;
    }
    PruneEmptyDirectories(Platform::PathToUtf8(Platform::PathFromUtf8(path).parent_path()));
    return true;
}

std::vector<std::string> StartMenuShortcutsStore::DeleteFromDisk(const std::vector<std::string>& paths) {
    std::vector<std::string> remaining;
    for (const auto& path : paths) {
        if (IsOwnShortcut(path)) {
            Logger::Warn("Lumapak's own Start Menu shortcut " + path + " will not be deleted", "DeleteFromDisk");
        } else {
            remaining.push_back(path);
        }
    }
    if (remaining.empty()) {
        return {};
    }
    for (const auto& path : remaining) {
        Logger::Info("Deleting Start Menu shortcut " + path, "DeleteFromDisk");
    }
    // Handing over the whole list at once lets the protected files share one elevated run. Only
    // the paths reported as gone are pruned and returned.
    auto gone = ShortcutFileRemover::Delete(remaining);
    for (const auto& path : gone) {
        PruneEmptyDirectories(Platform::PathToUtf8(Platform::PathFromUtf8(path).parent_path()));
    }
    return gone;
}

// Deletes the given folder if it is empty, then its parent and so on. Starting at
// "Programs/Vendor/App" it can remove "App" and "Vendor" but never "Programs".
void StartMenuShortcutsStore::PruneEmptyDirectories(const std::string& start) {
    std::string folder = start;
    // The folder may be gone already when two shortcuts deleted together shared it; the earlier
    // pass has then climbed through its parents too.
    while (!folder.empty() && detail::Exists(Platform::PathFromUtf8(folder))) {
        try {
            const bool isRoot = std::any_of(roots_.begin(), roots_.end(), [&folder](const std::string& root) {
                return detail::AreSamePath(root, folder);
            });
            // IsUnderUserPrograms is false for the Programs folder itself and for folders shared
            // by all users, so neither is removed. A linked folder stays as well, since its
            // contents lie elsewhere.
            if (isRoot || !IsUnderUserPrograms(folder) || IsReparsePoint(folder)) {
                return;
            }
            const std::string parent = Platform::PathToUtf8(Platform::PathFromUtf8(folder).parent_path());
            // Any entry counts, also hidden files and files that are not shortcuts, so only a
            // truly empty folder is removed.
            if (!fs::is_empty(Platform::PathFromUtf8(folder))) {
                return;
            }
            fs::remove(Platform::PathFromUtf8(folder));
            Logger::Info("Deleted the empty Start Menu folder " + folder, "PruneEmptyDirectories");
            folder = parent;
        } catch (const std::exception& error) {
            Logger::Warn("Failed to delete the empty Start Menu folder {folder=" + folder + "}: " + error.what(),
                         "PruneEmptyDirectories");
            return;
        }
    }
}

bool StartMenuShortcutsStore::IsOwnShortcut(std::string_view path) const {
    const auto full = detail::FullPathText(path);
    if (!full) {
        return false;
    }
    // The root by the file system's rule, the program's own name in any letter case.
    const fs::path fullPath = Platform::PathFromUtf8(*full);
    if (!Text::EqualsIgnoreCase(Platform::PathToUtf8(fullPath.filename()), OwnShortcutName)) {
        return false;
    }
    // Only a file directly in a root is the program's own; one of the same name in a subfolder is
    // handled like any other shortcut.
    return std::any_of(roots_.begin(), roots_.end(), [&fullPath](const std::string& root) {
        const auto fullRoot = detail::FullPathText(root);
        return fullRoot && detail::SamePathText(Platform::PathToUtf8(fullPath.parent_path()), *fullRoot);
    });
}

// Climbs from the folder up to the root and reports whether a link lies on the way. It starts with
// the given folder itself, since that is where shortcuts would be put, and does not examine the
// root.
bool StartMenuShortcutsStore::LeavesTheStartMenu(std::string_view root, std::string_view path) const {
    const auto fullRoot = detail::FullPathText(root);
    const auto fullPath = detail::FullPathText(path);
    if (!fullRoot || !fullPath) {
        return true;
    }
    fs::path folder = Platform::PathFromUtf8(*fullPath);
    while (!detail::SamePathText(Platform::PathToUtf8(folder), *fullRoot)) {
        if (IsReparsePoint(Platform::PathToUtf8(folder))) {
            return true;
        }
        const fs::path parent = folder.parent_path();
        // The top was reached without meeting the root and without a link. ResolveTargetDirectory
        // rules this out beforehand with IsUnder, which is why false is enough here.
        if (parent == folder || parent.empty()) {
            return false;
        }
        folder = parent;
    }
    return false;
}

bool StartMenuShortcutsStore::IsReparsePoint(std::string_view folder) {
    return detail::IsLinkOrUnknown(Platform::PathFromUtf8(folder));
}

std::string StartMenuShortcutsStore::BuildRecordKey(std::string_view packageKey, std::string_view path) {
    return std::string(packageKey) + "|" + std::string(path);
}

std::optional<std::pair<std::string, std::string>> StartMenuShortcutsStore::ParseRecordKey(std::string_view recordKey) {
    // Splits at the first '|', so "a|b|c" gives "a" and "b|c"; a package key must therefore not
    // contain that character. A record with either half empty is refused.
    const auto at = recordKey.find('|');
    if (at == std::string_view::npos || at == 0 || at + 1 == recordKey.size()) {
        return std::nullopt;
    }
    return std::pair{std::string(recordKey.substr(0, at)), std::string(recordKey.substr(at + 1))};
}

// Collects the packages that have left a trace in the settings through a rule, a move or a waiting
// question. Only these can compete for a shortcut in AnotherPackageMatchesBetter. Keys differing
// only in letter case are listed once, in the spelling met first.
std::vector<std::string> StartMenuShortcutsStore::GetKnownPackageIds() {
    std::vector<std::string> keys;
    const auto addOnce = [&keys](const std::string& key) {
        if (std::none_of(keys.begin(), keys.end(),
                         [&key](const std::string& k) { return Text::EqualsIgnoreCase(k, key); })) {
            keys.push_back(key);
        }
    };
    for (const auto& [key, folder] : GetRules()) {
        addOnce(key);
    }
    for (const auto& [record, moved] : GetRelocationRecords()) {
        if (const auto parsed = ParseRecordKey(record)) {
            addOnce(parsed->first);
        }
    }
    for (const auto& [key, path] : GetPendingShortcuts()) {
        addOnce(key);
    }
    return keys;
}

std::int32_t StartMenuShortcutsStore::GetMatchDistance(std::string_view shortcut,
                                                       const std::vector<MatchText>& identifiers) const {
    return ShortcutMatching::GetMatchDistance(ShortcutMatching::GetMatchCandidates(shortcut, roots_), identifiers);
}

bool StartMenuShortcutsStore::AnotherPackageMatchesBetter(std::string_view packageKey, std::string_view shortcut,
                                                          const std::vector<MatchText>& identifiers) {
    const std::int32_t distance = GetMatchDistance(shortcut, identifiers);
    // Nothing can be closer than an equal name, so the other packages need not be compared.
    if (distance == 0) {
        return false;
    }
    for (const auto& key : GetKnownPackageIds()) {
        // The other package must be strictly closer, so a tie stays with the present one. For the
        // shortcut "Foo Studio", a package "Foo" is at distance 6 and loses to a known "Foo Studio
        // Pro" at distance 3.
        if (!Text::EqualsIgnoreCase(key, packageKey) &&
            GetMatchDistance(shortcut, ShortcutMatching::GetIdentifiers(key)) < distance) {
            return true;
        }
    }
    return false;
}

} // namespace Lumapak::PackageEngine::Shortcuts
