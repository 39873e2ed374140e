#pragma once
// Whether the PowerShell operation launcher script can be run with "-File": probed once per pair
// of paths and remembered for the life of the process (a failed probe too). Managers that run
// PowerShell operations use the launcher when it works and pass "-Command" otherwise.

#include <chrono>
#include <filesystem>

namespace Lumapak::Core::Processes {

// How long the probe waits for PowerShell to exit, and then, from the exit on, for the rest of its
// output.
inline constexpr std::chrono::seconds PowerShellLauncherProbeTimeLimit{20};

// False at once when no launcher file exists (nothing is remembered then). A bare
// "powershell.exe" is the Windows PowerShell of the system folder, never one found elsewhere.
bool PowerShellLauncherWorks(const std::filesystem::path& powerShellPath, const std::filesystem::path& launcherPath);

} // namespace Lumapak::Core::Processes

namespace Lumapak::Core::CoreTools {
using Processes::PowerShellLauncherWorks;
} // namespace Lumapak::Core::CoreTools
