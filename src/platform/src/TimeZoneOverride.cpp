#include "src/TimeZoneOverride.h"

#include "Lumapak/Platform/TimeZone.h"

#include <atomic>
#include <utility>

namespace Lumapak::Platform {

namespace {
std::atomic<const ScopedTimeZoneOverride*> gOverride{nullptr};
} // namespace

struct TimeZoneOverrideAccess {
    static const UtcOffsetRule& Rule(const ScopedTimeZoneOverride& zone) { return zone.rule_; }
};

ScopedTimeZoneOverride::ScopedTimeZoneOverride(UtcOffsetRule rule)
    : previous_(gOverride.load()), rule_(std::move(rule)) {
    gOverride.store(this);
}

ScopedTimeZoneOverride::~ScopedTimeZoneOverride() { gOverride.store(previous_); }

std::optional<std::chrono::seconds> Detail::OverriddenUtcOffset(std::chrono::system_clock::time_point instant) {
    const ScopedTimeZoneOverride* zone = gOverride.load();
    if (zone == nullptr) {
        return std::nullopt;
    }
    return TimeZoneOverrideAccess::Rule(*zone)(instant);
}

} // namespace Lumapak::Platform
