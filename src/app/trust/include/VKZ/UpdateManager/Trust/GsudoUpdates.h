#pragma once
// gsudo updates: the check of the project's latest release, the verified installation of an offered
// release below "GsudoUpdates" in the data directory, and the receipt "active.json" that names the
// copy in use and is verified again on every use.
//
// Nothing the network or the data folder says is trusted before its check: every download and
// extraction is bounded in size (and the downloads in time), every path stays inside the gsudo
// folder, and a new copy becomes active only by the atomic replacement of the receipt.

#include "Lumapak/Core/Net/HttpClient.h"
#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Runtime/OverrideSlot.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/Security/SignatureCheck.h"
#include "VKZ/UpdateManager/Trust/GsudoRecords.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace VKZ::UpdateManager::Trust {

// A stable gsudo version x.y.z.
struct GsudoVersion {
    std::int32_t Major = 0;
    std::int32_t Minor = 0;
    std::int32_t Build = 0;
    auto operator<=>(const GsudoVersion&) const = default;
};

// Where gsudo releases come from and who must have signed them. The program's values are build
// settings; tests put their own in effect with ScopedGsudoSourcesOverride.
struct GsudoSources {
    std::string ReleaseEndpoint; // the project's latest-release document
    std::string DownloadLocation; // every archive lies at this + "v" + version + "/gsudo.portable.zip"
    std::string LicenseLocation; // the licence text lies at this + "v" + version + "/LICENSE.txt"
    std::string Publisher; // the signer name gsudo.exe must carry, exactly
    bool operator==(const GsudoSources&) const = default;

    static GsudoSources Production();
    // The override in effect, else Production().
    static GsudoSources Current();
};

// Puts `sources` in effect for the scope's lifetime; they must outlive it.
class ScopedGsudoSourcesOverride : public Lumapak::Core::Runtime::ScopedOverride<GsudoSources> {
public:
    explicit ScopedGsudoSourcesOverride(GsudoSources& sources);
};

// Reads up to the given number of bytes into the buffer; 0 at the end. Writes all bytes given.
using GsudoByteReader = std::function<std::size_t(char* buffer, std::size_t size)>;
using GsudoByteWriter = std::function<void(const char* data, std::size_t size)>;

class GsudoUpdates {
public:
    static constexpr GsudoVersion MinimumVersion{2, 6, 1};
    static constexpr std::string_view DefaultCurrentVersion = "2.6.1";
    static constexpr std::string_view AssetName = "gsudo.portable.zip";
    static constexpr std::string_view UserAgent = "VKZ-UpdateManager/0.4.3";
    static constexpr std::string_view Accept = "application/vnd.github+json";
    static constexpr std::chrono::seconds RequestTimeLimit{30};
    static constexpr std::int64_t MaxReleaseDocumentBytes = 2097152;
    static constexpr std::int64_t MaxArchiveBytes = 67108864;
    static constexpr std::int64_t MaxExecutableBytes = 16777216;
    static constexpr std::int64_t MaxNoticeBytes = 131072;
    static constexpr std::size_t MaxNotices = 16;
    static constexpr std::int64_t MaxReceiptBytes = 16384;
    static constexpr std::size_t CopyBufferBytes = 65536;
    static constexpr std::string_view FolderName = "GsudoUpdates";
    static constexpr std::string_view ReceiptName = "active.json";

    // --- Release check ---

