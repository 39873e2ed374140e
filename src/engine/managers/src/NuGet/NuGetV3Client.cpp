/*
 * Downloads one text document from a NuGet V3 feed and reports the outcome as a bool, a body and a
 * separate not-found flag. The address is first masked for the log and checked to be http or
 * https, before a client is built. Credentials for the feed are then applied to the request's
 * headers from the address and the optional feed URL. A refused address, a failing status or a
 * standard exception during the request ends in a log line and false, so the caller decides what a
 * failed download means.
 */
#include "Lumapak/PackageEngine/NuGet/NuGetV3Client.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Net/HttpClient.h"
#include "Lumapak/Core/Net/UserAgent.h"
#include "Lumapak/Core/Tools/Network.h"
#include "Lumapak/PackageEngine/NuGet/NuGetFeedCredentials.h"
#include "src/NuGet/FeedUrls.h"

#include <exception>
#include <map>

namespace Lumapak::PackageEngine::NuGet {

namespace {

namespace Net = Core::Net;
using Core::Logging::Logger;

// The status's symbolic name as the feeds' own tooling writes it; its number when it has none.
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
    // A code missing from the table is written as its digits, so 418 gives "418" while 404 gives
    // "NotFound".
    const auto found = names.find(status);
    return found == names.end() ? std::to_string(status) : std::string(found->second);
}

} // namespace

std::string NuGetV3Client::UserAgent() { return Net::EngineUserAgent(); }

bool NuGetV3Client::TryDownloadString(const Net::Uri& url, std::optional<std::string_view> feedUrl, std::string& body,
                                      bool& notFound) {
    // Both outputs are reset before the first return, so a failed call leaves no body or flag from
    // an earlier one.
    body.clear();
    notFound = false;
    // User info inside the address would otherwise reach the log; the request itself still uses
    // the unmasked address.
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
        NuGetFeedCredentials::ApplyTo(headers, url, feedUrl);
        const auto response = client.Send(Net::HttpMethod::Get, url, headers);
        if (response.IsSuccessStatusCode()) {
            body = response.ReadAsString();
            return true;
        }
        // Just 404 sets the flag: a 410 or a 500 returns false with notFound still false.
        notFound = response.StatusCode == 404;
        Logger::Debug("NuGet V3 request to Url=" + logged + " failed with status code " +
                          StatusName(response.StatusCode),
                      "TryDownloadString");
        return false;
    } catch (const std::exception& error) {
        Logger::Warn("NuGet V3 request to Url=" + logged + " threw an exception", "TryDownloadString");
        Logger::Warn(error, "TryDownloadString");
        return false;
    }
}

} // namespace Lumapak::PackageEngine::NuGet
