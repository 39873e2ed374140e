/*
 * Turns a signed count of 100-nanosecond ticks into [-][d.]hh:mm:ss[.fffffff], leaving out days
 * and fraction when they are zero.
 */
#include "Vestrel/Ilvane/Policy/Client/BrokerTimeSpanText.h"

#include <cstdint>
#include <cstdio>

namespace Vestrel::Ilvane::Policy::Client {

std::string ConstantTimeSpan(BrokerTimeSpan span) {
    const bool negative = span < BrokerTimeSpan::zero();
    // The lowest value has no positive counterpart, so one is added before negating and again
    // after, now unsigned: -5 becomes -4, then 4, then 5.
    std::uint64_t ticks =
        negative ? static_cast<std::uint64_t>(-(span.count() + 1)) + 1 : static_cast<std::uint64_t>(span.count());
    constexpr std::uint64_t kPerSecond = 10'000'000;
    const std::uint64_t fraction = ticks % kPerSecond;
    std::uint64_t seconds = ticks / kPerSecond;
    const std::uint64_t days = seconds / 86400;
    seconds %= 86400;
    char text[64];
    int length = std::snprintf(text, sizeof text, "%s", negative ? "-" : "");
    if (days > 0) {
        length += std::snprintf(text + length, sizeof text - length, "%llu.", static_cast<unsigned long long>(days));
    }
    // For 90061 seconds, one day is split off above and 3661 seconds remain, giving "1.01:01:01".
    length += std::snprintf(
        text + length, sizeof text - length, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
        static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
    if (fraction > 0) {
        std::snprintf(text + length, sizeof text - length, ".%07llu", static_cast<unsigned long long>(fraction));
    }
    return text;
}

} // namespace Vestrel::Ilvane::Policy::Client
