#pragma once
// One HTTP exchange as the broker client hands it to a transport, and the transport's interface.

#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerPipeServerIdentity.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <ratio>
#include <string>
#include <utility>
#include <vector>

namespace Vestrel::Ilvane::Policy::Client {

// Time spans in ticks of 100 ns; -1 ms stands for "no limit".
using BrokerTimeSpan = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
inline constexpr BrokerTimeSpan kInfiniteTimeSpan = std::chrono::milliseconds(-1);

// A header list in the order the caller gave it; a value may be absent (the name alone is sent).
using BrokerHeaders = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The request to send; immutable once made. Its parts are checked when it is encoded
// (BrokerHttp::ValidateRequest), before anything is written.
class BrokerTransportRequest {
public:
    BrokerTransportRequest(std::string method, std::string path, std::optional<std::string> body = std::nullopt,
                           BrokerHeaders headers = {})
        : method_(std::move(method)), path_(std::move(path)), body_(std::move(body)), headers_(std::move(headers)) {}

    // "GET" or "POST" in this system.
    const std::string& Method() const noexcept { return method_; }
    // The request target (an endpoint path, perhaps with a query); also the endpoint every failure names.
    const std::string& Path() const noexcept { return path_; }
    // Sent as UTF-8 when present.
    const std::optional<std::string>& Body() const noexcept { return body_; }
    const BrokerHeaders& Headers() const noexcept { return headers_; }

private:
    std::string method_;
    std::string path_;
    std::optional<std::string> body_;
    BrokerHeaders headers_;
};

// The broker's answer. Retry-After is consumed by the transport, so no headers travel on.
struct BrokerTransportResponse {
    std::int32_t StatusCode = 0;
    std::string Body;
    // The server that answered, as the system identified it on that connection. A transport that
    // cannot tell leaves it empty, and a caller that must know who answered refuses such a response.
    std::optional<BrokerPipeServerIdentity> ServerIdentity;
    bool operator==(const BrokerTransportResponse&) const = default;
};

class IBrokerTransport {
public:
    virtual ~IBrokerTransport() = default;
    // Sends the request and gives the broker's answer. Failures are BrokerClientException; a fired
    // token raises OperationCanceledError; a request with unsafe parts raises ArgumentError.
    virtual BrokerTransportResponse Send(const BrokerTransportRequest& request,
                                         const Lumapak::Core::Runtime::CancellationToken& token) = 0;
};

} // namespace Vestrel::Ilvane::Policy::Client
