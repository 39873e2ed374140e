#include "Lumapak/Core/Net/Uri.h"

#include "Lumapak/Core/Logging/SecretRedaction.h"

#include "Lumapak/Core/Text/Strings.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>
#include <vector>

namespace Lumapak::Core::Net {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsHexDigit(char c) { return Text::IsAsciiDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

unsigned HexValue(char c) { return Text::IsAsciiDigit(c) ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10); }

bool StartsEscape(std::string_view text, std::size_t i) {
    return text[i] == '%' && i + 2 < text.size() && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2]);
}

void AppendEscape(std::string& out, unsigned char byte) {
    out += '%';
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0x0F];
}

bool IsUnreserved(char c) {
    return Text::IsAsciiLetterOrDigit(c) || std::string_view("-._~").find(c) != std::string_view::npos;
}

// What a path holds raw: unreserved characters, sub-delimiters, ":", "@" and "/".
bool IsRawPathChar(char c) {
    return IsUnreserved(c) || std::string_view("!$&'()*+,;=:@/").find(c) != std::string_view::npos;
}

std::string EscapePath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (IsRawPathChar(path[i]) || StartsEscape(path, i)) {
            out += path[i];
        } else {
            AppendEscape(out, static_cast<unsigned char>(path[i]));
        }
    }
    return out;
}

// Only bytes beyond ASCII: anything else a host may not hold leaves the authority malformed.
std::string EscapeNonAscii(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            AppendEscape(out, static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    return out;
}

// The host's normal form: escapes of unreserved characters and of UTF-8 text are decoded, letters
// (beyond ASCII too) are lower-cased, and every other escape is kept with upper-case digits. Bytes
// that are no UTF-8 stay escaped, so two hosts that differ in them never read alike.
std::string NormaliseHostName(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (StartsEscape(text, i)) {
            const unsigned byte = HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]);
            if (byte >= 0x80 || IsUnreserved(static_cast<char>(byte))) {
                bytes += static_cast<char>(byte);
            } else {
                AppendEscape(bytes, static_cast<unsigned char>(byte));
            }
            i += 2;
            continue;
        }
        bytes += text[i];
    }
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '%') {
            out.append(bytes, i, 3);
            i += 3;
        } else if (byte < 0x80) {
            out += static_cast<char>(Text::ToLowerInvariant(static_cast<char32_t>(byte)));
            ++i;
        } else {
            std::size_t next = i;
            const char32_t codePoint = Text::DecodeUtf8(bytes, next);
            if (next == i + 1) {
                AppendEscape(out, byte);
            } else {
                Text::AppendUtf8(out, Text::ToLowerInvariant(codePoint));
            }
            i = next;
        }
    }
    return out;
}

// The host as written with only its ASCII letters lower-cased, every escape kept.
std::string LowerCaseKeepingEscapes(std::string_view host) {
    std::string out;
    out.reserve(host.size());
    for (std::size_t i = 0; i < host.size(); ++i) {
        if (StartsEscape(host, i)) {
            out.append(host, i, 3);
            i += 2;
            continue;
        }
        out += static_cast<char>(Text::ToLowerInvariant(static_cast<char32_t>(static_cast<unsigned char>(host[i]))));
    }
    return out;
}

// Whether a location text is still an address the parser takes.
bool Parses(std::string_view location) {
    const std::string escaped = EscapeNonAscii(location);
    const auto parsed = boost::urls::parse_uri(boost::core::string_view(escaped.data(), escaped.size()));
    if (!parsed || !parsed->has_authority()) {
        return false;
    }
    const auto path = parsed->encoded_path();
    return path.empty() || path.front() == '/';
}

void UpperCaseEscapes(std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (StartsEscape(text, i)) {
            text[i + 1] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1])));
            text[i + 2] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 2])));
            i += 2;
        }
    }
}

// The schemes whose default port is left out of a location.
std::optional<int> DefaultPort(std::string_view scheme) {
    static constexpr std::array<std::pair<std::string_view, int>, 23> kPorts{{
        {"dict", 2628}, {"ftp", 21},    {"ftps", 990},  {"gopher", 70}, {"gophers", 70}, {"http", 80},
        {"https", 443}, {"imap", 143},  {"imaps", 993}, {"ldap", 389},  {"ldaps", 636},  {"mqtt", 1883},
        {"pop3", 110},  {"pop3s", 995}, {"rtmp", 1935}, {"rtsp", 554},  {"scp", 22},     {"sftp", 22},
        {"smb", 445},   {"smbs", 445},  {"smtp", 25},   {"smtps", 465}, {"telnet", 23},
    }};
    for (const auto& [name, port] : kPorts) {
        if (name == scheme) {
            return port;
        }
    }
    return std::nullopt;
}

