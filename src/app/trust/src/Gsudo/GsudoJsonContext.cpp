/*
 * Translates gsudo's release answer and installation receipt between JSON text and the component's
 * own records. Each reader parses the text, binds it to a wire struct whose members are the JSON
 * keys, and copies that into the public type; the writer goes the opposite way. A document that is
 * JSON null gives no record, while a list without a value becomes an empty one, so callers can
 * tell a missing document from one without entries.
 */
#include "VKZ/UpdateManager/Trust/GsudoJsonContext.h"

#include "Lumapak/Core/Json/Binding.h"

#include <boost/describe/class.hpp>

namespace VKZ::UpdateManager::Trust {

namespace GsudoWire {

// The records as they stand in the documents: member names are the JSON names.
struct Asset {
    OptionalText name;
    OptionalText browser_download_url;
    OptionalText digest;
    std::int64_t size = 0;
};
// Boost.Describe exposes just the members listed here, so a new field has to be added to both the
// struct and this list.
BOOST_DESCRIBE_STRUCT(Asset, (), (name, browser_download_url, digest, size))

struct Release {
    OptionalText tag_name;
    bool draft = false;
    bool prerelease = false;
    std::optional<std::vector<Asset>> assets;
};
BOOST_DESCRIBE_STRUCT(Release, (), (tag_name, draft, prerelease, assets))

struct Notice {
    OptionalText File;
    OptionalText Sha256;
};
BOOST_DESCRIBE_STRUCT(Notice, (), (File, Sha256))

struct Receipt {
    std::int32_t SchemaVersion = 0;
    OptionalText Version;
    OptionalText Sha256;
    OptionalText ArchiveSha256;
    OptionalText LicenseSha256;
    std::optional<std::vector<Notice>> Notices;
    OptionalText SignerCertificateSha256;
    OptionalText SignerSubject;
    OptionalText SignerIssuer;
};
BOOST_DESCRIBE_STRUCT(Receipt, (),
                      (SchemaVersion, Version, Sha256, ArchiveSha256, LicenseSha256, Notices, SignerCertificateSha256,
                       SignerSubject, SignerIssuer))

} // namespace GsudoWire

namespace {

namespace Json = Lumapak::Core::Json;

// The null test comes before the binding, so the literal `null` is reported as no record rather
// than bound as an object. Errors from parsing or binding are not caught here and reach the
// caller.
template <class W> std::optional<W> Read(std::string_view text) {
    const boost::json::value document = Json::ParseJson(text);
    if (document.is_null()) {
        return std::nullopt;
    }
    return Json::FromJson<W>(document);
}

} // namespace

std::optional<GsudoRelease> GsudoJsonContext::ReadRelease(std::string_view text) {
    const auto wire = Read<GsudoWire::Release>(text);
    if (!wire) {
        return std::nullopt;
    }
    GsudoRelease release{wire->tag_name, wire->draft, wire->prerelease, {}};
    for (const auto& asset : wire->assets.value_or(std::vector<GsudoWire::Asset>{})) {
        release.Assets.push_back({asset.name, asset.browser_download_url, asset.digest, asset.size});
    }
    return release;
}

std::optional<GsudoReceipt> GsudoJsonContext::ReadReceipt(std::string_view text) {
    const auto wire = Read<GsudoWire::Receipt>(text);
    if (!wire) {
        return std::nullopt;
    }
    // Filled by position: neighbouring members share the type OptionalText, so two swapped values
    // would still compile and would put a digest under the wrong name. The empty braces are the
    // notices, which the loop adds.
    GsudoReceipt receipt{wire->SchemaVersion,           wire->Version,       wire->Sha256,
                         wire->ArchiveSha256,           wire->LicenseSha256, {},
                         wire->SignerCertificateSha256, wire->SignerSubject, wire->SignerIssuer};
    for (const auto& notice : wire->Notices.value_or(std::vector<GsudoWire::Notice>{})) {
        receipt.Notices.push_back({notice.File, notice.Sha256});
    }
    return receipt;
}

std::string GsudoJsonContext::WriteReceipt(const GsudoReceipt& receipt) {
    // The notices start as an engaged empty list, because the loop below dereferences the
    // optional.
    GsudoWire::Receipt wire{receipt.SchemaVersion,           receipt.Version,       receipt.Sha256,
                            receipt.ArchiveSha256,           receipt.LicenseSha256, std::vector<GsudoWire::Notice>{},
                            receipt.SignerCertificateSha256, receipt.SignerSubject, receipt.SignerIssuer};
    for (const auto& notice : receipt.Notices) {
        wire.Notices->push_back({notice.File, notice.Sha256});
    }
    return Json::WriteJson(wire);
}

} // namespace VKZ::UpdateManager::Trust
