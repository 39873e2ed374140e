#pragma once
// The requests of the REST client: the address of one endpoint of a source and one exchange whose
// failing status raises.

#include "Vestrel/Tamsel/Core/CoreRecords.h"

#include "Lumapak/Core/Net/HttpClient.h"

#include <optional>
#include <string>
#include <string_view>

namespace Vestrel::Tamsel::Core::Detail {

// The source's Arg without trailing "/" followed by `path`, checked against SourceAddressRules
// (InvalidOperationError when refused, or when it is no absolute address).
Lumapak::Core::Net::Uri RestEndpoint(const SourceRecord& source, std::string_view path);
// The body of a GET (no body given) or of a POST of `body` as UTF-8 JSON, as text; the client's
// errors propagate and a failing status raises HttpRequestError carrying it.
std::string SendRestRequest(const Lumapak::Core::Net::HttpClient& client, const Lumapak::Core::Net::Uri& address,
                            const Lumapak::Core::Net::HttpRequestHeaders& headers,
                            std::optional<std::string> body = std::nullopt);

} // namespace Vestrel::Tamsel::Core::Detail
