#include "Lumapak/Platform/ClientAreaAnimation.h"

#include "src/win32/WindowsApi.h"

#include <atomic>

namespace Lumapak::Platform {

namespace {
// -1: no override, the system's answer; 0 or 1: the override's answer.
std::atomic<int> gOverride{-1};
} // namespace

bool ClientAreaAnimationsEnabled() {
    if (const int forced = gOverride.load(); forced >= 0) {
        return forced != 0;
    }
    // A failed query keeps animations on, as the setting's own default is.
    BOOL enabled = TRUE;
    if (!SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &enabled, 0)) {
        return true;
    }
    return enabled != FALSE;
}

ScopedClientAreaAnimationOverride::ScopedClientAreaAnimationOverride(bool enabled)
    : previous_(gOverride.exchange(enabled ? 1 : 0)) {}

ScopedClientAreaAnimationOverride::~ScopedClientAreaAnimationOverride() { gOverride.store(previous_); }

} // namespace Lumapak::Platform
