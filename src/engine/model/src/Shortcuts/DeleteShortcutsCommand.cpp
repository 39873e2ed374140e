#include "Lumapak/PackageEngine/Shortcuts/DeleteShortcutsCommand.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/PackageEngine/Shortcuts/ShortcutFileRemover.h"
#include "Lumapak/Platform/FileSystem.h"
#include "src/Shortcuts/ShortcutPaths.h"

#include <iostream>

namespace fs = std::filesystem;

namespace Lumapak::PackageEngine::Shortcuts {

namespace {

// Deletes one path handed to the elevated run; false (with a line on standard error, which the
// starting program collects) when it was refused or is still there.
bool DeleteOne(const std::string& path) {
    if (!ShortcutRemover::IsRemovableShortcutPath(path)) {
        std::cerr << "Refused: " << path << " is not a shortcut under a known desktop or Start Menu folder\n";
        return false;
    }
    const auto full = detail::FullPathText(path);
    // The deletion goes beneath the root whose name the path really starts with, so a folder that
    // differs only in case is never reached, whatever the file system's rule for names.
    for (const auto& root : ShortcutRemover::GetShortcutRoots()) {
        const auto fullRoot = detail::FullPathText(root);
        if (!fullRoot || !full->starts_with(detail::WithTrailingSeparator(*fullRoot))) {
            continue;
        }
        const std::error_code error =
            Platform::RemoveFileBeneath(Platform::PathFromUtf8(*fullRoot), Platform::PathFromUtf8(*full));
        if (!error || error == std::errc::no_such_file_or_directory) {
            return true;
        }
        std::cerr << "Could not delete " << path << ": " << error.message() << "\n";
        return false;
    }
    std::cerr << "Refused: " << path << " is not inside a shortcut folder as written\n";
    return false;
}

} // namespace

std::optional<int> HandleDeleteShortcutsCommand(std::span<const std::string> arguments) {
    if (arguments.empty() || arguments.front() != DeleteShortcutsSwitch) {
        return std::nullopt;
    }
    bool allGone = true;
    for (const auto& path : arguments.subspan(1)) {
        allGone = DeleteOne(path) && allGone;
    }
    return allGone ? 0 : DeleteShortcutsFailedExitCode;
}

} // namespace Lumapak::PackageEngine::Shortcuts
