#pragma once
// The self-update client of the maker's update service: its configuration and the completeness
// check, the strict helpers the check and the download share, and the signed metadata check with its
// anti-rollback state.
//
// Checks of every client in the process run one at a time behind one gate; the state file
// "services-update-state.json" in the client's "VkzServices" folder is touched only under it and only
// through the platform's atomic write.

#include "Lumapak/Core/Net/HttpClient.h"
#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "VKZ/UpdateManager/Trust/HttpsAddress.h"
#include "VKZ/UpdateManager/Trust/P256PublicKey.h"
#include "VKZ/UpdateManager/Trust/ServiceUpdateRecords.h"
#include "VKZ/UpdateManager/Trust/ServiceVersion.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::Platform {
class Process;
}

namespace VKZ::UpdateManager::Trust {

// The GET request of one metadata check.
struct ServiceMetadataRequest {
    Lumapak::Core::Net::Uri Address;
    Lumapak::Core::Net::HttpRequestHeaders Headers;
};

class VkzServiceUpdates {
public:
    static constexpr std::string_view ProductIdentifier = "vkz-update-manager";
    static constexpr std::string_view EndpointPath = "/v1/products/vkz-update-manager/updates";
    static constexpr std::string_view StateFolderName = "VkzServices";
    static constexpr std::string_view StateFileName = "services-update-state.json";
    static constexpr std::uint64_t MaxStateFileBytes = 16384;
    static constexpr std::uint64_t MaxResponseBytes = 65536;
    static constexpr std::size_t MaxMetadataCharacters = 65536;
    static constexpr std::chrono::seconds CheckTimeLimit{20};
    static constexpr std::chrono::seconds ClientTimeout{300};
    static constexpr std::int64_t MaxValiditySeconds = 600;
    static constexpr std::int64_t MaxClockLagSeconds = 300;
    static constexpr std::int64_t MaxInstallerBytes = 1073741824;
    static constexpr std::string_view StagingFolderName = "ServiceUpdateStaging";
    static constexpr std::chrono::seconds DownloadTimeLimit{300};

    // A client over `configuration` whose state lives in `dataDirectory`/"VkzServices".
    VkzServiceUpdates(ServiceUpdateConfiguration configuration, const std::filesystem::path& dataDirectory);

    // The client built into the program: the maker's endpoint and key, no installer publisher and no
    // MSI certificate, so every release found is only announced.
    static VkzServiceUpdates CreateProduction(const std::filesystem::path& dataDirectory, bool requestMsiMetadata);
    static ServiceUpdateConfiguration ProductionConfiguration(bool requestMsiMetadata);

    const ServiceUpdateConfiguration& Configuration() const noexcept { return configuration_; }
    const std::filesystem::path& StateFolder() const noexcept { return stateFolder_; }
    const std::filesystem::path& StatePath() const noexcept { return statePath_; }

    // An executable installer may be downloaded and started after the user's confirmation.
    bool CanInstallUpdates() const;
    // The user is pointed to the online MSI setup.
    bool CanInstallMsi() const;

    // Returns, or raises the first failure: InvalidDataError, or CryptographicError for a key that
    // does not import.
    static void ValidateConfiguration(const ServiceUpdateConfiguration& configuration);

    // Raises InvalidDataError "VKZ-Updates erfordern eine freigegebene HTTPS-Adresse." unless the text
    // is an absolute https address without user information and fragment (a query may follow).
    static HttpsAddress Https(const OptionalText& text);
    static bool IsSha256(const OptionalText& text);
    // Three parts of 1 to 9 digits without leading zeros; InvalidDataError "Ungültige VKZ-Version."
    static ServiceVersion VersionNumber(const OptionalText& text);
    // CryptographicError for coordinates that are not 32 bytes each or a point the library refuses.
    static P256PublicKey PublicKey(const ServiceUpdateKey& key);
    // base64url without padding.
    static std::string Encode(std::string_view bytes);
    // Only canonical unpadded base64url; CryptographicError otherwise.
    static std::string Decode(std::string_view text);

    // "ServiceUpdateStaging" in the state folder: where installers are downloaded to and kept.
    std::filesystem::path StagingFolder() const { return stateFolder_ / StagingFolderName; }

