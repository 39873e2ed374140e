#pragma once
// Tidies the Start Menu shortcuts that package operations create. A package with a rule (a Start
// Menu folder below the user's Programs folder, StartMenuShortcutFolders) gets its new shortcuts
// moved there; each move is recorded (RelocatedStartMenuShortcuts, record key = storage key, "|",
// created path) so that an update that puts the shortcut back is moved again and an uninstall
// deletes the moved copy. Shortcuts marked for deletion are deleted; new shortcuts of a package
// without a rule may be put on "PendingStartMenuShortcuts" to ask the user about. Only shortcuts
// that plausibly belong to the package are touched (ShortcutMatching), shortcuts of all users are
// never moved, emptied folders below the user's Programs folder are removed, and the program's own
// "Lumapak.lnk" directly in a Programs folder is never listed, moved or deleted. Paths are
// compared ignoring case. Nothing here raises: file-system failures are logged and leave the
// shortcut where it is; records change only after a move succeeded.
//
// The state (the shortcut roots, fixed when the store is made, and the store's re-entrant lock)
// lives in a StartMenuShortcutsStore; the static front StartMenuShortcutsDatabase uses Current(),
// which a test may replace. Operations take the snapshot (GetShortcutsOnDisk) when they start.

#include "Lumapak/Core/Runtime/OverrideSlot.h"
#include "Lumapak/Core/SettingsEngine/SettingsDictionary.h"
#include "Lumapak/Core/SettingsEngine/SettingsKey.h"
#include "Lumapak/PackageEngine/Enums.h"
#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/Shortcuts/ShortcutMatching.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Lumapak::PackageEngine::Shortcuts {

class StartMenuShortcutsStore {
public:
    static constexpr Core::SettingsEngine::ListKey<std::string> PendingShortcuts{"PendingStartMenuShortcuts"};
    static constexpr std::string_view OwnShortcutName = "Lumapak.lnk";

    // The user's Programs folder and the roots (it, then the common Programs folder; each only
    // when known and existing, and once) as the known folders name them now.
    StartMenuShortcutsStore();
    StartMenuShortcutsStore(const StartMenuShortcutsStore&) = delete;
    StartMenuShortcutsStore& operator=(const StartMenuShortcutsStore&) = delete;

    static StartMenuShortcutsStore& Current();

    const std::vector<std::string>& GetShortcutRoots() const { return roots_; }
    const std::string& UserProgramsFolder() const { return userPrograms_; }

    // A rule, AskAboutNewStartMenuShortcuts, or some verdict Delete.
    bool ShouldTrackShortcuts(const Interfaces::IPackage& package);
    // Every "*.lnk", then every "*.url" file below each root (hidden entries and links skipped,
    // unreadable subfolders skipped), except the own shortcut. None, after logging, when a root
    // could not be listed: the snapshot is then unknown.
    std::optional<std::vector<std::string>> GetShortcutsOnDisk();
    // Moves, re-moves or deletes the package's new shortcuts; answers how many. An unknown
    // snapshot (none) does nothing and answers 0.
    int HandleNewShortcuts(const Interfaces::IPackage& package, const std::optional<std::vector<std::string>>& before);
    // Deletes the moved copies of the package's shortcuts and drops their records; answers how
    // many were deleted. A record whose copy cannot be deleted is kept.
    int CleanupForPackage(std::string_view packageKey);

