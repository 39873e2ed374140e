#include "Lumapak/Platform/TimeZone.h"

#include "src/EnvironmentAccess.h"

namespace Lumapak::Platform {

std::tm LocalCalendarTime(std::chrono::system_clock::time_point instant) {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(instant));
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &t) != 0) {
        return std::tm{};
    }
#else
    // The conversion reads TZ, so it must not run while another thread sets a variable.
    const auto environmentLock = Detail::LockEnvironment();
    if (::localtime_r(&t, &local) == nullptr) {
        return std::tm{};
    }
#endif
    return local;
}

} // namespace Lumapak::Platform
