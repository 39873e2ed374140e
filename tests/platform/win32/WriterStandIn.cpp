#include "WriterStandIn.h"

#include <cstdlib>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace VkzTest {

bool HoldAsWriter(const std::filesystem::path& file) {
    // Shared with readers only, as the writer's own handle is; left open on purpose.
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    return handle != INVALID_HANDLE_VALUE && WriteFile(handle, "partial", 7, &written, nullptr) && written == 7;
}

void EndAsKilled() {
    TerminateProcess(GetCurrentProcess(), 128 + 9);
    std::abort();
}

} // namespace VkzTest
