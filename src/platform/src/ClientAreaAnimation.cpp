#include "Lumapak/Platform/ClientAreaAnimation.h"

#include <atomic>

namespace Lumapak::Platform {

namespace {
// -1: no override, the real answer (always on under Linux); 0 or 1: the override's answer.
std::atomic<int> gOverride{-1};
} // namespace

bool ClientAreaAnimationsEnabled() { return gOverride.load() != 0; }

ScopedClientAreaAnimationOverride::ScopedClientAreaAnimationOverride(bool enabled)
    : previous_(gOverride.exchange(enabled ? 1 : 0)) {}

ScopedClientAreaAnimationOverride::~ScopedClientAreaAnimationOverride() { gOverride.store(previous_); }

} // namespace Lumapak::Platform
