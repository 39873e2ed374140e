#pragma once
// The elevated run that ShortcutRemover starts: the program's own executable with
// "--delete-shortcuts" and the paths. Both programs call HandleDeleteShortcutsCommand first thing
// in main, before any other start-up, and exit with its code when it gives one. The paths come
// from outside the program, so each is checked again here: only a shortcut file (".lnk"/".url")
// inside one of the shortcut roots, reached without following any link, is deleted, and the
// deletion itself never follows a link (Platform::RemoveFileBeneath).

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::Shortcuts {

inline constexpr std::string_view DeleteShortcutsSwitch = "--delete-shortcuts";
// The run's code when some path was refused or could not be deleted (255 where exit codes have
// 8 bits).
inline constexpr int DeleteShortcutsFailedExitCode = -1;

// `arguments` are the program's arguments after its own name. None when the first is not the
// switch (the program starts as usual); otherwise the deletion is done and the answer is the exit
// code: 0 when every path is gone, DeleteShortcutsFailedExitCode when one was refused or remains.
std::optional<int> HandleDeleteShortcutsCommand(std::span<const std::string> arguments);

} // namespace Lumapak::PackageEngine::Shortcuts
