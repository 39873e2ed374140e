#pragma once
// The records of gsudo updates: an offered release, the release document the project's endpoint
// answers, and the receipt "active.json" of the copy in use. Value types: an absent text is none,
// and records compare by value.

#include "VKZ/UpdateManager/Trust/ServiceUpdateRecords.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace VKZ::UpdateManager::Trust {

// An offered gsudo release, handed from the check through the user's confirmation to the
// installation unchanged.
struct GsudoUpdateOffer {
    std::string Version; // x.y.z, without a leading "v"
    std::string Url; // the release archive's download address
    std::string Sha256; // the archive's SHA-256, 64 hexadecimal digits
    std::int64_t Size = 0; // the archive's size as the release states it
    bool operator==(const GsudoUpdateOffer&) const = default;
};

struct GsudoAsset {
    OptionalText Name;
    OptionalText Url; // "browser_download_url"
    OptionalText Digest; // "sha256:" and the hexadecimal digest
    std::int64_t Size = 0;
    bool operator==(const GsudoAsset&) const = default;
};

struct GsudoRelease {
    OptionalText Tag; // "tag_name"
    bool Draft = false;
    bool Prerelease = false;
    std::vector<GsudoAsset> Assets;
    bool operator==(const GsudoRelease&) const = default;
};

struct GsudoNotice {
    OptionalText File; // the notice's file name in the version folder
    OptionalText Sha256;
    bool operator==(const GsudoNotice&) const = default;
};

// The content of "active.json".
struct GsudoReceipt {
    std::int32_t SchemaVersion = 0;
    OptionalText Version;
    OptionalText Sha256; // of the stored gsudo.exe
    OptionalText ArchiveSha256; // of the release archive, as the offer gave it
    OptionalText LicenseSha256; // of the stored LICENSE.txt
    std::vector<GsudoNotice> Notices; // in extraction order
    // Who signed the stored gsudo.exe when it was installed: a later check accepts this certificate
    // again, or a renewed one of the same subject from the same issuer. All three are absent in
    // receipts of the six-member form, which pin no signer.
    OptionalText SignerCertificateSha256;
    OptionalText SignerSubject;
    OptionalText SignerIssuer;
    bool operator==(const GsudoReceipt&) const = default;
};

} // namespace VKZ::UpdateManager::Trust
