/*
 * Builds the request addresses of a REST source and sends the requests, returning the body of a
 * successful answer as text.
 */
#include "src/RestSource/RestRequests.h"

#include "Vestrel/Tamsel/Core/SourceAddressRules.h"

#include "Lumapak/Core/Errors.h"

namespace Vestrel::Tamsel::Core::Detail {

namespace Net = Lumapak::Core::Net;

Net::Uri RestEndpoint(const SourceRecord& source, std::string_view path) {
    std::string address = source.Arg.value_or("");
    // All slashes at the end are removed, as the path brings its own: "host/api//" with
    // "/information" gives "host/api/information". A source without an address leaves just the
    // path, which then has to pass the checks below.
    while (!address.empty() && address.back() == '/') {
        address.pop_back();
    }
    address += path;
    SourceAddressRules::Current().RequireAllowed(address);
    auto uri = Net::Uri::TryCreate(address, Net::UriKind::Absolute);
    if (!uri) {
        // User information in the address is masked, since the message may be shown or logged.
        throw Lumapak::Core::InvalidOperationError("The source address is not an https address: " +
                                                   Net::MaskUriUserInfo(address));
    }
    return *uri;
}

std::string SendRestRequest(const Net::HttpClient& client, const Net::Uri& address,
                            const Net::HttpRequestHeaders& headers, std::optional<std::string> body) {
    // The presence of a body decides the method, so an empty but present body is still sent as a
    // POST.
    const Net::HttpResponseMessage response =
        body ? client.Post(address, std::move(*body), "application/json; charset=utf-8", headers)
             : client.Send(Net::HttpMethod::Get, address, headers);
    response.EnsureSuccessStatusCode();
    return response.ReadAsString();
}

} // namespace Vestrel::Tamsel::Core::Detail