    // The version of the helper in use: the product version of the file at the elevation tool path
    // up to its first "+", else "2.6.1".
    static std::string CurrentVersion();
    // Asks the project for its latest release: an offer for a stable release newer than
    // `currentVersion`, or none. HTTP, time-out and cancellation failures pass unchanged; a refused
    // answer raises InvalidDataError.
    static Lumapak::Core::Runtime::Task<std::optional<GsudoUpdateOffer>> CheckForVersionAsync(
        std::string currentVersion, Lumapak::Core::Runtime::CancellationToken token = {});
    static std::optional<GsudoUpdateOffer> CheckForVersion(const std::string& currentVersion,
                                                           const Lumapak::Core::Runtime::CancellationToken& token);
    // The offer a release document makes; InvalidDataError for a document or offer it refuses.
    static std::optional<GsudoUpdateOffer> ParseOffer(std::string_view document, std::string_view currentVersion);
    // Returns, or raises InvalidDataError "Die Herkunft oder der Prüfhash des gsudo-Angebots ist
    // ungültig." for an offer whose version, address, digest or size is not acceptable.
    static void ValidateOffer(const GsudoUpdateOffer& offer);
    // Three parts of ASCII digits, each a 32-bit number; none for anything else.
    static std::optional<GsudoVersion> StableVersion(std::string_view text);
    // 64 hexadecimal digits of either case.
    static bool HashText(std::string_view text);
    // The one client of every gsudo request: no proxy, 30 s, the program's User-Agent and Accept.
    static const Lumapak::Core::Net::HttpClient& Client();
    // Copies in chunks of 64 KiB until the reader ends; raises InvalidDataError "Die gsudo-Daten
    // überschreiten die zulässige Größe." before writing the chunk that passes `limit`, so at most
    // `limit` bytes are written.
    static void CopyBounded(const GsudoByteReader& read, const GsudoByteWriter& write, std::int64_t limit,
                            const Lumapak::Core::Runtime::CancellationToken& token = {});
    static std::string ReadBounded(const GsudoByteReader& read, std::int64_t limit,
                                   const Lumapak::Core::Runtime::CancellationToken& token = {});

    // --- Installation and receipt ---

    // "GsudoUpdates" in the engine's data directory.
    static std::filesystem::path Folder();
    // Checks that the project still offers exactly `offer` ("Das gsudo-Angebot hat sich geändert.
    // Bitte erneut prüfen." otherwise) and installs it.
    static Lumapak::Core::Runtime::Task<void> InstallAsync(GsudoUpdateOffer offer,
                                                           Lumapak::Core::Runtime::CancellationToken token = {});
    static void Install(const GsudoUpdateOffer& offer, const Lumapak::Core::Runtime::CancellationToken& token);
    // Downloads, checks, unpacks and activates the offer; on any failure the receipt in force stays
    // and the staging folder is removed.
    static Lumapak::Core::Runtime::Task<void> InstallVerifiedAsync(
        GsudoUpdateOffer offer, Lumapak::Core::Runtime::CancellationToken token = {});
    static void InstallVerified(const GsudoUpdateOffer& offer, const Lumapak::Core::Runtime::CancellationToken& token);
    // The verified stored gsudo.exe the receipt in `gsudoFolder` names, or none without a receipt.
    // A receipt that records a signer is held to it; one without signer members (the six-member
    // form) only to the publisher's name. Raises InvalidDataError when the receipt, the stored files
    // or the signature do not verify,
    // and the file system's error when they cannot be read.
    static std::optional<std::filesystem::path> InstalledPath(const std::filesystem::path& gsudoFolder);
    // The trusted signature of a gsudo.exe of `expectedVersion` signed by the publisher, or
    // InvalidDataError "Herausgeber, Signatur oder Version des gsudo-Helpers stimmen nicht überein.".
    static Lumapak::Core::Security::SignatureCheck VerifyExecutable(const std::filesystem::path& executable,
                                                                    std::string_view expectedVersion);
    // The full path of `relative` inside `root`, or IoError "Der gsudo-Pfad liegt außerhalb seines
    // Datenordners." when it leaves the root or the root is a link.
    static std::filesystem::path OwnedPath(const std::filesystem::path& root, const std::filesystem::path& relative);
    // Version, "-" and the first 16 digits of the executable's SHA-256 in upper case.
    static std::string VersionDirectory(const GsudoReceipt& receipt);
    // 64 upper-case hexadecimal digits of the file's SHA-256.
    static std::string HashFile(const std::filesystem::path& file);

    // For tests: called with the name of each installation step as it starts ("download",
    // "extract", "verify", "license", "store", "activate", "activated"); none by default.
    static void SetStepObserver(std::function<void(std::string_view)> observer);
};

} // namespace VKZ::UpdateManager::Trust
