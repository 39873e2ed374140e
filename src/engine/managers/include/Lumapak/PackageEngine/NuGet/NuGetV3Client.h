#pragma once
// The client of NuGet v3 feeds. Every v3 request goes through TryDownloadString, which carries the
// feed's credential (NuGetFeedCredentials) and never raises: feed failures are logged and become
// a failed flag.

#include "Lumapak/Core/Net/Uri.h"

#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::NuGet {

class NuGetV3Client {
public:
    // "VKZUpdateManager/1.0.0.0 (<the maker's web address>)".
    static std::string UserAgent();

    // One GET of `url` on a client of its own (the user's proxy, redirects followed, every content
    // encoding, the default 100 s), with `feedUrl`'s credential when the request goes to that
    // feed's own scheme, host and port. True with `body` the decoded text on a success status;
    // otherwise false, with `notFound` telling a 404. Only absolute http and https addresses are
    // requested; any other is refused (false) without a request.
    static bool TryDownloadString(const Core::Net::Uri& url, std::optional<std::string_view> feedUrl, std::string& body,
                                  bool& notFound);
};

} // namespace Lumapak::PackageEngine::NuGet
