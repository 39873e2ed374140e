#pragma once
// A three-part release version of the self-update service ("1.4.12"), compared part by part.

#include <compare>
#include <cstdint>

namespace VKZ::UpdateManager::Trust {

struct ServiceVersion {
    std::int32_t Major = 0;
    std::int32_t Minor = 0;
    std::int32_t Build = 0;
    auto operator<=>(const ServiceVersion&) const = default;
};

} // namespace VKZ::UpdateManager::Trust
