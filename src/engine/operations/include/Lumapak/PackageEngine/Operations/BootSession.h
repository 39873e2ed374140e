#pragma once
// Tells the current boot apart from earlier ones: by the system's boot counter where it can be
// read, and by the time since boot. The identifier is read once, at the first GetId, and stays the
// same for the object's life; the process's own object lives as long as the process.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace Lumapak::PackageEngine::Operations {

class BootSession {
public:
    BootSession() = default;
    BootSession(const BootSession&) = delete;
    BootSession& operator=(const BootSession&) = delete;

    // "windows-boot-" and the boot counter in decimal when the counter is a 32-bit number above 0;
    // otherwise the empty text (with a warning: reboots are then told from the uptime alone).
    // Never raises.
    std::string GetId();
    // Time since boot in 100 ns ticks. Never raises.
    std::int64_t GetUptimeTicks() const;

    // The process's own.
    static BootSession& Process();

private:
    static std::string ReadId();

    std::once_flag once_;
    std::string id_;
};

} // namespace Lumapak::PackageEngine::Operations
