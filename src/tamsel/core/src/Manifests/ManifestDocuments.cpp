// ManifestYaml::ParseYamlManifestDocuments: the YAML node tree into plain documents, with a merged
// manifest split into the three documents of a multi-file manifest.

#include "Vestrel/Tamsel/Core/ManifestYaml.h"

#include "YamlNodes.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"

#include <array>
#include <set>
#include <string>
#include <string_view>

namespace Vestrel::Tamsel::Core {

namespace {

using Manifests::YamlNode;
namespace TextUtil = Lumapak::Core::Text;

// Copies the tree recursively and keeps scalars as text, with no guess at numbers or booleans: a
// version written 1.10 stays "1.10" and does not turn into 1.1.
PlainValue NormalizeYamlValue(const YamlNode& node) {
    switch (node.NodeKind) {
    case YamlNode::Kind::None: return PlainValue();
    case YamlNode::Kind::Text: return PlainValue(node.Scalar);
    case YamlNode::Kind::List: {
        PlainSequence items;
        items.reserve(node.Items.size());
        for (const auto& item : node.Items) {
            items.push_back(NormalizeYamlValue(*item));
        }
        return PlainValue(std::move(items));
    }
    case YamlNode::Kind::Map: break;
    }
    PlainMapping entries;
    entries.reserve(node.Entries.size());
    // Lookups in the result ignore case and take the first match, so without this check the second
    // of two such keys would be silently passed over. The set is made anew for each map, so the
    // same key may appear at different levels.
    std::set<std::string, TextUtil::OrdinalIgnoreCaseLess> seen;
    for (const auto& [key, value] : node.Entries) {
        // A key that is not text becomes the empty key, so two of them in one map count as a
        // duplicate and throw.
        std::string text = key->TextOf() ? key->Scalar : std::string();
        // The set takes a copy, since the text is still needed for the message and is moved into
        // the entry further down.
        if (!seen.insert(text).second) {
            throw Lumapak::Core::InvalidDataError("The manifest has the key '" + text +
                                                  "' twice (keys differing only in letter case are the same key).");
        }
        entries.push_back(PlainEntry{std::move(text), NormalizeYamlValue(*value)});
    }
    return PlainValue(std::move(entries));
}

// Gives the first match, or null. The pointer leads into the map and holds only as long as the
// map's entries are not changed.
const PlainValue* FindIgnoringCase(const PlainMapping& map, std::string_view key) {
    for (const auto& entry : map) {
        if (TextUtil::EqualsIgnoreCase(entry.Key, key)) {
            return &entry.Value;
        }
    }
    return nullptr;
}

// A key that is missing and a key whose value is null, a list or a map both give nothing, so the
// caller's fallback covers them alike.
std::optional<std::string> TextAt(const PlainMapping& map, std::string_view key) {
    const PlainValue* value = FindIgnoringCase(map, key);
    if (const auto* text = value ? std::get_if<std::string>(&value->Value) : nullptr) {
        return *text;
    }
    return std::nullopt;
}

// Replaces the value in place when the key is there (ignoring case), else appends it.
void SetKey(PlainMapping& map, std::string_view key, std::string value) {
    for (auto& entry : map) {
        if (TextUtil::EqualsIgnoreCase(entry.Key, key)) {
            // The entry keeps its place and its own spelling of the key.
            entry.Value = PlainValue(std::move(value));
            return;
        }
    }
    map.push_back(PlainEntry{std::string(key), PlainValue(std::move(value))});
}

// The result follows the order and spelling of the key list, not those of the manifest:
// "packageversion" comes out as "PackageVersion". Absent keys are left out, and keys not in the
// list are dropped. Values are copied, so the same map can be projected again for the next
// document.
template <std::size_t N>
PlainMapping ProjectDocument(const PlainMapping& map, const std::array<std::string_view, N>& keys) {
    PlainMapping projected;
    for (const std::string_view key : keys) {
        if (const PlainValue* value = FindIgnoringCase(map, key)) {
            projected.push_back(PlainEntry{std::string(key), *value});
        }
    }
    return projected;
}

// The order here is the order of the locale document. ManifestType and ManifestVersion are left
// out because the split writes them itself. The array size has to grow with the list; a size too
// large would fill the rest with empty names that are looked up like the others.
constexpr std::array<std::string_view, 25> kLocaleKeys{"PackageIdentifier",
                                                       "PackageVersion",
                                                       "PackageLocale",
                                                       "Publisher",
                                                       "PublisherUrl",
                                                       "PublisherSupportUrl",
                                                       "PrivacyUrl",
                                                       "Author",
                                                       "PackageName",
                                                       "PackageUrl",
                                                       "License",
                                                       "LicenseUrl",
                                                       "Copyright",
                                                       "CopyrightUrl",
                                                       "ShortDescription",
                                                       "Description",
                                                       "Moniker",
                                                       "Tags",
                                                       "Agreements",
                                                       "ReleaseNotes",
                                                       "ReleaseNotesUrl",
                                                       "PurchaseUrl",
                                                       "InstallationNotes",
                                                       "Documentations",
                                                       "Icons"};

// PackageIdentifier and PackageVersion stand in both lists because each document repeats them. A
// top-level key of the merged manifest that is in neither list, and is not one the split reads
// itself, is lost, so a new manifest field has to be added to the list of the document it belongs
// to.
constexpr std::array<std::string_view, 39> kInstallerKeys{"PackageIdentifier",
                                                          "PackageVersion",
                                                          "Channel",
                                                          "InstallerLocale",
                                                          "Platform",
                                                          "MinimumOSVersion",
                                                          "InstallerType",
                                                          "NestedInstallerType",
                                                          "NestedInstallerFiles",
                                                          "Scope",
                                                          "InstallModes",
                                                          "InstallerSwitches",
                                                          "InstallerSuccessCodes",
                                                          "ExpectedReturnCodes",
                                                          "UpgradeBehavior",
                                                          "Commands",
                                                          "Protocols",
                                                          "FileExtensions",
                                                          "Dependencies",
                                                          "PackageFamilyName",
                                                          "ProductCode",
                                                          "Capabilities",
                                                          "RestrictedCapabilities",
                                                          "Markets",
                                                          "InstallerAbortsTerminal",
                                                          "ReleaseDate",
                                                          "InstallLocationRequired",
                                                          "RequireExplicitUpgrade",
                                                          "DisplayInstallWarnings",
                                                          "UnsupportedOSArchitectures",
                                                          "UnsupportedArguments",
                                                          "AppsAndFeaturesEntries",
                                                          "ElevationRequirement",
                                                          "InstallationMetadata",
                                                          "DownloadCommandProhibited",
                                                          "RepairBehavior",
                                                          "ArchiveBinariesDependOnPath",
                                                          "Authentication",
                                                          "Installers"};

} // namespace

// Gives the version, default locale and installer documents, in that order. The identifying values
// are read once up front, so the three documents agree on them even where a fallback was used.
PlainSequence ManifestYaml::SplitMergedManifestDocument(const PlainMapping& merged) {
    // A missing identifier or version becomes empty text and is not an error here.
    const std::string id = TextAt(merged, "PackageIdentifier").value_or(std::string());
    const std::string version = TextAt(merged, "PackageVersion").value_or(std::string());
    // The same value goes into DefaultLocale of the version document and PackageLocale of the
    // locale document, so the first names the second even when the manifest states no locale.
    const std::string locale = TextAt(merged, "PackageLocale").value_or("en-US");
    const std::string manifestVersion = TextAt(merged, "ManifestVersion").value_or("1.10.0");

    // Written out in full and not projected, because DefaultLocale takes its value from a key of
    // another name, PackageLocale.
    PlainMapping versionDocument{
        PlainEntry{"PackageIdentifier", id},
        PlainEntry{"PackageVersion", version},
        PlainEntry{"DefaultLocale", locale},
        PlainEntry{"ManifestType", "version"},
        PlainEntry{"ManifestVersion", manifestVersion},
    };

    PlainMapping localeDocument = ProjectDocument(merged, kLocaleKeys);
    // Set after the projection so that these values win: a projected value that was not text is
    // replaced where it stands, and a key the manifest lacked is added at the end. ManifestType is
    // not in the key list, so "merged" does not carry over.
    SetKey(localeDocument, "PackageIdentifier", id);
    SetKey(localeDocument, "PackageVersion", version);
    SetKey(localeDocument, "PackageLocale", locale);
    SetKey(localeDocument, "ManifestType", "defaultLocale");
    SetKey(localeDocument, "ManifestVersion", manifestVersion);

    // No locale is set here, since PackageLocale does not belong to the installer keys;
    // InstallerLocale comes through the projection.
    PlainMapping installerDocument = ProjectDocument(merged, kInstallerKeys);
    SetKey(installerDocument, "PackageIdentifier", id);
    SetKey(installerDocument, "PackageVersion", version);
    SetKey(installerDocument, "ManifestType", "installer");
    SetKey(installerDocument, "ManifestVersion", manifestVersion);

    return PlainSequence{PlainValue(std::move(versionDocument)), PlainValue(std::move(localeDocument)),
                         PlainValue(std::move(installerDocument))};
}

// The shape of the result depends on the input. One ordinary map gives that mapping, one merged
// map gives a sequence of three mappings, and no map or several give a sequence of the maps found,
// so a caller has to check which alternative it holds.
PlainValue ManifestYaml::ParseYamlManifestDocuments(std::string_view bytes) {
    PlainSequence maps;
    for (const auto& document : Manifests::ReadYamlDocuments(bytes)) {
        PlainValue normalized = NormalizeYamlValue(*document);
        // Documents that are empty or hold just text or a list are dropped before counting, so one
        // map followed by an empty document still counts as a single manifest.
        if (std::holds_alternative<PlainMapping>(normalized.Value)) {
            maps.push_back(std::move(normalized));
        }
    }
    // No map at all gives an empty sequence and not an error. A merged manifest is split just when
    // it is the sole map; among several it is passed on as it is.
    if (maps.size() != 1) {
        return PlainValue(std::move(maps));
    }
    const auto& map = std::get<PlainMapping>(maps.front().Value);
    const auto type = TextAt(map, "ManifestType");
    if (type && TextUtil::EqualsIgnoreCase(*type, "merged")) {
        return PlainValue(SplitMergedManifestDocument(map));
    }
    // The reference above leads into this element, so the move has to come after its last use.
    return std::move(maps.front());
}

} // namespace Vestrel::Tamsel::Core
