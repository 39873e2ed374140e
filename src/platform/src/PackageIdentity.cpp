#include "Lumapak/Platform/PackageIdentity.h"

#include <atomic>

namespace Lumapak::Platform {

namespace {
// -1: no override, the real answer (none on Linux); 0 or 1: the override's answer.
std::atomic<int> gOverride{-1};
} // namespace

bool HasCurrentPackageIdentity() { return gOverride.load() == 1; }

ScopedPackageIdentityOverride::ScopedPackageIdentityOverride(bool hasIdentity)
    : previous_(gOverride.exchange(hasIdentity ? 1 : 0)) {}

ScopedPackageIdentityOverride::~ScopedPackageIdentityOverride() { gOverride.store(previous_); }

} // namespace Lumapak::Platform
