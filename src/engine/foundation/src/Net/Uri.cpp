#include "Lumapak/Core/Net/Uri.h"

#include "Lumapak/Core/Text/Strings.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace Lumapak::Core::Net {

namespace {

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

} // namespace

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
    return uri;
}

std::string Uri::ToLogString() const { return MaskUriUserInfo(original_); }

std::string MaskUriUserInfo(std::string_view text) {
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
        // unescaped, which end the authority early: everything up to the last "@" is masked.
        const auto last = text.rfind('@');
        if (last == std::string_view::npos || last < authorityStart ||
            Uri::TryCreate(text, UriKind::RelativeOrAbsolute)) {
            return std::string(text);
        }
        at = last - authorityStart;
    }
    std::string masked(text.substr(0, authorityStart));
    masked += "<vertraulich>";
    masked += text.substr(authorityStart + at);
    return masked;
}

} // namespace Lumapak::Core::Net
