#include "src/win32/FinalPath.h"

namespace Lumapak::Platform::detail {

std::optional<std::wstring> FinalPathOf(HANDLE file, DWORD flags) {
    std::wstring buffer(MAX_PATH, L'\0');
    // The answer names the size it needs when the buffer is short; a path may grow between calls.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD length = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), flags);
        if (length == 0) {
            return std::nullopt;
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(length + 1);
    }
    return std::nullopt;
}

} // namespace Lumapak::Platform::detail
