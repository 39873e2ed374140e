// The software profile file: StateStore::ImportProfile and ExportProfile.
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/Text/Strings.h"
#include "VKZ/UpdateManager/Core/StateStore.h"
#include "src/StateJson.h"

namespace VKZ::UpdateManager::Core {

namespace {

using Lumapak::Core::InvalidDataError;

// This is 4 * 1024 * 1024, counted in UTF-16 units and not in bytes: "ä" counts as one, though it
// takes two bytes in UTF-8.
constexpr std::size_t kMaxProfileLength = 4'194'304;

using Lumapak::Core::Text::IsBlank;

bool IsPortableSource(std::string_view source) {
    const auto uri = Lumapak::Core::Net::Uri::TryCreate(source, Lumapak::Core::Net::UriKind::Absolute);
    return uri && uri->IsAbsoluteUri() && uri->UserInfo().empty() && uri->Query().empty() && uri->Fragment().empty();
}

// A null Name, ManagerId, PackageId or Source is an absent text, which the rules of ImportProfile
// refuse with their own messages; a null elsewhere stays the reader's refusal.
void ReadNullRuleTextsAsAbsent(boost::json::value& document) {
    const auto absent = [](boost::json::object& object, std::string_view name) {
        // Only a member that is present and null is changed; a missing one is left to the reader.
        if (auto* value = object.if_contains(name); value && value->is_null()) {
            *value = "";
        }
    };
    // A document of another shape passes through unchanged, so that FromJson deals with it.
    auto* profile = document.if_object();
    if (!profile) {
        return;
    }
    absent(*profile, "Name");
    if (auto* packages = profile->if_contains("Packages"); packages && packages->is_array()) {
        for (auto& package : packages->get_array()) {
            if (auto* fields = package.if_object()) {
                for (const auto* name : {"ManagerId", "PackageId", "Source"}) {
                    absent(*fields, name);
                }
            }
        }
    }
}

} // namespace

SoftwareProfile StateStore::ImportProfile(std::string_view text) {
    // Checked before parsing, so an oversized text costs no parse.
    if (Lumapak::Core::Text::Utf16Length(text) > kMaxProfileLength) {
        throw InvalidDataError("Das Profil überschreitet 4 MiB.");
    }
    auto document = StateJson::Parse(text);
    if (document.is_null()) {
        throw InvalidDataError("Das Profil ist leer.");
    }
    // Has to come before FromJson, since the profile records' rules refuse null texts.
    ReadNullRuleTextsAsAbsent(document);
    auto profile = Lumapak::Core::Json::FromJson<SoftwareProfile>(document);
    if (profile.SchemaVersion != 1 || profile.Packages.size() > SoftwareProfile::MaxPackages || IsBlank(profile.Name)) {
        throw InvalidDataError("Ungültiges Profil oder nicht unterstützte Schemaversion.");
    }
    // One bad package refuses the whole profile.
    for (const auto& package : profile.Packages) {
        if (!KnownManagerIds().contains(package.ManagerId) || IsBlank(package.PackageId)) {
            throw InvalidDataError("Das Profil enthält einen unbekannten Manager oder eine leere Paket-ID.");
        }
        if (!IsPortableSource(package.Source)) {
            throw InvalidDataError("Profilquellen müssen absolute URLs ohne Zugangsdaten oder Abfrageparameter sein.");
        }
        // Refusing the colon also keeps it free as the separator in ProfilePlanner::MappingKey.
        if (package.Environment.find_first_of(":\\/") != std::string::npos) {
            throw InvalidDataError("Umgebungen im Profil müssen portable Bezeichnungen sein, keine lokalen Pfade.");
        }
    }
    return profile;
}

// Reads its own output back and drops the result: a profile that ImportProfile would refuse throws
// here, so no such text is returned.
std::string StateStore::ExportProfile(const SoftwareProfile& profile) {
    auto text = StateJson::Write(Lumapak::Core::Json::ToJson(profile));
    ImportProfile(text);
    return text;
}

} // namespace VKZ::UpdateManager::Core
