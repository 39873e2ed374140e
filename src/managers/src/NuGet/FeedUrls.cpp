/*
 * Small helpers for feed URLs and HTTP status codes. They bring scheme, host, port and path into a
 * comparable form, take user info out of plain http addresses, resolve links against a base
 * address and name status codes for messages.
 */
#include "src/NuGet/FeedUrls.h"

#include "Lumapak/Core/Text/Strings.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <map>

namespace Lumapak::PackageEngine::NuGet::Detail {

// Leaves out user info and the default port, so https with port 443 and https without a port give
// the same text, while http with 8080 keeps its port. Lowering comes last, so the port checks rely
// on Scheme() being lower case.
std::string SchemeAndAuthority(const Core::Net::Uri& url) {
    std::string text = url.Scheme() + "://" + url.Host();
    const auto port = url.Port();
    const bool defaultPort =
        !port || (url.Scheme() == "http" && *port == 80) || (url.Scheme() == "https" && *port == 443);
    if (!defaultPort) {
        text += ":" + std::to_string(*port);
    }
    return Core::Text::ToLowerInvariant(text);
}

// A path of /api/v2// becomes /api/v2, and a lone slash becomes empty.
std::string PathWithoutTrailingSlashes(const Core::Net::Uri& url) {
    std::string path = url.Path();
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

bool IsWebAddress(const Core::Net::Uri& url) { return url.IsWebAddress(); }

std::optional<Core::Net::Uri> TryWebAddress(std::string_view text) { return Core::Net::Uri::TryCreateWebAddress(text); }

// Removes user name and password from an http address; with any other scheme the address is
// returned as it is. It also comes back unchanged when its text cannot be parsed or the stripped
// form is not accepted.
Core::Net::Uri RequestAddress(const Core::Net::Uri& url) {
    if (url.Scheme() != "http" || url.UserInfo().empty()) {
        return url;
    }
    const auto& text = url.OriginalString();
    const auto parsed = boost::urls::parse_uri(boost::core::string_view(text.data(), text.size()));
    if (!parsed) {
        return url;
    }
    // The parse result is a view into the original text, so an owning copy is needed before
    // anything can be removed.
    boost::urls::url stripped(*parsed);
    stripped.remove_userinfo();
    const auto reparsed = Core::Net::Uri::TryCreate(std::string(stripped.buffer()), Core::Net::UriKind::Absolute);
    return reparsed ? *reparsed : url;
}

std::string StatusName(int status) {
    static const std::map<int, std::string_view> names = {
        {300, "MultipleChoices"},
        {301, "MovedPermanently"},
        {302, "Found"},
        {303, "SeeOther"},
        {304, "NotModified"},
        {307, "TemporaryRedirect"},
        {308, "PermanentRedirect"},
        {400, "BadRequest"},
        {401, "Unauthorized"},
        {402, "PaymentRequired"},
        {403, "Forbidden"},
        {404, "NotFound"},
        {405, "MethodNotAllowed"},
        {406, "NotAcceptable"},
        {407, "ProxyAuthenticationRequired"},
        {408, "RequestTimeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {429, "TooManyRequests"},
        {500, "InternalServerError"},
        {501, "NotImplemented"},
        {502, "BadGateway"},
        {503, "ServiceUnavailable"},
        {504, "GatewayTimeout"},
    };
    const auto found = names.find(status);
    // A code that is not in the table is given as its number, so 418 becomes "418".
    return found == names.end() ? std::to_string(status) : std::string(found->second);
}

// Resolves a link by the usual URI rules, where a relative path replaces the last segment of the
// base: Next against /nuget/v2/Search gives /nuget/v2/Next. The base must be absolute, while the
// reference may be either and, if absolute, can lead to another host.
std::optional<std::string> ResolveReference(std::string_view base, std::string_view reference) {
    const auto parsedBase = boost::urls::parse_uri(boost::core::string_view(base.data(), base.size()));
    const auto parsedReference =
        boost::urls::parse_uri_reference(boost::core::string_view(reference.data(), reference.size()));
    if (!parsedBase || !parsedReference) {
        return std::nullopt;
    }
    boost::urls::url resolved;
    if (!boost::urls::resolve(*parsedBase, *parsedReference, resolved)) {
        return std::nullopt;
    }
    std::string text(resolved.buffer());
    // The result is checked after resolving, because an absolute reference brings its own scheme.
    if (!TryWebAddress(text)) {
        return std::nullopt;
    }
    return text;
}

} // namespace Lumapak::PackageEngine::NuGet::Detail
