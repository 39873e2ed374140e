#pragma once
// What the operating system tells about the current boot: a number that differs from one boot to
// the next (Windows' boot counter; on Linux /proc/stat's "btime", the boot's start in seconds since
// the epoch) and the time since boot (CLOCK_BOOTTIME, which keeps counting through suspend).
// Fakeable, as tests cannot restart the machine.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace Lumapak::Platform {

class IBootSessionSource {
public:
    virtual ~IBootSessionSource() = default;
    // The boot's number; none when the system gives none that reads as a number. Raises
    // std::system_error when the system's record cannot be read at all.
    virtual std::optional<std::int64_t> BootCounter() const = 0;
    // Time since boot in 100 ns ticks; 0 when the system cannot tell.
    virtual std::int64_t UptimeTicks() const = 0;
};

class SystemBootSessionSource final : public IBootSessionSource {
public:
    std::optional<std::int64_t> BootCounter() const override;
    std::int64_t UptimeTicks() const override;
};

// The source the process uses (SystemBootSessionSource unless replaced).
std::shared_ptr<const IBootSessionSource> CurrentBootSessionSource();
// Replaces the process's source (tests simulating a restart); returns the previous one. nullptr
// restores the default.
std::shared_ptr<const IBootSessionSource> SetBootSessionSource(std::shared_ptr<const IBootSessionSource> source);

// The boot line of a /proc/stat text: the digits after "btime " at the start of a line; none when
// the line is missing or its value is not a number.
std::optional<std::int64_t> ParseBootTimeLine(std::string_view procStat);

} // namespace Lumapak::Platform
