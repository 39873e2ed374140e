#pragma once
// How the engine's own web requests reach the network: the proxy (or none at all), redirects and
// decompression. A plain value; every HttpClient holds its own copy.

#include "Lumapak/Core/Net/NetworkCredential.h"
#include "Lumapak/Core/Net/Uri.h"

#include <optional>

namespace Lumapak::Core::Net {

struct WebProxy {
    Uri Address;
    // Offered to the proxy when it asks for credentials.
    std::optional<NetworkCredential> Credentials;
    bool operator==(const WebProxy&) const = default;
};

struct HttpClientHandler {
    // None: requests go out directly; no system or environment proxy is used either. With a proxy,
    // local addresses are not exempted from it.
    std::optional<WebProxy> Proxy;
    bool AllowAutoRedirect = true;
    int MaxAutomaticRedirections = 50;
    // Accept and decode every content encoding the transport supports (gzip, deflate, brotli).
    bool AutomaticDecompression = true;
    bool operator==(const HttpClientHandler&) const = default;
};

} // namespace Lumapak::Core::Net
