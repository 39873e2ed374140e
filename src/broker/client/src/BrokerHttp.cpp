/*
 * Writes one HTTP/1.1 request to a broker stream and reads back one response whose length must be
 * declared. A request is checked, encoded into a single buffer, written and flushed. The response
 * is read into a buffer of fixed size until the blank line, its head is parsed strictly, and then
 * exactly the declared body is read. Errors fall into two groups: a connection that ends before
 * any response byte raises BrokerConnectionClosedException, which a caller may retry, while a
 * cut-off or malformed response raises BrokerClientException.
 */
#include "Vestrel/Ilvane/Policy/Client/BrokerHttp.h"

#include "Lumapak/Core/Text/Strings.h"

#include <algorithm>
#include <cstring>

namespace Vestrel::Ilvane::Policy::Client {

namespace Text = Lumapak::Core::Text;
using Lumapak::Core::ArgumentError;
using Lumapak::Core::IoError;
using Lumapak::Core::Runtime::CancellationToken;

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";

bool HasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Without the cast, bytes above 127 would be negative where char is signed and would count
        // as below 0x20. With it, UTF-8 text beyond ASCII passes this check.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// The lines the framing writes itself; a caller's header of such a name is dropped, so the fixed
// Host and Connection lines and the computed length always win.
bool IsFramingHeader(std::string_view name) {
    return Text::EqualsIgnoreCase(name, "Host") || Text::EqualsIgnoreCase(name, "Connection") ||
           Text::EqualsIgnoreCase(name, "Content-Length") || Text::EqualsIgnoreCase(name, "Transfer-Encoding");
}

// ASCII as the head is sent: any other byte of a character becomes "?", once per character.
void AppendAscii(std::string& out, std::string_view text) {
    // The loop has no increment of its own: DecodeUtf8 moves pos past the character it has read.
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t codePoint = Text::DecodeUtf8(text, pos);
        out += codePoint < 0x80 ? static_cast<char>(codePoint) : '?';
    }
}

// The head's bytes as text: bytes above 127 become "?".
std::string AsciiText(const std::byte* data, std::size_t size) {
    // Starting from all "?" keeps one character for each byte, so only the ASCII bytes need
    // copying.
    std::string text(size, '?');
    for (std::size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        if (byte < 0x80) {
            text[i] = static_cast<char>(byte);
        }
    }
    return text;
}

std::string_view TrimSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    // Empty or blank text ends here. Otherwise substr would be asked to start at npos and throw.
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string Incomplete(std::string_view endpoint) {
    return "The package broker closed the connection before sending a complete response for " + std::string(endpoint) +
           ".";
}

std::string IncompleteBody(std::string_view endpoint) {
    return "The package broker closed the connection before sending the complete response body for " +
           std::string(endpoint) + ".";
}

std::string MoreThanDeclared(std::string_view endpoint) {
    return "The package broker returned more response data than declared for " + std::string(endpoint) + ".";
}

} // namespace

std::string BrokerHttpResponse::ToString() const {
    return "BrokerHttpResponse { StatusCode = " + std::to_string(StatusCode) + ", Body = " + Body +
           ", RetryAfter = " + RetryAfter.value_or("") + " }";
}

BrokerConnectionClosedException::BrokerConnectionClosedException(bool requestSent, std::exception_ptr inner)
    : Error("The package broker closed the connection without responding."), requestSent_(requestSent),
      inner_(std::move(inner)) {}

// Keeps each part of the head on its own line: a CR or LF in the path or in a header value would
// start a new one. Send calls this before it connects, and EncodeRequest calls it again for its
// other callers.
void BrokerHttp::ValidateRequest(const BrokerTransportRequest& request) {
    if (!IsToken(request.Method())) {
        throw ArgumentError("The request method must be an HTTP token.");
    }
    if (HasControlCharacter(request.Path())) {
        throw ArgumentError("The request path must not contain control characters.");
    }
    for (const auto& [name, value] : request.Headers()) {
        if (!IsToken(name)) {
            throw ArgumentError("Request header names must be HTTP tokens.");
        }
        // A header without a value is allowed; EncodeRequest then writes the name and ": " with
        // nothing after it.
        if (value && HasControlCharacter(*value)) {
            throw ArgumentError("The value of the request header '" + name + "' must not contain control characters.");
        }
    }
}

