#include "src/CultureOverride.h"

#include "Lumapak/Platform/Environment.h"

#include <atomic>
#include <utility>

namespace Lumapak::Platform {

namespace {
std::atomic<const ScopedCultureOverride*> gOverride{nullptr};
} // namespace

struct CultureOverrideAccess {
    static const std::string& Name(const ScopedCultureOverride& culture) { return culture.name_; }
};

ScopedCultureOverride::ScopedCultureOverride(std::string name) : previous_(gOverride.load()), name_(std::move(name)) {
    gOverride.store(this);
}

ScopedCultureOverride::~ScopedCultureOverride() { gOverride.store(previous_); }

std::optional<std::string> Detail::OverriddenCulture() {
    const ScopedCultureOverride* culture = gOverride.load();
    if (culture == nullptr) {
        return std::nullopt;
    }
    return CultureOverrideAccess::Name(*culture);
}

} // namespace Lumapak::Platform
