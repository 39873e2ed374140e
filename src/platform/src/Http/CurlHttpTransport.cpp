#include "Lumapak/Platform/HttpTransport.h"

#include "Lumapak/Platform/PathText.h"
#include "src/AsciiText.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace Lumapak::Platform {

namespace {

// "scheme://host[:port]" of an absolute URL in ASCII lower case, the scheme's default port left
// out and user information dropped: what a request's credentials are bound to.
std::string OriginOf(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos) {
        return {};
    }
    const std::string_view scheme = url.substr(0, colon);
    std::string_view authority = url.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string origin;
    for (const char c : std::string(scheme) + "://" + std::string(authority)) {
        origin.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    }
    const auto portAt = origin.rfind(':');
    const bool hasPort = portAt > colon + 2 && origin.find(']', portAt) == std::string::npos;
    if (hasPort) {
        const std::string_view port = std::string_view(origin).substr(portAt + 1);
        if (port.empty() || (Detail::EqualsAsciiIgnoreCase(scheme, "http") && port == "80") ||
            (Detail::EqualsAsciiIgnoreCase(scheme, "https") && port == "443")) {
            origin.resize(portAt);
        }
    }
    return origin;
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

using Detail::EqualsAsciiIgnoreCase;
using Detail::StartsWithAsciiIgnoreCase;

std::string_view TrimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

struct Transfer {
    const HttpRequestOptions* request = nullptr;
    HttpExchange* exchange = nullptr;
    bool tooLarge = false;
    bool aborted = false;
    // The status code of the response whose headers came last.
    int status = 0;
    std::uint64_t streamed = 0;
    // The request ended at the head of a failure answer (EndAtFailureStatus).
    bool endedAtHead = false;
};

bool IsRedirectStatus(long status) {
    return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whether the head that just ended belongs to the answer the request ends with, one outside 200-299:
// interim answers, a redirect about to be followed and a proxy's request for credentials come before
// another answer.
bool EndsWithFailureHead(const Transfer& transfer) {
    const HttpRequestOptions& request = *transfer.request;
    const int status = transfer.status;
    if (!request.EndAtFailureStatus || status < 300) {
        return false;
    }
    if (status == 407 && request.Proxy) {
        return false;
    }
    const bool located =
        std::any_of(transfer.exchange->Headers.begin(), transfer.exchange->Headers.end(),
                    [](const auto& header) { return EqualsAsciiIgnoreCase(header.first, "Location"); });
    return !(request.FollowRedirects && IsRedirectStatus(status) && located);
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (transfer->request->BodySink) {
        if (length > transfer->request->MaxResponseBytes -
                         std::min<std::uint64_t>(transfer->streamed, transfer->request->MaxResponseBytes)) {
            transfer->tooLarge = true;
            return 0;
        }
        transfer->streamed += length;
        if (!transfer->request->BodySink(transfer->status, std::string_view(data, length))) {
            transfer->aborted = true;
            return 0;
        }
        return length;
    }
    const std::uint64_t held = transfer->exchange->Body.size();
    if (length >
        transfer->request->MaxResponseBytes - std::min<std::uint64_t>(held, transfer->request->MaxResponseBytes)) {
        transfer->tooLarge = true;
        return 0; // ends the transfer
    }
    transfer->exchange->Body.append(data, length);
    return length;
}

// Called once per header line of every response (redirects and proxy answers included); a status
// line starts the headers of the next response.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (StartsWithAsciiIgnoreCase(line, "HTTP/")) {
        transfer->exchange->Headers.clear();
        // "HTTP/1.1 404 Not Found": the text after the code (HTTP/2 sends none).
        const auto code = line.find(' ');
        transfer->status = 0;
        for (std::size_t at = code == std::string_view::npos ? line.size() : code + 1;
             at < line.size() && line[at] >= '0' && line[at] <= '9' && transfer->status < 1000; ++at) {
            transfer->status = transfer->status * 10 + (line[at] - '0');
        }
        const auto reason = code == std::string_view::npos ? code : line.find(' ', code + 1);
        transfer->exchange->ReasonPhrase =
            reason == std::string_view::npos ? std::string() : std::string(TrimBlanks(line.substr(reason + 1)));
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        transfer->exchange->Headers.emplace_back(std::string(TrimBlanks(line.substr(0, colon))),
                                                 std::string(TrimBlanks(line.substr(colon + 1))));
    } else if (TrimBlanks(line).empty() && EndsWithFailureHead(*transfer)) {
        transfer->endedAtHead = true;
        return 0; // ends the transfer before the body
    }
    return length;
}

int OnProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    // The bytes received before decoding count too: a compressed body can be long on the wire
    // (a gzip comment, say) and decode to almost nothing.
    if (received > 0 && static_cast<std::uint64_t>(received) > transfer->request->MaxResponseBytes) {
        transfer->tooLarge = true;
        return 1;
    }
    if (transfer->request->ShouldAbort && transfer->request->ShouldAbort()) {
        transfer->aborted = true;
        return 1;
    }
    return 0;
}

std::optional<std::uint64_t> ContentLengthOf(const HttpHeaders& headers, bool decoded) {
    std::optional<std::uint64_t> length;
    for (const auto& [name, value] : headers) {
        if (decoded && EqualsAsciiIgnoreCase(name, "Content-Encoding") && !value.empty() &&
            !EqualsAsciiIgnoreCase(value, "identity")) {
            return std::nullopt;
        }
        if (EqualsAsciiIgnoreCase(name, "Content-Length") && !value.empty() &&
            std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c) != 0; }) &&
            value.size() <= 19) {
            // Lengths that disagree leave the size unknown rather than picking one of them.
            const std::uint64_t parsed = std::stoull(value);
            if (length && *length != parsed) {
                return std::nullopt;
            }
            length = parsed;
        }
    }
    return length;
}

void InitialiseCurl() {
    static const bool ready = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)ready;
}

std::mutex gTransportLock;
std::shared_ptr<const IHttpTransport>& TransportSlot() {
    static std::shared_ptr<const IHttpTransport> transport = std::make_shared<CurlHttpTransport>();
    return transport;
}

} // namespace

CurlHttpTransport::CurlHttpTransport(std::optional<std::filesystem::path> trustAnchors)
    : trustAnchors_(std::move(trustAnchors)) {}

