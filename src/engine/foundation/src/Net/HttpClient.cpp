#include "Lumapak/Core/Net/HttpClient.h"

#include "Lumapak/Core/Runtime/ThreadPool.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/HttpTransport.h"

#include <fmt/format.h>

#include <exception>

namespace Lumapak::Core::Net {

namespace {

// Code units of the given width and byte order, as UTF-8.
std::string DecodeUnits(std::string_view bytes, std::size_t width, bool bigEndian) {
    const auto unit = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const auto byte = static_cast<unsigned char>(bytes[at + (bigEndian ? i : width - 1 - i)]);
            value = (value << 8) | byte;
        }
        return value;
    };
    const std::size_t count = bytes.size() / width;
    if (width == 2) {
        std::u16string units;
        units.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            units.push_back(static_cast<char16_t>(unit(i * 2)));
        }
        return Text::ToUtf8(units);
    }
    std::u32string points;
    points.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t point = unit(i * 4);
        points.push_back(point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF) ? U'\uFFFD'
                                                                                  : static_cast<char32_t>(point));
    }
    return Text::FromCodePoints(points);
}

// The transport's error texts may quote an address as given, user information included.
std::string MaskAddressIn(std::string text, const Uri& address) {
    const std::string& raw = address.OriginalString();
    const std::string shown = address.ToLogString();
    if (raw.empty() || raw == shown) {
        return text;
    }
    for (auto at = text.find(raw); at != std::string::npos; at = text.find(raw, at + shown.size())) {
        text.replace(at, raw.size(), shown);
    }
    return text;
}

} // namespace

