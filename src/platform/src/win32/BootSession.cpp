#include "Lumapak/Platform/BootSession.h"

#include "src/win32/WideText.h"
#include "src/win32/WindowsApi.h"

#include <string>
#include <system_error>

namespace Lumapak::Platform {

std::optional<std::int64_t> SystemBootSessionSource::BootCounter() const {
    // The memory manager's prefetch parameters count the boots.
    DWORD value = 0;
    DWORD size = sizeof value;
    const LSTATUS status =
        RegGetValueW(HKEY_LOCAL_MACHINE,
                     L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management\\PrefetchParameters",
                     L"BootId", RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr, &value, &size);
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_UNSUPPORTED_TYPE) {
        return std::nullopt; // no counter, or one that is no number
    }
    if (status != ERROR_SUCCESS) {
        throw std::system_error(detail::Win32Error(static_cast<unsigned long>(status)),
                                "Could not read the Windows boot counter");
    }
    return static_cast<std::int64_t>(value);
}

std::int64_t SystemBootSessionSource::UptimeTicks() const {
    // Milliseconds since boot, counting the time the machine slept.
    return static_cast<std::int64_t>(GetTickCount64()) * 10'000;
}

} // namespace Lumapak::Platform
