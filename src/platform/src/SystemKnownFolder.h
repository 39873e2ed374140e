#pragma once
// The known folders as each system's half finds them; KnownFolders.h's calls answer an override
// first and these otherwise.

#include "Lumapak/Platform/KnownFolders.h"

#include <filesystem>
#include <optional>

namespace Lumapak::Platform::Detail {

// The folder as the system names it; empty when it has none.
std::filesystem::path SystemKnownFolder(KnownFolder folder);
// The runtime folder the system itself provides for the user (XDG_RUNTIME_DIR on Linux), when it
// is a private folder of the user's; none otherwise, and the user's own is made instead.
std::optional<std::filesystem::path> SystemRuntimeFolder();

} // namespace Lumapak::Platform::Detail