// Dot segments go as when a relative reference is resolved; escaped dots are no dot segments.
std::string RemoveDotSegments(std::string_view path) {
    if (path.empty()) {
        return {};
    }
    std::vector<std::string_view> kept;
    bool endsInDirectory = false;
    for (std::size_t start = 1;;) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        endsInDirectory = segment == "." || segment == "..";
        if (segment == "..") {
            if (!kept.empty()) {
                kept.pop_back();
            }
        } else if (segment != ".") {
            kept.push_back(segment);
        }
        if (end == path.size()) {
            break;
        }
        start = end + 1;
    }
    std::string out;
    for (const auto segment : kept) {
        out += '/';
        out += segment;
    }
    if (endsInDirectory || kept.empty()) {
        out += '/';
    }
    return out;
}

// The parser's own port number wraps around beyond 65535 ("99999" reads as 34463).
std::optional<int> PortNumber(boost::core::string_view digits) {
    int port = 0;
    for (const char c : digits) {
        port = port * 10 + (c - '0');
        if (port > 65535) {
            return std::nullopt;
        }
    }
    return port;
}

bool IsSchemeText(std::string_view scheme) {
    if (scheme.empty() || !Text::IsAsciiLetter(scheme.front())) {
        return false;
    }
    for (const char c : scheme) {
        if (!Text::IsAsciiLetterOrDigit(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<Uri> Uri::TryCreateWebAddress(std::string_view text) {
    auto url = TryCreate(text, UriKind::Absolute);
    if (!url || !url->IsWebAddress()) {
        return std::nullopt;
    }
    return url;
}

bool Uri::IsWebAddress() const noexcept {
    return IsAbsoluteUri() && (scheme_ == "http" || scheme_ == "https") && !host_.empty();
}

std::optional<Uri> Uri::TryCreate(std::string_view text, UriKind kind) {
    auto parsed = boost::urls::parse_uri_reference(boost::core::string_view(text.data(), text.size()));
    if (!parsed) {
        return std::nullopt;
    }
    const boost::urls::url_view& view = *parsed;
    // After an authority the path is empty or starts with "/". The parser lets a port with other
    // characters ("proxy:80a", "bob:p#ss@proxy") run on into a path, which would name another host.
    if (view.has_authority() && !view.encoded_path().empty() && view.encoded_path().front() != '/') {
        return std::nullopt;
    }
    const bool absolute = view.has_scheme();
    if ((kind == UriKind::Absolute && !absolute) || (kind == UriKind::Relative && absolute)) {
        return std::nullopt;
    }
    Uri uri;
    uri.original_ = std::string(text);
    if (absolute) {
        uri.scheme_ = Text::ToLowerAscii(std::string_view(view.scheme().data(), view.scheme().size()));
    }
    if (view.has_userinfo()) {
        auto info = view.encoded_userinfo();
        uri.userInfo_ = std::string(info.data(), info.size());
    }
    auto host = view.encoded_host();
    uri.host_ = std::string(host.data(), host.size());
    if (view.has_port() && !view.port().empty()) {
        const auto port = PortNumber(view.port());
        if (!port) {
            return std::nullopt;
        }
        uri.port_ = port;
    }
    const auto path = view.encoded_path();
    uri.path_ = std::string(path.data(), path.size());
    uri.decodedPath_ = view.path();
    const auto query = view.encoded_query();
    uri.query_ = std::string(query.data(), query.size());
    const auto fragment = view.encoded_fragment();
    uri.fragment_ = std::string(fragment.data(), fragment.size());
    return uri;
}

std::optional<std::string> Uri::TryReduceToLocation(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || !IsSchemeText(text.substr(0, colon)) || text.substr(colon + 1, 2) != "//") {
        return std::nullopt;
    }
    const std::size_t authorityStart = colon + 3;
    const std::size_t authorityEnd = std::min(text.find_first_of("/?#", authorityStart), text.size());
    const std::size_t pathEnd = std::min(text.find_first_of("?#", authorityEnd), text.size());
    const std::string escaped = std::string(text.substr(0, authorityStart)) +
                                EscapeNonAscii(text.substr(authorityStart, authorityEnd - authorityStart)) +
                                EscapePath(text.substr(authorityEnd, pathEnd - authorityEnd));

    auto parsed = boost::urls::parse_uri(boost::core::string_view(escaped.data(), escaped.size()));
    if (!parsed || !parsed->has_authority()) {
        return std::nullopt;
    }
    const boost::urls::url_view& view = *parsed;
    const auto path = view.encoded_path();
    if (!path.empty() && path.front() != '/') {
        return std::nullopt;
    }

    const std::string scheme = Text::ToLowerAscii(std::string_view(view.scheme().data(), view.scheme().size()));
    std::string rest; // what follows the host
    if (view.has_port() && !view.port().empty()) {
        const auto port = PortNumber(view.port());
        if (!port) {
            return std::nullopt;
        }
        if (DefaultPort(scheme) != port) {
            rest += ':';
            rest += std::to_string(*port);
        }
    }
    rest += RemoveDotSegments(std::string_view(path.data(), path.size()));
    const auto join = [&](std::string_view host) {
        std::string reduced = scheme + "://";
        reduced += host;
        reduced += rest;
        UpperCaseEscapes(reduced);
        return reduced;
    };
    if (view.host_type() == boost::urls::host_type::ipv6) {
        return join("[" + view.host_ipv6_address().to_string() + "]");
    }
    const auto encoded = view.encoded_host();
    const std::string_view host(encoded.data(), encoded.size());
    std::string reduced = join(NormaliseHostName(host));
    // Decoding can turn a host the parser took as a name into one it refuses ("1%2E1%2E1%2E1%2Ex"
    // becomes "1.1.1.1.x", an address with a tail); such a host keeps its escapes, so the location
    // is still an address and reduces to itself.
    if (!Parses(reduced)) {
        reduced = join(LowerCaseKeepingEscapes(host));
    }
    return reduced;
}

std::string Uri::ToLogString() const { return MaskUriUserInfo(original_); }

std::optional<UserInfoSpan> FindUriUserInfo(std::string_view text) {
    std::size_t authorityStart = 0;
    if (auto sep = text.find("://"); sep != std::string_view::npos) {
        authorityStart = sep + 3;
    }
    std::size_t authorityEnd = text.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string_view::npos) {
        authorityEnd = text.size();
    }
    const auto authority = text.substr(authorityStart, authorityEnd - authorityStart);
    auto at = authority.rfind('@');
    if (at == std::string_view::npos) {
        // Text that is no URI may hold a user name and password with "/", "?" or "#" typed
        // unescaped, which end the authority early: everything up to the last "@" counts.
        const auto last = text.rfind('@');
        if (last == std::string_view::npos || last < authorityStart ||
            Uri::TryCreate(text, UriKind::RelativeOrAbsolute)) {
            return std::nullopt;
        }
        at = last - authorityStart;
    }
    return UserInfoSpan{authorityStart, at};
}

std::string EscapeUriData(std::string_view text) {
    // The redaction registers exactly this form beside each secret; one encoder serves both.
    return Logging::SecretRedaction::PercentEncode(text);
}

std::string PathToFileUrl(std::string_view path) {
    std::string slashed(path);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    // Escapes everything but what the part may hold raw; a "%" of the path is data, never an escape.
    const auto escape = [](std::string_view part, std::string_view rawToo) {
        std::string out;
        out.reserve(part.size());
        for (const char c : part) {
            if (IsUnreserved(c) || std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos ||
                rawToo.find(c) != std::string_view::npos) {
                out += c;
            } else {
                AppendEscape(out, static_cast<unsigned char>(c));
            }
        }
        return out;
    };
    if (slashed.starts_with("//")) {
        const std::size_t hostEnd = std::min(slashed.find('/', 2), slashed.size());
        return "file://" + escape(std::string_view(slashed).substr(2, hostEnd - 2), "") +
               escape(std::string_view(slashed).substr(hostEnd), ":@/");
    }
    return (slashed.starts_with('/') ? "file://" : "file:///") + escape(slashed, ":@/");
}

std::optional<std::string> FileUrlToPath(const Uri& url) {
    if (url.Scheme() != "file") {
        return std::nullopt;
    }
    const auto parsed =
        boost::urls::parse_uri(boost::core::string_view(url.OriginalString().data(), url.OriginalString().size()));
    if (!parsed) {
        return std::nullopt;
    }
    const std::string host = parsed->host();
    std::string path = parsed->path();
    if (!host.empty() && !Text::EqualsIgnoreCase(host, "localhost")) {
        std::replace(path.begin(), path.end(), '/', '\\');
        return "\\\\" + host + path;
    }
    if (path.empty()) {
        return std::nullopt;
    }
    // "/C:/feeds": the drive starts the path.
    if (path.size() >= 3 && path[0] == '/' && Text::IsAsciiLetter(path[1]) && path[2] == ':' &&
        (path.size() == 3 || path[3] == '/')) {
        path.erase(0, 1);
        std::replace(path.begin(), path.end(), '/', '\\');
    }
    return path;
}

std::string MaskUriUserInfo(std::string_view text) {
    const auto span = FindUriUserInfo(text);
    if (!span) {
        return std::string(text);
    }
    std::string masked(text.substr(0, span->Start));
    masked += "<vertraulich>";
    masked += text.substr(span->Start + span->Length);
    return masked;
}

} // namespace Lumapak::Core::Net
