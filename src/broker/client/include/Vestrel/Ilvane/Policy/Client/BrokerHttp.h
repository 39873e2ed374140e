#pragma once
// HTTP/1.1 as the package broker speaks it over its pipe: one request per connection, written in
// one piece, and one response read back under hard limits. The reader is stricter than a general
// HTTP library on purpose: exactly one plain Content-Length, no Transfer-Encoding, no folded or
// malformed header lines, nothing after the declared body.

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerClientException.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerStream.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerTransport.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vestrel::Ilvane::Policy::Client {

struct BrokerHttpResponse {
    // Always 100..599.
    std::int32_t StatusCode = 0;
    // The body as UTF-8 text (invalid bytes become U+FFFD, a leading byte-order mark stays).
    std::string Body;
    // The last Retry-After line's value, trimmed of spaces and tabs.
    std::optional<std::string> RetryAfter;
    bool operator==(const BrokerHttpResponse&) const = default;
    // "BrokerHttpResponse { StatusCode = 200, Body = ..., RetryAfter =  }".
    std::string ToString() const;
};

// The broker closed the connection without answering. RequestSent tells whether the whole request
// had been handed over first, so the broker may have acted on it; the transport decides from it
// whether sending again is safe.
class BrokerConnectionClosedException : public Lumapak::Core::Error {
public:
    BrokerConnectionClosedException(bool requestSent, std::exception_ptr inner);
    bool RequestSent() const noexcept { return requestSent_; }
    // The input/output error that showed the closed connection, or none at a plain end of stream.
    const std::exception_ptr& Inner() const noexcept { return inner_; }
    const char* TypeName() const noexcept override { return "BrokerConnectionClosedException"; }

private:
    bool requestSent_;
    std::exception_ptr inner_;
};

struct BrokerHttpLimits {
    static constexpr std::int32_t kDefaultMaxHeaderBytes = 65536;
    static constexpr std::int32_t kDefaultMaxBodyBytes = 67108864;
    // At least 16.
    std::int32_t MaxHeaderBytes = kDefaultMaxHeaderBytes;
    // At least 0.
    std::int32_t MaxBodyBytes = kDefaultMaxBodyBytes;
};

class BrokerHttp {
public:
    // Raises ArgumentError unless the request can be framed as given: the method and every header
    // name an HTTP token, the path and header values free of control characters.
    static void ValidateRequest(const BrokerTransportRequest& request);
    // The whole request: request line, Host, "Connection: close", the caller's headers in order
    // except those named Host, Connection, Content-Length or Transfer-Encoding (any case), which are
    // dropped, Content-Length (always), blank line, body. The head is ASCII (other characters become
    // "?"), the body UTF-8. Validates first.
    static std::vector<std::byte> EncodeRequest(const BrokerTransportRequest& request);
    // Writes the encoded request in one write, then flushes. An input/output error of the write is
    // BrokerConnectionClosedException with RequestSent false, of the flush with RequestSent true;
    // other errors (cancellation too) pass unchanged.
    static void WriteRequest(IBrokerStream& stream, const BrokerTransportRequest& request,
                             const Lumapak::Core::Runtime::CancellationToken& token);
    // Reads exactly one response. Nothing at all received before the end (or an input/output
    // error) is BrokerConnectionClosedException with RequestSent true; a response cut short is
    // `incompleteKind`; every other fault is InvalidResponse. Cancellation passes unchanged.
    static BrokerHttpResponse ReadResponse(IBrokerStream& stream, std::string_view endpoint, BrokerHttpLimits limits,
                                           BrokerClientErrorKind incompleteKind,
                                           const Lumapak::Core::Runtime::CancellationToken& token);
    // The code of "HTTP/1.1 <3 digits 100..599> <reason, perhaps empty>"; InvalidResponse otherwise.
    static std::int32_t ParseStatusLine(std::string_view line, std::string_view endpoint);
    // Whether the text is an HTTP token: one or more of letters, digits and !#$%&'*+-.^_`|~.
    static bool IsToken(std::string_view text) noexcept;
    static BrokerClientException Failure(BrokerClientErrorKind kind, const std::string& message,
                                         std::string_view endpoint, std::optional<std::int32_t> statusCode,
                                         std::exception_ptr inner = nullptr);
};

} // namespace Vestrel::Ilvane::Policy::Client
