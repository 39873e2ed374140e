/*
 * Decides when and whether a broker request is sent again, keeping no state between calls.
 * GetRetryDelay turns the Retry-After of a 503 into a wait, using ParseHttpDate when the value is
 * not a number, and GetDisconnectRetryDelay computes a growing wait for a dropped connection. Both
 * waits are capped at the limit the caller passes. IsSafeToResend looks only at method and path,
 * so counting attempts stays with the caller.
 */
#include "Vestrel/Ilvane/Policy/Client/BrokerBusyRetry.h"

#include "Lumapak/Core/Text/Strings.h"

#include <algorithm>
#include <array>

namespace Vestrel::Ilvane::Policy::Client {

namespace Text = Lumapak::Core::Text;

std::optional<std::chrono::sys_seconds> BrokerBusyRetry::ParseHttpDate(std::string_view text) {
    using namespace std::chrono;
    static constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // "ddd, dd MMM yyyy HH:mm:ss GMT": "0" a digit, "_" a letter of a name looked up below; every
    // other character, the zone's included, is itself.
    static constexpr std::string_view kShape = "___, 00 ___ 0000 00:00:00 GMT";
    if (text.size() != kShape.size()) {
        return std::nullopt;
    }
    // Checking each position first lets the number helper below subtract '0' without testing for
    // digits.
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const char shape = kShape[i];
        if (shape == '0' ? !Text::IsAsciiDigit(text[i]) : (shape != '_' && text[i] != shape)) {
            return std::nullopt;
        }
    }
    const auto number = [&](std::size_t at, std::size_t count) {
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            value = value * 10 + (text[at + i] - '0');
        }
        return value;
    };
    const auto dayName = std::find(kDays.begin(), kDays.end(), text.substr(0, 3));
    const auto monthName = std::find(kMonths.begin(), kMonths.end(), text.substr(8, 3));
    if (dayName == kDays.end() || monthName == kMonths.end()) {
        return std::nullopt;
    }
    const year_month_day date{year(number(12, 4)), month(static_cast<unsigned>(monthName - kMonths.begin() + 1)),
                              day(static_cast<unsigned>(number(5, 2)))};
    const int hours = number(17, 2);
    const int minutes = number(20, 2);
    const int secs = number(23, 2);
    if (!date.ok() || number(12, 4) < 1 || hours > 23 || minutes > 59 || secs > 59) {
        return std::nullopt;
    }
    // The weekday must match the date: "Sun, 06 Nov 1994 08:49:37 GMT" is taken, the same text
    // with "Mon" is refused. The conversion needs the ok() check above it.
    const sys_days days(date);
    if (weekday(days).c_encoding() != static_cast<unsigned>(dayName - kDays.begin())) {
        return std::nullopt;
    }
    return sys_seconds(days) + std::chrono::hours(hours) + std::chrono::minutes(minutes) + std::chrono::seconds(secs);
}

std::optional<BrokerTimeSpan> BrokerBusyRetry::GetRetryDelay(const BrokerHttpResponse& response, BrokerTimeSpan longest,
                                                             std::chrono::system_clock::time_point utcNow) {
    if (response.StatusCode != 503 || !response.RetryAfter || Text::Trim(*response.RetryAfter).empty()) {
        return std::nullopt;
    }
    const std::string& value = *response.RetryAfter;
    BrokerTimeSpan delay{};
    const bool digits = std::all_of(value.begin(), value.end(), Text::IsAsciiDigit);
    const auto seconds = digits ? Text::ParseInt64(value) : std::nullopt;
    if (seconds) {
        const auto wholeSeconds = std::chrono::duration_cast<std::chrono::seconds>(longest).count();
        // Compared as whole seconds before converting, since a huge count would overflow the finer
        // ticks. With a limit of 5 s, "3" gives 3 s and "86400" gives 5 s.
        delay = *seconds <= wholeSeconds ? BrokerTimeSpan(std::chrono::seconds(*seconds)) : longest;
    } else if (const auto date = ParseHttpDate(value)) {
        // In 100 ns ticks, which hold every year up to 9999; the system clock's nanoseconds end in 2262.
        delay =
            std::chrono::time_point_cast<BrokerTimeSpan>(*date) - std::chrono::time_point_cast<BrokerTimeSpan>(utcNow);
    } else {
        return std::nullopt;
    }
    // A date already past gives a negative difference, which becomes zero: retry at once.
    return std::clamp(delay, BrokerTimeSpan::zero(), longest);
}

BrokerTimeSpan BrokerBusyRetry::GetDisconnectRetryDelay(std::int32_t attempt, BrokerTimeSpan longest) {
    BrokerTimeSpan delay = std::chrono::milliseconds(100);
    // Attempt 0 waits 100 ms, attempt 3 waits 800 ms; with a limit of 5 s, attempt 6 reaches 6400
    // ms and is cut to 5 s. Stopping at the limit also keeps a large attempt number from
    // overflowing.
    for (std::int32_t i = 0; i < attempt && delay < longest; ++i) {
        delay *= 2;
    }
    return std::min(delay, longest);
}

bool BrokerBusyRetry::IsSafeToResend(const BrokerTransportRequest& request) {
    const std::string& method = request.Method();
    if (Text::EqualsIgnoreCase(method, "GET") || Text::EqualsIgnoreCase(method, "HEAD")) {
        return true;
    }
    if (!Text::EqualsIgnoreCase(method, "POST")) {
        return false;
    }
    // The query is cut off before the comparison, and the path must match in exact case, unlike
    // the method. Any other POST, execute included, is not repeated.
    const std::string_view path = std::string_view(request.Path()).substr(0, request.Path().find('?'));
    return path == "/v1/package-operations/evaluate" || path == "/v1/package-operations/get-status" ||
           path == "/v1/policy/validate";
}

} // namespace Vestrel::Ilvane::Policy::Client
