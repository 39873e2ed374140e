#pragma once
// One HTTP exchange at a time, as the engine's own web requests need it: a request (with a body for
// POST), the proxy choice, redirects, decompression, a time limit for the whole request or for
// connecting alone, and a cap on the body.
// Failures come back in the exchange; callers decide what they mean.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Lumapak::Platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

enum class HttpMethod { Get, Head, Post };

struct HttpProxyConfig {
    // As configured, e.g. "http://proxy.example:3128".
    std::string Address;
    // Credentials for the proxy (offered when it asks for them); none: no credentials.
    std::optional<std::string> UserName;
    std::optional<std::string> Password;
};

struct HttpRequestOptions {
    HttpMethod Method = HttpMethod::Get;
    // An http or https address; other schemes are refused.
    std::string Url;
    // Sent as given; a POST body's Content-Type goes here too.
    HttpHeaders Headers;
    // The body of a POST, sent as it is (none: an empty body); other methods send none.
    std::optional<std::string> Body;
    // None: straight to the server. Proxies named by the environment (http_proxy, ...) are never
    // used, and with a proxy, no address is exempted from it (no_proxy is ignored too).
    std::optional<HttpProxyConfig> Proxy;
    // Offers and decodes every content encoding the library supports (gzip, deflate, brotli, ...).
    bool Decompress = true;
    // Redirects are followed up to MaxRedirects, never from https to http. A POST answered with 301,
    // 302 or 303 goes on as a GET without its body; 307 and 308 repeat it whole.
    bool FollowRedirects = true;
    int MaxRedirects = 50;
    // For the whole request, connecting included; at least one millisecond. A time-out too long to
    // add to the clock's reading (milliseconds::max()) means no limit.
    std::chrono::milliseconds Timeout{100000};
    // For connecting to each server of the request alone, within what is left of Timeout; none: only
    // Timeout bounds it. A time-out here is failure Timeout too.
    std::optional<std::chrono::milliseconds> ConnectTimeout;
    // A longer body fails the request.
    std::uint64_t MaxResponseBytes = 2147483647;
    // Asked while the request runs; true ends it (failure Aborted).
    std::function<bool()> ShouldAbort;
    // When set, the body goes here piece by piece, with the status code of the response it belongs
    // to, instead of into the exchange's Body; false ends the request (failure Aborted).
    // MaxResponseBytes still bounds it.
    std::function<bool(int statusCode, std::string_view piece)> BodySink;
    // A final response whose status lies outside 200-299 ends the request as soon as its headers
    // have arrived: the exchange carries its status and headers and no body, so none of that body is
    // read or counts against MaxResponseBytes. A redirect that is followed and a proxy's request for
    // credentials are not final.
    bool EndAtFailureStatus = false;
};

enum class HttpFailure {
    None,
    Timeout,
    // A redirect to an address the client does not follow (https to http, or another scheme).
    RedirectRefused,
    ResponseTooLarge,
    UnsupportedScheme,
    Aborted,
    // Anything else: name resolution, connection, TLS, protocol errors.
    Other,
};

struct HttpExchange {
    HttpFailure Failure = HttpFailure::None;
    // The failure's description; empty on success.
    std::string Error;
    // Of the final response.
    int StatusCode = 0;
    // The status line's text after the code; empty when it sent none.
    std::string ReasonPhrase;
    HttpHeaders Headers;
    std::string Body;
    // The Content-Length of the final response; none when it sent none or when the body was decoded
    // from a content encoding (the header then counts other bytes than Body holds).
    std::optional<std::uint64_t> ContentLength;
};

class IHttpTransport {
public:
    virtual ~IHttpTransport() = default;
    virtual HttpExchange Send(const HttpRequestOptions& request) const = 0;
};

// libcurl. Certificates are checked against the system's trust store, or only against the given
// file of trust anchors (PEM) when one is named.
class CurlHttpTransport final : public IHttpTransport {
public:
    explicit CurlHttpTransport(std::optional<std::filesystem::path> trustAnchors = std::nullopt);
    HttpExchange Send(const HttpRequestOptions& request) const override;

private:
    std::optional<std::filesystem::path> trustAnchors_;
};

// The transport the process uses (CurlHttpTransport unless replaced).
std::shared_ptr<const IHttpTransport> CurrentHttpTransport();
// Replaces the process's transport (tests); returns the previous one. nullptr restores the default.
std::shared_ptr<const IHttpTransport> SetHttpTransport(std::shared_ptr<const IHttpTransport> transport);

} // namespace Lumapak::Platform
