/*
 * Names the current Windows boot by the platform's boot counter and passes on the uptime. GetId
 * reads the counter once per object and keeps the result, even the empty id that stands for a
 * missing, out-of-range or unreadable counter, while the uptime is asked anew on each call.
 */
#include "Lumapak/PackageEngine/Operations/BootSession.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Platform/BootSession.h"

#include <exception>
#include <limits>

namespace Lumapak::PackageEngine::Operations {

using Core::Logging::Logger;

std::string BootSession::GetId() {
    std::call_once(once_, [this] { id_ = ReadId(); });
    return id_;
}

std::string BootSession::ReadId() {
    try {
        const std::optional<std::int64_t> counter = Platform::CurrentBootSessionSource()->BootCounter();
        // Accepts 1 to 4294967295; a counter of 7 gives "windows-boot-7".
        if (counter && *counter > 0 && *counter <= std::numeric_limits<std::uint32_t>::max()) {
            return "windows-boot-" + std::to_string(*counter);
        }
        Logger::Warn("The Windows boot counter is unavailable; reboots are detected from uptime alone", "ReadId");
    } catch (const std::exception& error) {
        Logger::Warn("Could not read the Windows boot counter", "ReadId");
        Logger::Warn(error, "ReadId");
    }
    return {};
}

std::int64_t BootSession::GetUptimeTicks() const { return Platform::CurrentBootSessionSource()->UptimeTicks(); }

BootSession& BootSession::Process() {
    static BootSession session;
    return session;
}

} // namespace Lumapak::PackageEngine::Operations
