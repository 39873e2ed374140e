#include "SystemToken.h"

#include <fstream>
#include <unistd.h>

namespace Lumapak::Platform {

std::int64_t CurrentProcessId() { return static_cast<std::int64_t>(::getpid()); }

bool Detail::SystemIsAdministrator() { return ::geteuid() == 0; }

std::optional<std::string> Detail::SystemUserSid() { return UserSidOf(::geteuid()); }

std::uint32_t Detail::SystemSessionId() {
    // The audit login session id; "4294967295" (unset) is still one value shared by the whole login.
    std::ifstream file("/proc/self/sessionid");
    std::uint64_t id = 0;
    if (!(file >> id) || id > 0xFFFFFFFFu) {
        return 0;
    }
    return static_cast<std::uint32_t>(id);
}

TokenQueryResult Detail::SystemElevationType() {
    return TokenQueryResult{true, ::geteuid() == 0 ? TokenElevationTypeFull : TokenElevationTypeDefault, 0};
}

} // namespace Lumapak::Platform
