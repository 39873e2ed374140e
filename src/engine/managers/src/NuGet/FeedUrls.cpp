/*
 * Reduces feed addresses to comparable pieces and passes the web address checks on to Uri.
 */
#include "src/NuGet/FeedUrls.h"

#include "Lumapak/Core/Text/Strings.h"

namespace Lumapak::PackageEngine::NuGet::Detail {

std::string SchemeAndAuthority(const Core::Net::Uri& url) {
    std::string text = url.Scheme() + "://" + url.Host();
    const auto port = url.Port();
    // Port 443 is dropped for https but kept for http, so a written default port compares equal to
    // none.
    const bool defaultPort =
        !port || (url.Scheme() == "http" && *port == 80) || (url.Scheme() == "https" && *port == 443);
    if (!defaultPort) {
        text += ":" + std::to_string(*port);
    }
    return Core::Text::ToLowerInvariant(text);
}

std::string PathWithoutTrailingSlashes(const Core::Net::Uri& url) {
    std::string path = url.Path();
    // A path of slashes alone becomes empty, the same as no path.
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

bool IsWebAddress(const Core::Net::Uri& url) { return url.IsWebAddress(); }

std::optional<Core::Net::Uri> TryWebAddress(std::string_view text) { return Core::Net::Uri::TryCreateWebAddress(text); }

} // namespace Lumapak::PackageEngine::NuGet::Detail
