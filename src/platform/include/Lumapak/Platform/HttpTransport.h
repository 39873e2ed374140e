#pragma once
// One HTTP exchange at a time, as the engine's own web requests need it: a request, the proxy
// choice, redirects, decompression, a time limit for the whole request and a cap on the body.
// Failures come back in the exchange; callers decide what they mean.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Lumapak::Platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

enum class HttpMethod { Get, Head };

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
    HttpHeaders Headers;
    // None: straight to the server. Proxies named by the environment (http_proxy, ...) are never
    // used, and with a proxy, no address is exempted from it (no_proxy is ignored too).
    std::optional<HttpProxyConfig> Proxy;
    // Offers and decodes every content encoding the library supports (gzip, deflate, brotli, ...).
    bool Decompress = true;
    // Redirects are followed up to MaxRedirects, never from https to http.
    bool FollowRedirects = true;
    int MaxRedirects = 50;
    // For the whole request, connecting included; at least one millisecond.
    std::chrono::milliseconds Timeout{100000};
    // For each connection's set-up alone (a failure is a Timeout); none: bounded by Timeout alone.
    std::optional<std::chrono::milliseconds> ConnectTimeout;
    // A longer body fails the request.
    std::uint64_t MaxResponseBytes = 2147483647;
    // Asked while the request runs; true ends it (failure Aborted).
    std::function<bool()> ShouldAbort;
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
