#pragma once
// A small HTTP client over the platform's transport: GET, HEAD and POST with a time limit for the
// whole request (or none) and for connecting, and a cap on the response body.

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Net/HttpClientHandler.h"
#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/Runtime/Cancellation.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Lumapak::Core::Net {

// A request that did not produce a response: connection, name resolution, TLS, protocol, a
// refused redirect or a body over the client's cap.
// Also a response whose status says the request failed (EnsureSuccessStatusCode), which carries
// that status.
class HttpRequestError : public IoError {
public:
    using IoError::IoError;
    HttpRequestError(const std::string& message, int statusCode) : IoError(message), statusCode_(statusCode) {}
    const char* TypeName() const noexcept override { return "HttpRequestError"; }
    // The response's status; none when no response came.
    std::optional<int> StatusCode() const noexcept { return statusCode_; }

private:
    std::optional<int> statusCode_;
};

// A response whose body passed the client's MaxResponseContentBufferSize, so callers with a limit of
// their own can tell it from a failed exchange.
class HttpResponseTooLargeError : public HttpRequestError {
public:
    using HttpRequestError::HttpRequestError;
    const char* TypeName() const noexcept override { return "HttpResponseTooLargeError"; }
};

enum class HttpMethod { Get, Head, Post };

using HttpRequestHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponseMessage {
    int StatusCode = 0;
    // The status line's text after the code ("Not Found"); empty when the server sent none.
    std::string ReasonPhrase;
    std::vector<std::pair<std::string, std::string>> Headers;
    // The body, decoded from its content encoding.
    std::string Content;
    // The Content-Length of the content; none when unknown.
    std::optional<std::int64_t> ContentLength;

    bool IsSuccessStatusCode() const noexcept { return StatusCode >= 200 && StatusCode <= 299; }
    // Raises HttpRequestError carrying the status, "Response status code does not indicate success:
    // 404 (Not Found).", unless IsSuccessStatusCode.
    void EnsureSuccessStatusCode() const;
    // The first header of that name (ignoring case).
    std::optional<std::string> Header(std::string_view name) const;
    // The content as text: UTF-8, or the UTF-16 or UTF-32 its byte-order mark names; the mark
    // itself is dropped.
    std::string ReadAsString() const;
    bool operator==(const HttpResponseMessage&) const = default;
};

class HttpClient {
public:
    static constexpr std::chrono::milliseconds DefaultTimeout{100000};
    // No time limit for the whole request.
    static constexpr std::chrono::milliseconds InfiniteTimeout = std::chrono::milliseconds::max();
    static constexpr std::uint64_t DefaultMaxResponseContentBufferSize = 2147483647;

    explicit HttpClient(HttpClientHandler handler = {});

    const HttpClientHandler& Handler() const noexcept { return handler_; }
    std::chrono::milliseconds Timeout() const noexcept { return timeout_; }
    // Raises ArgumentError for a time-out that is not positive.
    void SetTimeout(std::chrono::milliseconds timeout);
    // The limit for connecting to a server, within Timeout; none (the default): Timeout alone.
    std::optional<std::chrono::milliseconds> ConnectTimeout() const noexcept { return connectTimeout_; }
    // Raises ArgumentError for a time-out that is not positive.
    void SetConnectTimeout(std::chrono::milliseconds timeout);
    std::uint64_t MaxResponseContentBufferSize() const noexcept { return maxResponseBytes_; }
    void SetMaxResponseContentBufferSize(std::uint64_t bytes);
    // Sent with every request of this client, before the headers of the request itself.
    const HttpRequestHeaders& DefaultRequestHeaders() const noexcept { return defaultHeaders_; }
    void AddDefaultRequestHeader(std::string name, std::string value);

    // Any status is a response. Raises ArgumentError for a relative address, TimeoutError when the
    // time-out passed, OperationCanceledError when the token fired, HttpRequestError otherwise.
    HttpResponseMessage Send(HttpMethod method, const Uri& address,
                             const Runtime::CancellationToken& token = {}) const {
        return Send(method, address, {}, token);
    }
    // The same with headers of this request alone, sent as given (no validation).
    HttpResponseMessage Send(HttpMethod method, const Uri& address, const HttpRequestHeaders& headers,
                             const Runtime::CancellationToken& token = {}) const;
    // A POST of `body` as it is, with the Content-Type `mediaType` and the headers of this request;
    // failures as Send.
    HttpResponseMessage Post(const Uri& address, std::string body, std::string mediaType,
                             const HttpRequestHeaders& headers = {},
                             const Runtime::CancellationToken& token = {}) const;
    HttpResponseMessage Get(const Uri& address, const Runtime::CancellationToken& token = {}) const {
        return Send(HttpMethod::Get, address, token);
    }
    HttpResponseMessage Head(const Uri& address, const Runtime::CancellationToken& token = {}) const {
        return Send(HttpMethod::Head, address, token);
    }

    // A piece of a streamed body; a failure it raises ends the request and leaves GetStreaming unchanged.
    using BodySink = std::function<void(std::string_view piece)>;
    // A GET whose success body (status 200-299) goes to `sink` piece by piece as it arrives, none of
    // it held; the response has no content. Any other final status ends the exchange at its headers,
    // its body never read, so the caller meets that status whatever the body's size. The response
    // limit bounds the streamed bytes too. Other failures as Send.
    HttpResponseMessage GetStreaming(const Uri& address, const BodySink& sink,
                                     const Runtime::CancellationToken& token = {}) const {
        return GetStreaming(address, {}, sink, token);
    }
    // The same with headers of this request alone, sent as given.
    HttpResponseMessage GetStreaming(const Uri& address, const HttpRequestHeaders& headers, const BodySink& sink,
                                     const Runtime::CancellationToken& token = {}) const;

private:
    HttpResponseMessage Exchange(HttpMethod method, const Uri& address, HttpRequestHeaders headers,
                                 std::optional<std::string> body, const Runtime::CancellationToken& token,
                                 const BodySink* sink = nullptr) const;

    HttpClientHandler handler_;
    std::chrono::milliseconds timeout_ = DefaultTimeout;
    std::optional<std::chrono::milliseconds> connectTimeout_;
    std::uint64_t maxResponseBytes_ = DefaultMaxResponseContentBufferSize;
    HttpRequestHeaders defaultHeaders_;
};

} // namespace Lumapak::Core::Net
