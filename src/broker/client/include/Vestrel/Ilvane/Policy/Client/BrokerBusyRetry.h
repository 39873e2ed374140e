#pragma once
// When the broker transport asks again: how long a busy broker (503 with Retry-After) is waited
// for, how long after a connection closed without an answer, and which requests may be sent again
// once the broker may have received them.

#include "Vestrel/Ilvane/Policy/Client/BrokerHttp.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerTransport.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Vestrel::Ilvane::Policy::Client {

class BrokerBusyRetry {
public:
    // How long to wait before asking a busy broker again: for a 503 whose Retry-After is whole
    // seconds or an RFC 1123 date, that many seconds or the time until then, within 0..longest
    // (any date the form can write, year 1 to 9999); none for any other response.
    static std::optional<BrokerTimeSpan> GetRetryDelay(const BrokerHttpResponse& response, BrokerTimeSpan longest,
                                                       std::chrono::system_clock::time_point utcNow);
    // 100 ms doubled per earlier attempt, at most `longest`.
    static BrokerTimeSpan GetDisconnectRetryDelay(std::int32_t attempt, BrokerTimeSpan longest);
    // Whether a request the broker may already have received can be sent again: GET and HEAD, and a
    // POST to the read-only operations (the path before any query, exactly).
    static bool IsSafeToResend(const BrokerTransportRequest& request);
    // The moment of an RFC 1123 date ("Sun, 06 Nov 1994 08:49:37 GMT"), written exactly so: names
    // and "GMT" as shown, its weekday matching; none otherwise.
    static std::optional<std::chrono::sys_seconds> ParseHttpDate(std::string_view text);
};

} // namespace Vestrel::Ilvane::Policy::Client
