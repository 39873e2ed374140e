#include "Lumapak/Platform/BootSession.h"

// The boot session source in use and the parse of /proc/stat's boot time, on both systems.

#include <algorithm>
#include <charconv>
#include <mutex>
#include <string>

namespace Lumapak::Platform {

namespace {

std::mutex gSourceLock;

std::shared_ptr<const IBootSessionSource>& SourceSlot() {
    static std::shared_ptr<const IBootSessionSource> source = std::make_shared<SystemBootSessionSource>();
    return source;
}

} // namespace

std::optional<std::int64_t> ParseBootTimeLine(std::string_view procStat) {
    constexpr std::string_view key = "btime ";
    std::size_t at = 0;
    while (at < procStat.size()) {
        const std::size_t end = std::min(procStat.find('\n', at), procStat.size());
        const std::string_view line = procStat.substr(at, end - at);
        if (line.substr(0, key.size()) == key) {
            const std::string_view digits = line.substr(key.size());
            std::int64_t value = 0;
            const auto [last, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (error != std::errc() || last == digits.data() || last != digits.data() + digits.size()) {
                return std::nullopt;
            }
            return value;
        }
        at = end + 1;
    }
    return std::nullopt;
}

std::shared_ptr<const IBootSessionSource> CurrentBootSessionSource() {
    std::lock_guard lock(gSourceLock);
    return SourceSlot();
}

std::shared_ptr<const IBootSessionSource> SetBootSessionSource(std::shared_ptr<const IBootSessionSource> source) {
    std::lock_guard lock(gSourceLock);
    auto previous = SourceSlot();
    SourceSlot() = source ? std::move(source) : std::make_shared<SystemBootSessionSource>();
    return previous;
}

} // namespace Lumapak::Platform
