#pragma once
// The version of Windows the program runs on, for the programs' check of the oldest supported
// release. The Linux stand-in supports everything the programs ask of the system, so it answers
// the first Windows 11 build; tests fake an older system with ScopedWindowsVersionOverride.

#include <compare>
#include <cstdint>

namespace Lumapak::Platform {

struct WindowsVersion {
    std::uint32_t Major = 0;
    std::uint32_t Minor = 0;
    std::uint32_t Build = 0;

    // Ordered by major, then minor, then build number.
    auto operator<=>(const WindowsVersion&) const = default;
};

// The first Windows 11 build, 10.0.22000.
inline constexpr WindowsVersion FirstWindows11{10, 0, 22000};

// The innermost override's version, else the system's (FirstWindows11 on Linux).
WindowsVersion CurrentWindowsVersion();

// Makes CurrentWindowsVersion answer `version` for the object's lifetime (tests). Overrides nest;
// each must end on the thread that made it, innermost first, while no other thread asks.
class ScopedWindowsVersionOverride {
public:
    explicit ScopedWindowsVersionOverride(WindowsVersion version);
    ~ScopedWindowsVersionOverride();
    ScopedWindowsVersionOverride(const ScopedWindowsVersionOverride&) = delete;
    ScopedWindowsVersionOverride& operator=(const ScopedWindowsVersionOverride&) = delete;

private:
    const WindowsVersion* previous_;
    WindowsVersion version_;
};

} // namespace Lumapak::Platform
