// The manifest fetch of a REST source: one GET of every version of the package.
#include "Vestrel/Tamsel/Core/RestSource.h"

#include "src/RestSource/RestRequests.h"

namespace Vestrel::Tamsel::Core {

namespace Net = Lumapak::Core::Net;

RestSource::RestManifestResult RestSource::FetchManifestWithDocuments(const Net::HttpClient& client,
                                                                      const SourceRecord& source,
                                                                      const RestInformation& information,
                                                                      const std::string& packageId, const Text& version,
                                                                      const Text& channel) {
    // A null list of versions is passed on as an empty one, so ChooseContract decides in both
    // cases.
    const Text contract = ChooseContract(information.ServerSupportedVersions ? *information.ServerSupportedVersions
                                                                             : std::vector<std::string>{});
    // The identifier is escaped so that a character such as "/" in it can't split the path.
    const auto address = Detail::RestEndpoint(source, "/packageManifests/" + Net::EscapeUriData(packageId));
    // This "Version" header carries the contract version, "1.0.0" when none was chosen. The
    // package version is not sent; ParseRestManifest picks it from the answer.
    const std::string response = Detail::SendRestRequest(client, address, {{"Version", contract.value_or("1.0.0")}});
    return ParseRestManifest(response, packageId, version, channel);
}

} // namespace Vestrel::Tamsel::Core
