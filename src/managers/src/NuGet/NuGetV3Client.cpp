/*
 * Downloads one NuGet V3 document as text and reports the outcome through a flag and two output
 * arguments. An address that is not http or https is refused before a client is made, and
 * exceptions raised by the request are logged and turned into false.
 */
#include "Lumapak/PackageEngine/NuGet/NuGetV3Client.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Net/HttpClient.h"
#include "Lumapak/Core/Net/UserAgent.h"
#include "Lumapak/Core/Tools/Network.h"
#include "Lumapak/PackageEngine/NuGet/NuGetFeedCredentials.h"
#include "src/NuGet/FeedUrls.h"

#include <exception>

namespace Lumapak::PackageEngine::NuGet {

namespace {

namespace Net = Core::Net;
using Core::Logging::Logger;

} // namespace

std::string NuGetV3Client::UserAgent() { return Net::EngineUserAgent(); }

bool NuGetV3Client::TryDownloadString(const Net::Uri& url, std::optional<std::string_view> feedUrl, std::string& body,
                                      bool& notFound) {
    // Both outputs are reset first, so values from an earlier call cannot be mistaken for this
    // one's.
    body.clear();
    notFound = false;
    const std::string logged = Net::MaskUriUserInfo(url.ToString());
    if (!Detail::IsWebAddress(url)) {
        Logger::Warn("NuGet V3 request to Url=" + logged + " refused: only http and https addresses are requested",
                     "TryDownloadString");
        return false;
    }
    try {
        Net::HttpClient client(Core::CoreTools::GenericHttpClientParameters());
        client.AddDefaultRequestHeader("User-Agent", UserAgent());
        Net::HttpRequestHeaders headers;
        const auto address = Detail::RequestAddress(url);
        // Headers are worked out for the address that is really requested, with the feed's own
        // address given beside it.
        NuGetFeedCredentials::ApplyTo(headers, address, feedUrl);
        const auto response = client.Send(Net::HttpMethod::Get, address, headers);
        if (response.IsSuccessStatusCode()) {
            body = response.ReadAsString();
            return true;
        }
        // Only a 404 sets the flag; after any other failure it stays false, so false does not mean
        // that the document exists.
        notFound = response.StatusCode == 404;
        Logger::Debug("NuGet V3 request to Url=" + logged + " failed with status code " +
                          Detail::StatusName(response.StatusCode),
                      "TryDownloadString");
        return false;
    } catch (const std::exception& error) {
        Logger::Warn("NuGet V3 request to Url=" + logged + " threw an exception", "TryDownloadString");
        Logger::Warn(error, "TryDownloadString");
        return false;
    }
}

} // namespace Lumapak::PackageEngine::NuGet
