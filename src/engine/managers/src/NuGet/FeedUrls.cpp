#include "src/NuGet/FeedUrls.h"

#include "Lumapak/Core/Text/Strings.h"

namespace Lumapak::PackageEngine::NuGet::Detail {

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

std::string PathWithoutTrailingSlashes(const Core::Net::Uri& url) {
    std::string path = url.Path();
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

bool IsWebAddress(const Core::Net::Uri& url) {
    return url.IsAbsoluteUri() && (url.Scheme() == "http" || url.Scheme() == "https") && !url.Host().empty();
}

std::optional<Core::Net::Uri> TryWebAddress(std::string_view text) {
    auto url = Core::Net::Uri::TryCreate(text, Core::Net::UriKind::Absolute);
    if (!url || !IsWebAddress(*url)) {
        return std::nullopt;
    }
    return url;
}

} // namespace Lumapak::PackageEngine::NuGet::Detail
