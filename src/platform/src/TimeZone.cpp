#include "Lumapak/Platform/TimeZone.h"

#include "src/EnvironmentAccess.h"
#include "src/TimeZoneOverride.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace Lumapak::Platform {

namespace {

// What the last tzset saw; guarded by the environment lock.
struct ZoneReading {
    std::optional<std::string> tz;
    std::chrono::steady_clock::time_point at;
    bool done = false;
};

// tzset without TZ looks at the system's zone file (a stat every call): a changed TZ is read at
// once, the system zone again after a second, so a log line does not pay for that each time.
void RefreshZoneIfDue() {
    static ZoneReading last;
    const char* value = std::getenv("TZ");
    const auto now = std::chrono::steady_clock::now();
    const bool sameTz = value != nullptr ? last.tz && *last.tz == value : !last.tz;
    if (last.done && sameTz && now - last.at < std::chrono::seconds(1)) {
        return;
    }
    ::tzset();
    last.tz = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    last.at = now;
    last.done = true;
}

} // namespace

std::chrono::seconds UtcOffsetAt(std::chrono::system_clock::time_point instant) {
    if (const auto overridden = Detail::OverriddenUtcOffset(instant)) {
        return *overridden;
    }
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(instant));
    // tzset reads the environment, so it must not run while another thread sets a variable.
    const auto environmentLock = Detail::LockEnvironment();
    RefreshZoneIfDue();
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr) {
        return std::chrono::seconds(0);
    }
    return std::chrono::seconds(local.tm_gmtoff);
}

} // namespace Lumapak::Platform
