#pragma once
// Finding a program on the search path the way the Windows command interpreter does: the stored
// machine PATH, then the stored user PATH, then the running process's PATH, and in each folder the
// name itself when it has an extension, else the name with each executable extension (PATHEXT).
// File names are compared ignoring case, as the Windows file system compares them.

#include "Lumapak/Core/Runtime/Task.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Lumapak::Core::Processes {

// Every full path of the command on the search path, in order of search folders, then
// extensions; each path once (compared ignoring case). Empty when nothing is found.
std::vector<std::string> WhichMultiple(std::string_view command);

// (found, the first match of WhichMultiple or "").
std::pair<bool, std::string> Which(std::string_view command);

// Which, run on the thread pool so that a caller facing the user does not wait for the disk.
Runtime::Task<std::pair<bool, std::string>> WhichAsync(std::string command);

// The executable extensions: PATHEXT (or ".COM;.EXE;.BAT;.CMD" when it is not set), each part
// trimmed, a "." put in front where missing, blanks and later duplicates (ignoring case) dropped.
std::vector<std::string> ExecutableExtensions();

// The ";"-separated search path: stored machine PATH, stored user PATH, process PATH, with stored
// expandable values expanded, ";;" collapsed once and ";" trimmed from both ends.
std::string BuildSearchPath();

} // namespace Lumapak::Core::Processes

namespace Lumapak::Core::CoreTools {
using Processes::Which;
using Processes::WhichAsync;
using Processes::WhichMultiple;
} // namespace Lumapak::Core::CoreTools
