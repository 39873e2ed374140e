#pragma once
// How each system's half opens a file as its desktop shell does (ShellOpen.h), without the
// opener a test put in effect.

#include "Lumapak/Platform/Process.h"

#include <filesystem>
#include <memory>

namespace Lumapak::Platform::Detail {

// The started process; null when the system started none. A refusal raises std::system_error.
std::shared_ptr<Process> SystemShellOpen(const std::filesystem::path& file);

} // namespace Lumapak::Platform::Detail