// Builds head and body in one buffer. Method "GET" with path "/x", no headers and no body gives
// the request line "GET /x HTTP/1.1", the Host and Connection lines, "Content-Length: 0" and a
// blank line.
std::vector<std::byte> BrokerHttp::EncodeRequest(const BrokerTransportRequest& request) {
    ValidateRequest(request);
    const std::string_view body = request.Body() ? std::string_view(*request.Body()) : std::string_view();
    std::string head;
    AppendAscii(head, request.Method());
    head += ' ';
    AppendAscii(head, request.Path());
    head += " HTTP/1.1\r\nHost: ilvane-package-broker\r\nConnection: close\r\n";
    for (const auto& [name, value] : request.Headers()) {
        if (IsFramingHeader(name)) {
            continue;
        }
        AppendAscii(head, name);
        head += ": ";
        if (value) {
            AppendAscii(head, *value);
        }
        head += "\r\n";
    }
    // The length counts the body's bytes, not its characters. The body is copied unchanged below,
    // while the head has been narrowed to ASCII. The second line break is the blank line that ends
    // the head.
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    std::vector<std::byte> bytes(head.size() + body.size());
    std::memcpy(bytes.data(), head.data(), head.size());
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!body.empty()) {
        std::memcpy(bytes.data() + head.size(), body.data(), body.size());
    }
    return bytes;
}

void BrokerHttp::WriteRequest(IBrokerStream& stream, const BrokerTransportRequest& request,
                              const CancellationToken& token) {
    const auto bytes = EncodeRequest(request);
    // Write and Flush are caught apart because the flag decides what Send may do next. A failed
    // Write counts as not sent, so any request may be tried again. After a failed Flush the stream
    // has already taken all the bytes, so only a request that is safe to resend is repeated.
    try {
        stream.Write(bytes, token);
    } catch (const IoError&) {
        throw BrokerConnectionClosedException(false, std::current_exception());
    }
    try {
        stream.Flush(token);
    } catch (const IoError&) {
        throw BrokerConnectionClosedException(true, std::current_exception());
    }
}

// Reads the head, parses it, fills the body and then checks that nothing follows. The failure
// depends on how far it got: with no byte received it is BrokerConnectionClosedException with the
// request marked as sent; after the first byte, a lost connection becomes a failure of
// incompleteKind, which Send does not retry.
BrokerHttpResponse BrokerHttp::ReadResponse(IBrokerStream& stream, std::string_view endpoint, BrokerHttpLimits limits,
                                            BrokerClientErrorKind incompleteKind, const CancellationToken& token) {
    const std::string path(endpoint);
    // The buffer never grows, so its size is the header limit, and the blank line counts towards
    // it. A limit of zero or less gives an empty buffer and fails at the first check as too large.
    std::vector<std::byte> head(static_cast<std::size_t>(std::max(limits.MaxHeaderBytes, 0)));
    std::size_t received = 0;
    std::optional<std::size_t> headEnd;
    while (!headEnd) {
        if (received == head.size()) {
            throw Failure(BrokerClientErrorKind::InvalidResponse,
                          "The package broker returned response headers that are too large for " + path + ".", path,
                          std::nullopt);
        }
        std::size_t got = 0;
        try {
            got = stream.Read(std::span(head).subspan(received), token);
        } catch (const IoError&) {
            if (received == 0) {
                throw BrokerConnectionClosedException(true, std::current_exception());
            }
            throw Failure(incompleteKind, Incomplete(path), path, std::nullopt, std::current_exception());
        }
        if (got == 0) {
            if (received == 0) {
                throw BrokerConnectionClosedException(true, nullptr);
            }
            throw Failure(incompleteKind, Incomplete(path), path, std::nullopt);
        }
        // The blank line may be split between two reads, so the search steps back three bytes.
        // With 10 bytes received and "\r\n\r" at 7 to 9, it starts at 7 and finds the match once
        // "\n" arrives at 10.
        const std::size_t from = received >= 3 ? received - 3 : 0;
        received += got;
        const std::string_view seen(reinterpret_cast<const char*>(head.data()), received);
        if (const auto at = seen.find(kHeadEnd, from); at != std::string_view::npos) {
            headEnd = at;
        }
    }

    // The text stops before the blank line, so each line after the first must be a header.
    const std::string headText = AsciiText(head.data(), *headEnd);
    const auto lines = Text::Split(headText, std::string_view("\r\n"));
    const std::int32_t status = ParseStatusLine(lines.front(), path);
    std::optional<std::string> retryAfter;
    std::optional<std::int32_t> length;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const auto colon = line.find(':');
        // The name must run right up to the colon. "Name : x" fails because of the space, and so
        // does a continuation line that begins with a space or tab.
        if (colon == std::string_view::npos || colon == 0 || !IsToken(line.substr(0, colon))) {
            throw Failure(BrokerClientErrorKind::InvalidResponse,
                          "The package broker returned a malformed response header for " + path + ".", path, status);
        }
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = TrimSpacesAndTabs(line.substr(colon + 1));
        if (Text::EqualsIgnoreCase(name, "Content-Length")) {
            // Stays empty when a Content-Length was already seen, so a second one is rejected even
            // if it repeats the same number, just like a value that does not parse.
            std::optional<std::int32_t> declared;
            if (!length) {
                declared = Text::ParseInt32Digits(value);
            }
            if (!declared) {
                throw Failure(BrokerClientErrorKind::InvalidResponse,
                              "The package broker returned an invalid Content-Length for " + path + ".", path, status);
            }
            // Checked before the body buffer is created, so the declared number cannot make it
            // larger than the limit. A length equal to the limit is accepted.
            if (*declared > limits.MaxBodyBytes) {
                throw Failure(BrokerClientErrorKind::InvalidResponse,
                              "The package broker response for " + path + " exceeds the " +
                                  std::to_string(limits.MaxBodyBytes) + "-byte response size limit.",
                              path, status);
            }
            length = declared;
        } else if (Text::EqualsIgnoreCase(name, "Transfer-Encoding")) {
            throw Failure(BrokerClientErrorKind::InvalidResponse,
                          "The package broker returned an unsupported Transfer-Encoding for " + path + ".", path,
                          status);
        } else if (Text::EqualsIgnoreCase(name, "Retry-After")) {
            // If the header is repeated, the last value stays.
            retryAfter = std::string(value);
        }
    }
    if (!length) {
        throw Failure(BrokerClientErrorKind::InvalidResponse,
                      "The package broker response for " + path + " omitted Content-Length.", path, status);
    }

    // The last read of the head may have brought body bytes along. With the blank line at 100 and
    // 150 bytes received, the body starts at 104 and 46 bytes are early. The subtraction cannot
    // wrap, because received includes the blank line.
    const std::size_t bodyStart = *headEnd + kHeadEnd.size();
    const std::size_t early = received - bodyStart;
    const auto declared = static_cast<std::size_t>(*length);
    if (early > declared) {
        throw Failure(BrokerClientErrorKind::InvalidResponse, MoreThanDeclared(path), path, status);
    }
    std::vector<std::byte> body(declared);
    std::copy_n(head.begin() + static_cast<std::ptrdiff_t>(bodyStart), early, body.begin());
    // A read may return less than asked for, so the loop goes on until the declared length is
    // reached. It is skipped when the body came with the head or is empty.
    for (std::size_t filled = early; filled < declared;) {
        std::size_t got = 0;
        try {
            got = stream.Read(std::span(body).subspan(filled), token);
        } catch (const IoError&) {
            throw Failure(incompleteKind, IncompleteBody(path), path, std::nullopt, std::current_exception());
        }
        if (got == 0) {
            throw Failure(incompleteKind, IncompleteBody(path), path, std::nullopt);
        }
        filled += got;
    }
    // The declared body must be the last thing on the connection.
    std::byte probe[1];
    std::size_t extra = 0;
    try {
        extra = stream.Read(probe, token);
    } catch (const IoError&) {
        // The whole body has already arrived, so a connection that breaks here counts as its end
        // and does not spoil the response.
        extra = 0;
    }
    if (extra != 0) {
        throw Failure(BrokerClientErrorKind::InvalidResponse, MoreThanDeclared(path), path, status);
    }

    BrokerHttpResponse response;
    response.StatusCode = status;
    response.Body = Text::FromCodePoints(
        Text::ToCodePoints(std::string_view(reinterpret_cast<const char*>(body.data()), body.size())));
    response.RetryAfter = std::move(retryAfter);
    return response;
}

