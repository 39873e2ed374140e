#include "Lumapak/Platform/BootSession.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>
#include <time.h>

namespace Lumapak::Platform {

std::optional<std::int64_t> SystemBootSessionSource::BootCounter() const {
    // /proc files report a size of 0, so they are read as a stream rather than by size.
    std::ifstream file("/proc/stat");
    if (!file) {
        throw std::system_error(errno ? errno : ENOENT, std::generic_category(), "Could not open /proc/stat");
    }
    std::ostringstream text;
    text << file.rdbuf();
    return ParseBootTimeLine(text.str());
}

std::int64_t SystemBootSessionSource::UptimeTicks() const {
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) {
        return 0;
    }
    return static_cast<std::int64_t>(now.tv_sec) * 10'000'000 + now.tv_nsec / 100;
}

} // namespace Lumapak::Platform
