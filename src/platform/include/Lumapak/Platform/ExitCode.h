#pragma once
// How a child's exit code reaches its parent. Windows passes the full 32-bit code; Linux passes
// only its low 8 bits, so a tool that exits with 999 is seen here as 231.

#include <filesystem>
#include <optional>
#include <string_view>

namespace Lumapak::Platform {

// The code a parent is told when a child exits with `exitCode`.
int ReportedExitCode(int exitCode);

// Test-only seam for stand-ins of Windows tools, whose 32-bit codes (HRESULTs) Linux cannot pass:
// such a child writes its code as decimal text (signed or unsigned 32-bit) to a file named by its
// process id in the folder that the environment variable below names. While a folder is set with
// SetWideExitCodeFolder, the process layer reports that code for a child that exited normally and
// left such a file, and removes the file.
inline constexpr std::string_view WideExitCodeFolderVariable = "VKZ_WIDE_EXIT_CODE_FOLDER";
// nullopt stops reading side files.
void SetWideExitCodeFolder(std::optional<std::filesystem::path> folder);
// The code that child `pid` left in the folder, taking the file; none when no folder is set or
// the child left no file that reads as a 32-bit number.
std::optional<int> TakeWideExitCode(int pid);

} // namespace Lumapak::Platform
