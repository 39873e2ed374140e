#pragma once
// An absolute HTTPS address as the self-update client checks it: no user information, no fragment.

#include "Lumapak/Core/Net/Uri.h"

#include <optional>
#include <string>

namespace VKZ::UpdateManager::Trust {

struct HttpsAddress {
    // The text as given.
    std::string Original;
    // Lower-case.
    std::string Host;
    // The port when one is written, the default 443 included.
    std::optional<int> Port;
    // As written (percent-encoded); empty or starting with "/".
    std::string Path;
    bool HasQuery = false;
    // As written, without the "?".
    std::string Query;

    // "https://" and the host, then ":" and the port only when it is not 443.
    std::string SchemeAndAuthority() const;
    // The address for the engine's HTTP client.
    Lumapak::Core::Net::Uri ToUri() const;
    bool operator==(const HttpsAddress&) const = default;
};

} // namespace VKZ::UpdateManager::Trust