    Core::SettingsEngine::SettingsDictionary<std::string> GetRules();
    // The folder of the first rule with a folder that is not blank whose key equals `packageKey`
    // ignoring case.
    std::optional<std::string> GetRule(std::string_view packageKey);
    bool HasRule(const Interfaces::IPackage& package);
    Core::SettingsEngine::SettingsDictionary<bool> GetVerdicts();
    Enums::ShortcutVerdict GetStatus(std::string_view path);
    void MarkPending(std::string_view packageKey, std::string_view path);
    // The pending shortcuts that parse, exist and are not the own shortcut; the others are removed
    // from the stored list.
    std::vector<std::pair<std::string, std::string>> GetPendingShortcuts();
    std::vector<std::string> FindPendingRecords(std::string_view packageKey, std::string_view path);
    // The full path of a rule's folder below the user's Programs folder, or none when it is blank,
    // rooted, has an empty, "." or ".." piece or a character invalid in paths, or passes through a link.
    std::optional<std::string> ResolveTargetDirectory(std::string_view folder);
    // The records whose value is not blank.
    Core::SettingsEngine::SettingsDictionary<std::string> GetRelocationRecords();
    // (created path, moved path) of the package's records, in the dictionary's order.
    std::vector<std::pair<std::string, std::string>> GetRelocationsForPackage(std::string_view packageKey);
    int ReplayRelocations(std::string_view packageKey);
    bool IsClaimedByAnotherPackage(std::string_view packageKey, std::string_view path);
    void AddRelocationRecord(std::string_view packageKey, std::string_view created, std::string_view moved);
    // Removes the records of (key, created) ignoring case, except the one equal to `keepExact`.
    void DropRelocationRecords(std::string_view packageKey, std::string_view created,
                               std::optional<std::string_view> keepExact = std::nullopt);
    // The final path, or none when nothing was moved (logged).
    std::optional<std::string> MoveShortcut(const std::string& source, const std::string& destination, bool overwrite);
    // `path`, or the first free "name (n).ext" beside it for n from 2 to 99 (logged); `path` when all are taken.
    std::string GetFreeDestination(const std::string& path);
    bool DeleteFromDisk(const std::string& path);
    // Answers the paths gone afterwards.
    std::vector<std::string> DeleteFromDisk(const std::vector<std::string>& paths);
    void PruneEmptyDirectories(const std::string& folder);
    bool IsOwnShortcut(std::string_view path) const;
    bool LeavesTheStartMenu(std::string_view root, std::string_view path) const;
    static bool IsReparsePoint(std::string_view folder);

    static std::string BuildRecordKey(std::string_view packageKey, std::string_view path);
    // (package key, path); none without a "|" or with it first or last.
    static std::optional<std::pair<std::string, std::string>> ParseRecordKey(std::string_view recordKey);

    // The rule keys, then the keys of records that parse, then those of pending shortcuts, each once.
    std::vector<std::string> GetKnownPackageIds();
    std::int32_t GetMatchDistance(std::string_view shortcut, const std::vector<MatchText>& identifiers) const;
    bool AnotherPackageMatchesBetter(std::string_view packageKey, std::string_view shortcut,
                                     const std::vector<MatchText>& identifiers);

private:
    bool IsUnderUserPrograms(std::string_view path) const;
    std::vector<std::string> ListShortcuts(bool& failed);

    std::string userPrograms_;
    std::vector<std::string> roots_;
    std::recursive_mutex lock_;
};

class ScopedStartMenuShortcutsStoreOverride : public Core::Runtime::ScopedOverride<StartMenuShortcutsStore> {
public:
    explicit ScopedStartMenuShortcutsStoreOverride(StartMenuShortcutsStore& store);
};

// The calls the package operations make, on the current store.
class StartMenuShortcutsDatabase {
public:
    static bool ShouldTrackShortcuts(const Interfaces::IPackage& package) {
        return StartMenuShortcutsStore::Current().ShouldTrackShortcuts(package);
    }
    static std::optional<std::vector<std::string>> GetShortcutsOnDisk() {
        return StartMenuShortcutsStore::Current().GetShortcutsOnDisk();
    }
    static int HandleNewShortcuts(const Interfaces::IPackage& package,
                                  const std::optional<std::vector<std::string>>& before) {
        return StartMenuShortcutsStore::Current().HandleNewShortcuts(package, before);
    }
    static int CleanupForPackage(std::string_view packageKey) {
        return StartMenuShortcutsStore::Current().CleanupForPackage(packageKey);
    }

    StartMenuShortcutsDatabase() = delete;
};

} // namespace Lumapak::PackageEngine::Shortcuts
