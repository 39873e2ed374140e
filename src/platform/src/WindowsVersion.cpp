#include "Lumapak/Platform/WindowsVersion.h"

#include <atomic>

namespace Lumapak::Platform {

namespace {
std::atomic<const WindowsVersion*> gOverride{nullptr};
} // namespace

WindowsVersion CurrentWindowsVersion() {
    const auto* faked = gOverride.load();
    return faked != nullptr ? *faked : FirstWindows11;
}

ScopedWindowsVersionOverride::ScopedWindowsVersionOverride(WindowsVersion version)
    : previous_(gOverride.load()), version_(version) {
    gOverride.store(&version_);
}

ScopedWindowsVersionOverride::~ScopedWindowsVersionOverride() { gOverride.store(previous_); }

} // namespace Lumapak::Platform