    // Returns when CanInstallUpdates, else raises InvalidOperationError "Die Installation von
    // VKZ-Eigenupdates ist noch nicht freigegeben.".
    void RequireInstallerPublisher() const;
    // The download the user confirmed: DownloadPackageAsync, which passes the publisher gate first.
    Lumapak::Core::Runtime::Task<std::filesystem::path> DownloadAsync(
        ServiceRelease release, Lumapak::Core::Runtime::CancellationToken token = {}) const;
    // RequireInstallerPublisher, then streams the release's installer into a new file of the staging
    // folder within 300 s, refusing a body longer or shorter than the signed size, and verifies it;
    // gives its full path. The staging folder must not be a link (InvalidDataError "Der
    // VKZ-Downloadordner verweist auf einen anderen Pfad."), and it and its parent must belong to
    // this user with no one else allowed to write them (InvalidDataError "Der VKZ-Downloadordner ist
    // nicht allein diesem Benutzer vorbehalten."), both before any network access. Any failure
    // deletes the file and passes on unchanged.
    Lumapak::Core::Runtime::Task<std::filesystem::path> DownloadPackageAsync(
        ServiceRelease release, Lumapak::Core::Runtime::CancellationToken token = {}) const;
    // Returns when the file (`stream` at its start, `path` naming it) has the release's size and
    // SHA-256 (CryptographicError), the configured publisher's valid signature (CryptographicError)
    // and the release's product version (InvalidDataError); raises the first failed check.
    void VerifyFile(std::istream& stream, const std::filesystem::path& path, const ServiceRelease& release) const;
    // A full check (gate, fresh nonce, state moved forward) must offer exactly `release`, all seven
    // members; InvalidDataError "Das VKZ-Update wurde zurückgezogen oder geändert. Bitte erneut
    // prüfen." otherwise, the check's own failure unchanged.
    Lumapak::Core::Runtime::Task<void> RequireCurrentOfferAsync(
        ServiceRelease release, std::string currentVersion, Lumapak::Core::Runtime::CancellationToken token = {}) const;
    // Checks the release is still offered, the path lies in the staging folder, that folder and its
    // parent are still this user's alone (as for the download) and the file still verifies, then
    // opens it through the shell (no arguments) while holding it open for reading;
    // gives the started process, which is not awaited. IoError "VKZ-Installer konnte nicht geöffnet
    // werden." when none starts.
    Lumapak::Core::Runtime::Task<std::shared_ptr<Lumapak::Platform::Process>> LaunchAsync(
        ServiceRelease release, std::filesystem::path installerPath, std::string currentVersion,
        Lumapak::Core::Runtime::CancellationToken token = {}) const;

    // Asks the service for a newer release than `currentVersion` and gives the verified offer, or
    // none when it reports none. Every verified answer moves the anti-rollback state forward. Waits
    // for the process's check gate without limit (the token ends the wait); the exchange is cancelled
    // 20 s after it starts.
    Lumapak::Core::Runtime::Task<std::optional<ServiceRelease>> CheckAsync(
        std::string currentVersion, Lumapak::Core::Runtime::CancellationToken token = {}) const;

    // Verifies signed metadata in JWS compact form against the configuration and this request; pure.
    static ServiceUpdateClaims VerifySignedMetadata(std::string_view metadata,
                                                    const ServiceUpdateConfiguration& configuration,
                                                    std::string_view currentVersion, std::string_view nonce,
                                                    std::int64_t now, std::int64_t minimumSequence);
    // The download address of an acceptable release; InvalidDataError otherwise.
    static HttpsAddress ResolvePackageUrl(const ServiceRelease& release,
                                          const ServiceUpdateConfiguration& configuration);
    // Whether the address has the shape the release's artifact kind requires.
    static bool MatchesInstallerPath(const ServiceRelease& release, const HttpsAddress& address,
                                     const ServiceVersion& version);

    ServiceMetadataRequest CreateMetadataRequest(const HttpsAddress& address) const;
    // A new client for the update service: no redirect followed, no content encoding offered or
    // decoded (bodies are read as sent), 300 s time-out.
    static Lumapak::Core::Net::HttpClient Client();

private:
    std::optional<ServiceRelease> Check(const std::string& currentVersion,
                                        const Lumapak::Core::Runtime::CancellationToken& token) const;
    std::filesystem::path DownloadPackage(const ServiceRelease& release,
                                          const Lumapak::Core::Runtime::CancellationToken& token) const;
    std::shared_ptr<Lumapak::Platform::Process> Launch(const ServiceRelease& release,
                                                       const std::filesystem::path& installerPath,
                                                       const std::string& currentVersion,
                                                       const Lumapak::Core::Runtime::CancellationToken& token) const;
    ServiceUpdateState ReadState() const;
    void WriteState(const ServiceUpdateState& state) const;

    ServiceUpdateConfiguration configuration_;
    std::filesystem::path stateFolder_;
    std::filesystem::path statePath_;
};

} // namespace VKZ::UpdateManager::Trust
