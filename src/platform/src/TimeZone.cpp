#include "Lumapak/Platform/TimeZone.h"

#include "src/EnvironmentAccess.h"

#include <ctime>

namespace Lumapak::Platform {

std::chrono::seconds UtcOffsetAt(std::chrono::system_clock::time_point instant) {
    const std::time_t t = std::chrono::system_clock::to_time_t(
        std::chrono::floor<std::chrono::seconds>(instant));
    // Reads TZ again, so a changed zone takes effect (cheap when it has not changed). tzset reads
    // the environment, so it must not run while another thread sets a variable.
    const auto environmentLock = Detail::LockEnvironment();
    ::tzset();
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr) {
        return std::chrono::seconds(0);
    }
    return std::chrono::seconds(local.tm_gmtoff);
}

} // namespace Lumapak::Platform