std::optional<std::string> HttpResponseMessage::Header(std::string_view name) const {
    for (const auto& [key, value] : Headers) {
        if (Text::EqualsIgnoreCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::string HttpResponseMessage::ReadAsString() const {
    const std::string_view bytes = Content;
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        return std::string(bytes.substr(3));
    }
    if (bytes.starts_with(std::string_view("\xFF\xFE\x00\x00", 4))) {
        return DecodeUnits(bytes.substr(4), 4, false);
    }
    if (bytes.starts_with("\xFF\xFE")) {
        return DecodeUnits(bytes.substr(2), 2, false);
    }
    if (bytes.starts_with("\xFE\xFF")) {
        return DecodeUnits(bytes.substr(2), 2, true);
    }
    return Content;
}

void HttpResponseMessage::EnsureSuccessStatusCode() const {
    if (!IsSuccessStatusCode()) {
        throw HttpRequestError(
            fmt::format("Response status code does not indicate success: {} ({}).", StatusCode, ReasonPhrase),
            StatusCode);
    }
}

HttpClient::HttpClient(HttpClientHandler handler) : handler_(std::move(handler)) {}

void HttpClient::SetTimeout(std::chrono::milliseconds timeout) {
    if (timeout <= std::chrono::milliseconds::zero()) {
        throw ArgumentError("The time-out of an HTTP client must be positive");
    }
    timeout_ = timeout;
}

void HttpClient::SetConnectTimeout(std::chrono::milliseconds timeout) {
    if (timeout <= std::chrono::milliseconds::zero()) {
        throw ArgumentError("The connect time-out of an HTTP client must be positive");
    }
    connectTimeout_ = timeout;
}

void HttpClient::SetMaxResponseContentBufferSize(std::uint64_t bytes) {
    if (bytes == 0) {
        throw ArgumentError("The response buffer of an HTTP client must hold at least one byte");
    }
    maxResponseBytes_ = bytes;
}

void HttpClient::AddDefaultRequestHeader(std::string name, std::string value) {
    defaultHeaders_.emplace_back(std::move(name), std::move(value));
}

HttpResponseMessage HttpClient::Send(HttpMethod method, const Uri& address, const HttpRequestHeaders& headers,
                                     const Runtime::CancellationToken& token) const {
    return Exchange(method, address, headers, std::nullopt, token);
}

HttpResponseMessage HttpClient::Post(const Uri& address, std::string body, std::string mediaType,
                                     const HttpRequestHeaders& headers, const Runtime::CancellationToken& token) const {
    HttpRequestHeaders all = headers;
    all.emplace_back("Content-Type", std::move(mediaType));
    return Exchange(HttpMethod::Post, address, std::move(all), std::move(body), token);
}

HttpResponseMessage HttpClient::GetStreaming(const Uri& address, const HttpRequestHeaders& headers,
                                             const BodySink& sink, const Runtime::CancellationToken& token) const {
    return Exchange(HttpMethod::Get, address, headers, std::nullopt, token, &sink);
}

HttpResponseMessage HttpClient::Exchange(HttpMethod method, const Uri& address, HttpRequestHeaders headers,
                                         std::optional<std::string> body, const Runtime::CancellationToken& token,
                                         const BodySink* sink) const {
    if (!address.IsAbsoluteUri()) {
        throw ArgumentError("An HTTP request needs an absolute address: " + address.ToLogString());
    }
    token.ThrowIfCancellationRequested();

    Platform::HttpRequestOptions request;
    request.Method = method == HttpMethod::Head   ? Platform::HttpMethod::Head
                     : method == HttpMethod::Post ? Platform::HttpMethod::Post
                                                  : Platform::HttpMethod::Get;
    if (method == HttpMethod::Post) {
        request.Body = std::move(body);
    }
    request.Url = address.OriginalString();
    request.Headers = defaultHeaders_;
    request.Headers.insert(request.Headers.end(), headers.begin(), headers.end());
    if (handler_.Proxy) {
        Platform::HttpProxyConfig proxy{handler_.Proxy->Address.OriginalString(), std::nullopt, std::nullopt};
        if (handler_.Proxy->Credentials) {
            proxy.UserName = handler_.Proxy->Credentials->UserName;
            proxy.Password = handler_.Proxy->Credentials->Password;
        }
        request.Proxy = std::move(proxy);
    }
    request.Decompress = handler_.AutomaticDecompression;
    request.FollowRedirects = handler_.AllowAutoRedirect;
    request.MaxRedirects = handler_.MaxAutomaticRedirections;
    request.Timeout = timeout_;
    request.ConnectTimeout = connectTimeout_;
    request.MaxResponseBytes = maxResponseBytes_;
    if (token.CanBeCanceled()) {
        request.ShouldAbort = [token] { return token.IsCancellationRequested(); };
    }

    // The sink's failure cannot cross the transport's C callbacks: it is kept and raised here.
    std::exception_ptr sinkFailure;
    if (sink != nullptr) {
        request.EndAtFailureStatus = true;
        request.BodySink = [sink, &sinkFailure](int statusCode, std::string_view piece) {
            if (statusCode < 200 || statusCode > 299) {
                return true;
            }
            try {
                (*sink)(piece);
                return true;
            } catch (...) {
                sinkFailure = std::current_exception();
                return false;
            }
        };
    }

    Platform::HttpExchange exchange;
    {
        Runtime::ThreadPool::BlockingScope blocking;
        exchange = Platform::CurrentHttpTransport()->Send(request);
    }
    if (sinkFailure) {
        std::rethrow_exception(sinkFailure);
    }
    switch (exchange.Failure) {
    case Platform::HttpFailure::None: break;
    case Platform::HttpFailure::Timeout:
        if (timeout_ == InfiniteTimeout && connectTimeout_) {
            throw TimeoutError(fmt::format("The connection to {} was not made within the time-out of {} seconds",
                                           address.ToLogString(),
                                           std::chrono::duration<double>(*connectTimeout_).count()));
        }
        throw TimeoutError(fmt::format("The request to {} did not finish within the time-out of {} seconds",
                                       address.ToLogString(), std::chrono::duration<double>(timeout_).count()));
    case Platform::HttpFailure::Aborted:
        throw OperationCanceledError("The request to " + address.ToLogString() + " was canceled");
    case Platform::HttpFailure::RedirectRefused:
    case Platform::HttpFailure::ResponseTooLarge:
    case Platform::HttpFailure::UnsupportedScheme:
    case Platform::HttpFailure::Other: {
        std::string detail = MaskAddressIn(std::move(exchange.Error), address);
        if (handler_.Proxy) {
            detail = MaskAddressIn(std::move(detail), handler_.Proxy->Address);
        }
        std::string message = "The request to " + address.ToLogString() + " failed: " + detail;
        if (exchange.Failure == Platform::HttpFailure::ResponseTooLarge) {
            throw HttpResponseTooLargeError(message);
        }
        throw HttpRequestError(message);
    }
    }

    HttpResponseMessage response;
    response.StatusCode = exchange.StatusCode;
    response.ReasonPhrase = std::move(exchange.ReasonPhrase);
    response.Headers = std::move(exchange.Headers);
    response.Content = std::move(exchange.Body);
    if (exchange.ContentLength && *exchange.ContentLength <= static_cast<std::uint64_t>(INT64_MAX)) {
        response.ContentLength = static_cast<std::int64_t>(*exchange.ContentLength);
    }
    return response;
}

} // namespace Lumapak::Core::Net
