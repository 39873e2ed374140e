#pragma once
// The final path of an open file or folder, as the system names it after every link.

#include "src/win32/WindowsApi.h"

#include <optional>
#include <string>

namespace Lumapak::Platform::detail {

// The path with `flags` of GetFinalPathNameByHandleW (FILE_NAME_NORMALIZED | VOLUME_NAME_DOS gives
// the "\\?\" form); none when the system cannot name it.
std::optional<std::wstring> FinalPathOf(HANDLE file, DWORD flags);

} // namespace Lumapak::Platform::detail