HttpExchange CurlHttpTransport::Send(const HttpRequestOptions& request) const {
    HttpExchange exchange;
    const bool https = StartsWithAsciiIgnoreCase(request.Url, "https://");
    if (!https && !StartsWithAsciiIgnoreCase(request.Url, "http://")) {
        exchange.Failure = HttpFailure::UnsupportedScheme;
        exchange.Error = "Only http and https addresses are supported";
        return exchange;
    }

    InitialiseCurl();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        exchange.Failure = HttpFailure::Other;
        exchange.Error = "Could not create an HTTP transfer";
        return exchange;
    }
    CURL* h = curl.get();
    Transfer transfer{&request, &exchange};
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(h, CURLOPT_URL, request.Url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    if (request.Method == HttpMethod::Head) {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    }
    const std::string noBody;
    const std::string& body = request.Body ? *request.Body : noBody;
    if (request.Method == HttpMethod::Post) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }

    // Redirects are followed here, one hop at a time: libcurl's own following checks the schemes
    // allowed for the whole chain, so an http address upgraded to https could be sent back to http.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);

    // An empty proxy text makes libcurl ignore the proxy variables of the environment; an empty
    // exemption list makes it ignore no_proxy.
    if (request.Proxy) {
        curl_easy_setopt(h, CURLOPT_PROXY, request.Proxy->Address.c_str());
        curl_easy_setopt(h, CURLOPT_NOPROXY, "");
        if (request.Proxy->UserName) {
            curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, request.Proxy->UserName->c_str());
            curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, request.Proxy->Password.value_or("").c_str());
            curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
        }
    } else {
        curl_easy_setopt(h, CURLOPT_PROXY, "");
    }
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    if (request.Decompress) {
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    }

    if (trustAnchors_) {
        // The option takes a narrow name (curl copies it): a Windows path's own characters are wide.
        curl_easy_setopt(h, CURLOPT_CAINFO, PathToUtf8(*trustAnchors_).c_str());
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }

    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
    HttpHeaders lines = request.Headers;
    if (request.Method == HttpMethod::Post) {
        // An empty value drops libcurl's "Expect: 100-continue", whose wait for an interim answer
        // would delay every larger body by a second on servers that never send one.
        lines.emplace_back("Expect", "");
    }
    // Builds the header list; false when memory ran out.
    const auto setHeaders = [&] {
        headers.reset();
        for (const auto& [name, value] : lines) {
            const std::string line = name + ": " + value;
            curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
            if (extended == nullptr) {
                exchange.Failure = HttpFailure::Other;
                exchange.Error = "Out of memory";
                return false;
            }
            headers.release();
            headers.reset(extended);
        }
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        return true;
    };
    if (!setHeaders()) {
        return exchange;
    }
    const std::string origin = OriginOf(request.Url);

    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    // The time-out covers the whole request, every redirect included.
    const auto timeout = std::max(std::chrono::milliseconds(1), request.Timeout);
    const auto started = std::chrono::steady_clock::now();
    // A time-out too long to add to the clock's reading means no limit, not one that wrapped round.
    const auto room =
        std::chrono::floor<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max() - started);
    const auto deadline = timeout >= room ? std::chrono::steady_clock::time_point::max() : started + timeout;
    std::string url = request.Url;
    int redirects = 0;
    long status = 0;
    while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const long leftMs = static_cast<long>(std::max<std::chrono::milliseconds::rep>(1, left.count()));
        long connectMs = leftMs;
        if (request.ConnectTimeout) {
            connectMs = std::min(connectMs, static_cast<long>(std::max<std::chrono::milliseconds::rep>(
                                                1, request.ConnectTimeout->count())));
        }
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, leftMs);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
        exchange.Body.clear();
        exchange.Headers.clear();
        errorText[0] = '\0';

        const CURLcode result = curl_easy_perform(h);
        status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

        if (transfer.endedAtHead) {
            status = transfer.status;
            break;
        }
        if (result != CURLE_OK) {
            exchange.Error = errorText[0] != '\0' ? std::string(errorText) : std::string(curl_easy_strerror(result));
            if (transfer.tooLarge) {
                exchange.Failure = HttpFailure::ResponseTooLarge;
                exchange.Error = "The response is larger than " + std::to_string(request.MaxResponseBytes) + " bytes";
            } else if (transfer.aborted) {
                exchange.Failure = HttpFailure::Aborted;
                exchange.Error = "The request was aborted";
            } else if (result == CURLE_OPERATION_TIMEDOUT) {
                exchange.Failure = HttpFailure::Timeout;
            } else {
                exchange.Failure = HttpFailure::Other;
            }
            exchange.Body.clear();
            exchange.Headers.clear();
            return exchange;
        }

        char* location = nullptr;
        // Other 3xx answers (304 Not Modified, 305 Use Proxy, ...) are final even with a Location.
        if (!request.FollowRedirects || !IsRedirectStatus(status) ||
            curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr) {
            break;
        }
        const std::string next(location);
        const bool fromHttps = StartsWithAsciiIgnoreCase(url, "https://");
        const bool toHttps = StartsWithAsciiIgnoreCase(next, "https://");
        const bool toHttp = StartsWithAsciiIgnoreCase(next, "http://");
        if (!toHttps && !(toHttp && !fromHttps)) {
            exchange.Failure = HttpFailure::RedirectRefused;
            exchange.Error = fromHttps ? "Refused a redirect from https to another scheme"
                                       : "Refused a redirect to a scheme other than http and https";
            exchange.Body.clear();
            exchange.Headers.clear();
            return exchange;
        }
        if (redirects >= std::max(0, request.MaxRedirects)) {
            exchange.Failure = HttpFailure::Other;
            exchange.Error = "Maximum (" + std::to_string(std::max(0, request.MaxRedirects)) + ") redirects followed";
            exchange.Body.clear();
            exchange.Headers.clear();
            return exchange;
        }
        // The request's own credentials belong to its origin: a redirect to another scheme, host or
        // port goes on without them.
        if (OriginOf(next) != origin &&
            std::erase_if(lines, [](const auto& line) { return EqualsAsciiIgnoreCase(line.first, "Authorization"); }) >
                0 &&
            !setHeaders()) {
            return exchange;
        }
        ++redirects;
        url = next;
        if (request.Method == HttpMethod::Post && (status == 301 || status == 302 || status == 303)) {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        }
    }

    exchange.StatusCode = static_cast<int>(status);
    exchange.ContentLength = ContentLengthOf(exchange.Headers, request.Decompress);
    return exchange;
}

std::shared_ptr<const IHttpTransport> CurrentHttpTransport() {
    std::lock_guard lock(gTransportLock);
    return TransportSlot();
}

std::shared_ptr<const IHttpTransport> SetHttpTransport(std::shared_ptr<const IHttpTransport> transport) {
    std::lock_guard lock(gTransportLock);
    auto previous = TransportSlot();
    TransportSlot() = transport ? std::move(transport) : std::make_shared<CurlHttpTransport>();
    return previous;
}

} // namespace Lumapak::Platform
