#include "Lumapak/Platform/BootSession.h"

#include "src/win32/WideText.h"
#include "src/win32/WindowsApi.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <string>
#include <system_error>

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

std::optional<std::int64_t> SystemBootSessionSource::BootCounter() const {
    // The memory manager's prefetch parameters count the boots.
    DWORD value = 0;
    DWORD size = sizeof value;
    const LSTATUS status =
        RegGetValueW(HKEY_LOCAL_MACHINE,
                     L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management\\PrefetchParameters",
                     L"BootId", RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr, &value, &size);
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_UNSUPPORTED_TYPE) {
        return std::nullopt; // no counter, or one that is no number
    }
    if (status != ERROR_SUCCESS) {
        throw std::system_error(detail::Win32Error(static_cast<unsigned long>(status)),
                                "Could not read the Windows boot counter");
    }
    return static_cast<std::int64_t>(value);
}

std::int64_t SystemBootSessionSource::UptimeTicks() const {
    // Milliseconds since boot, counting the time the machine slept.
    return static_cast<std::int64_t>(GetTickCount64()) * 10'000;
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
