#pragma once
// The desktop shortcuts that installs and updates create, dealt with by the user's standing
// decisions: a shortcut marked for deletion (DeletableDesktopShortcuts true) is deleted wherever
// it is found, a kept one (false) is left, and a shortcut never seen before is deleted at once
// when RemoveAllDesktopShortcuts is on, else put once on "PendingDesktopShortcuts" for the user to
// decide. Paths are compared exactly. State lives only in the settings store.
//
// Callers take the snapshot (GetShortcutsOnDisk) when the operation's run begins, before anything
// of it runs (not when it is built), and hand it to HandleNewShortcuts after the operation succeeded.

#include "Lumapak/Core/SettingsEngine/SettingsKey.h"
#include "Lumapak/PackageEngine/Enums.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Shortcuts {

class DesktopShortcutsDatabase {
public:
    // New shortcuts waiting for the user's decision, in the order found, each once.
    static constexpr Core::SettingsEngine::ListKey<std::string> PendingShortcuts{"PendingDesktopShortcuts"};

    // The "*.lnk" files directly in the user's desktop, then directly in the common desktop
    // (hidden ones included; a folder with an empty path is skipped). None, after logging, when a
    // folder could not be listed: the snapshot is then unknown.
    static std::optional<std::vector<std::string>> GetShortcutsOnDisk();
    static Enums::ShortcutVerdict GetStatus(std::string_view path);
    // Deals with the shortcuts on disk that were not in `before`, and deletes every shortcut
    // marked for deletion. An unknown snapshot (none) does nothing, so a failed listing never makes
    // every shortcut look new.
    static void HandleNewShortcuts(const std::optional<std::vector<std::string>>& before);
    // Logs and deletes the paths through ShortcutFileRemover; answers the paths gone afterwards.
    static std::vector<std::string> DeleteFromDisk(const std::vector<std::string>& paths);

    DesktopShortcutsDatabase() = delete;
};

} // namespace Lumapak::PackageEngine::Shortcuts