// Takes the code from between the first two spaces: in "HTTP/1.1 200 OK" they are at 8 and 12,
// which leaves "200". The second space is required, so "HTTP/1.1 200" without it is rejected.
// Errors carry no status, as none has been read yet.
std::int32_t BrokerHttp::ParseStatusLine(std::string_view line, std::string_view endpoint) {
    const auto invalid = [&] {
        return Failure(BrokerClientErrorKind::InvalidResponse,
                       "The package broker returned an invalid HTTP status line for " + std::string(endpoint) + ".",
                       endpoint, std::nullopt);
    };
    const auto firstSpace = line.find(' ');
    if (firstSpace == std::string_view::npos || line.substr(0, firstSpace) != "HTTP/1.1") {
        throw invalid();
    }
    const auto secondSpace = line.find(' ', firstSpace + 1);
    if (secondSpace == std::string_view::npos) {
        throw invalid();
    }
    const std::string_view code = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    if (code.size() != 3 || !std::all_of(code.begin(), code.end(), Text::IsAsciiDigit)) {
        throw invalid();
    }
    const int value = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    // Three digits can still be out of range: "099" and "600" are both rejected.
    if (value < 100 || value > 599) {
        throw invalid();
    }
    return value;
}

bool BrokerHttp::IsToken(std::string_view text) noexcept {
    static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
    // The empty check is needed because all_of is true for an empty range.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return Text::IsAsciiLetterOrDigit(c) || kSpecials.find(c) != std::string_view::npos;
    });
}

BrokerClientException BrokerHttp::Failure(BrokerClientErrorKind kind, const std::string& message,
                                          std::string_view endpoint, std::optional<std::int32_t> statusCode,
                                          std::exception_ptr inner) {
    return BrokerClientException(kind, message, std::string(endpoint), statusCode, nullptr, std::move(inner));
}

} // namespace Vestrel::Ilvane::Policy::Client
