#include "Lumapak/PackageEngine/Shortcuts/DesktopShortcutsDatabase.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Shortcuts/ShortcutFileRemover.h"
#include "Lumapak/Platform/KnownFolders.h"

#include <algorithm>
#include <set>

namespace fs = std::filesystem;

namespace Lumapak::PackageEngine::Shortcuts {

namespace {

using Core::Logging::Logger;
using Core::SettingsEngine::Settings;
using Enums::ShortcutVerdict;

// The "*.lnk" files directly in `folder`; raises std::filesystem::filesystem_error when it
// cannot be listed. A missing folder holds none.
void ListShortcuts(const fs::path& folder, std::vector<std::string>& found) {
    if (folder.empty() || !fs::exists(folder)) {
        return;
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = Platform::PathToUtf8(entry.path().filename());
        // Windows matches "*.lnk" ignoring case; the entry is a file or a link to one.
        if (Core::Text::EndsWithIgnoreCase(name, ".lnk") && !entry.is_directory()) {
            names.push_back(Platform::PathToUtf8(entry.path()));
        }
    }
    std::sort(names.begin(), names.end());
    found.insert(found.end(), names.begin(), names.end());
}

} // namespace

std::optional<std::vector<std::string>> DesktopShortcutsDatabase::GetShortcutsOnDisk() {
    std::vector<std::string> found;
    try {
        ListShortcuts(Platform::GetKnownFolder(Platform::KnownFolder::Desktop), found);
        ListShortcuts(Platform::GetKnownFolder(Platform::KnownFolder::CommonDesktop), found);
    } catch (const std::exception& error) {
        Logger::Error("Failed to load desktop shortcuts on disk", "GetShortcutsOnDisk");
        Logger::Error(error, "GetShortcutsOnDisk");
        return std::nullopt;
    }
    return found;
}

ShortcutVerdict DesktopShortcutsDatabase::GetStatus(std::string_view path) {
    const auto verdicts = Settings::getDictionary(Settings::K::DeletableDesktopShortcuts);
    if (!verdicts) {
        return ShortcutVerdict::Undecided;
    }
    for (const auto& [key, remove] : *verdicts) {
        if (key == path) {
            return remove ? ShortcutVerdict::Delete : ShortcutVerdict::Keep;
        }
    }
    return ShortcutVerdict::Undecided;
}

void DesktopShortcutsDatabase::HandleNewShortcuts(const std::optional<std::vector<std::string>>& before) {
    if (!before) {
        return;
    }
    const bool removeAll = Settings::Get(Settings::K::RemoveAllDesktopShortcuts);
    const std::set<std::string> existed(before->begin(), before->end());
    const auto now = GetShortcutsOnDisk();
    if (!now) {
        return;
    }
    std::vector<std::string> deletion;
    for (const auto& path : *now) {
        switch (GetStatus(path)) {
        case ShortcutVerdict::Delete: deletion.push_back(path); continue;
        case ShortcutVerdict::Keep: continue;
        case ShortcutVerdict::Undecided: break;
        }
        if (existed.contains(path)) {
            continue;
        }
        if (removeAll) {
            Logger::Warn("New shortcut " + path + " will be set for deletion (this shortcut was never seen before)",
                         "HandleNewShortcuts");
            Settings::SetDictionaryItem(Settings::K::DeletableDesktopShortcuts, path, true);
            deletion.push_back(path);
            continue;
        }
        Settings::UpdateList(PendingShortcuts, [&path](std::vector<std::string>& pending) {
            if (std::find(pending.begin(), pending.end(), path) != pending.end()) {
                return;
            }
            Logger::Info("Marking the shortcut " + path + " to be asked to be deleted", "HandleNewShortcuts");
            pending.push_back(path);
        });
    }
    if (!deletion.empty()) {
        DeleteFromDisk(deletion);
    }
}

std::vector<std::string> DesktopShortcutsDatabase::DeleteFromDisk(const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        Logger::Info("Deleting shortcut " + path, "DeleteFromDisk");
    }
    return ShortcutFileRemover::Delete(paths);
}

} // namespace Lumapak::PackageEngine::Shortcuts
