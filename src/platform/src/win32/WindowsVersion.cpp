#include "Lumapak/Platform/WindowsVersion.h"

#include "src/win32/WindowsApi.h"

#include <atomic>

// Declared only in the driver kit's headers; ntdll exports it. Unlike GetVersionExW it answers the
// real version whatever the program's manifest says.
extern "C" __declspec(dllimport) LONG WINAPI RtlGetVersion(OSVERSIONINFOW* info);

namespace Lumapak::Platform {

namespace {
std::atomic<const WindowsVersion*> gOverride{nullptr};

WindowsVersion SystemVersion() {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (RtlGetVersion(&info) != 0) {
        return {};
    }
    return WindowsVersion{info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
}
} // namespace

WindowsVersion CurrentWindowsVersion() {
    if (const auto* faked = gOverride.load()) {
        return *faked;
    }
    static const WindowsVersion version = SystemVersion();
    return version;
}

ScopedWindowsVersionOverride::ScopedWindowsVersionOverride(WindowsVersion version)
    : previous_(gOverride.load()), version_(version) {
    gOverride.store(&version_);
}

ScopedWindowsVersionOverride::~ScopedWindowsVersionOverride() { gOverride.store(previous_); }

} // namespace Lumapak::Platform
