// ManifestYaml::ParseYamlManifest: the YAML node tree into the Manifest record.

#include "Vestrel/Tamsel/Core/ManifestYaml.h"

#include "YamlNodes.h"

#include "Lumapak/Core/Text/Strings.h"

#include <string>
#include <vector>

namespace Vestrel::Tamsel::Core {

namespace {

using Manifests::FindInMap;
using Manifests::YamlNode;
using Manifests::YamlNodePtr;
namespace TextUtil = Lumapak::Core::Text;

// Takes null as well as nodes that are not text and gives nothing for both, so a lookup result can
// be passed in unchecked.
Text TextOf(const YamlNode* node) {
    if (const std::string* text = node ? node->TextOf() : nullptr) {
        return *text;
    }
    return std::nullopt;
}

bool IsBlank(const std::string& text) { return IsNullOrWhiteSpace(Text(text)); }

// A map's key lookup: the root map's keys ignore case, every map below it matches exactly.
struct MapView {
    // Borrowed: the node has to outlive the view.
    const YamlNode* Map = nullptr;
    bool IgnoreCase = false;

    const YamlNode* Get(std::string_view key) const { return FindInMap(Map, key, IgnoreCase); }
    Text TextAt(std::string_view key) const { return TextOf(Get(key)); }
    // Missing and none both count as "no value", so the manifest-level value applies.
    bool HasValue(std::string_view key) const {
        const YamlNode* node = Get(key);
        return node && !node->IsNone();
    }
    // The fallback applies when the key is missing or null. An empty text is a value of its own
    // and overrides the fallback, and a list or map gives nothing at all instead of the fallback.
    Text TextOr(std::string_view key, const Text& fallback) const { return HasValue(key) ? TextAt(key) : fallback; }
};

MapView Exact(const YamlNode* map) { return MapView{map, false}; }

// Accepts "true" in any letter case. Other text such as "yes" or "1", a missing key and a value
// that is not text all read as false.
bool ReadBool(const MapView& map, std::string_view key) {
    const Text text = map.TextAt(key);
    return text && TextUtil::EqualsIgnoreCase(*text, "true");
}

// Blank items and items that are not text are left out, so positions in the result need not match
// those in the manifest. A single text in place of a list gives an empty result here;
// ReadStringList is the one that accepts it.
std::vector<std::string> ListTexts(const YamlNode* node) {
    std::vector<std::string> texts;
    if (!node || !node->IsList()) {
        return texts;
    }
    for (const auto& item : node->Items) {
        std::string text = TextOf(item.get()).value_or(std::string());
        if (!IsBlank(text)) {
            texts.push_back(std::move(text));
        }
    }
    return texts;
}

// Lets a manifest write one value without a list: the text "a" and a list holding just "a" both
// give one entry. A blank text gives none.
std::vector<std::string> ReadStringList(const YamlNode* node) {
    if (const std::string* text = node ? node->TextOf() : nullptr) {
        return IsBlank(*text) ? std::vector<std::string>{} : std::vector<std::string>{*text};
    }
    return ListTexts(node);
}

std::vector<NestedInstallerFile> ReadNestedInstallerFiles(const YamlNode* node) {
    std::vector<NestedInstallerFile> files;
    if (!node || !node->IsList()) {
        return files;
    }
    for (const auto& item : node->Items) {
        if (!item->IsMap()) {
            continue;
        }
        const Text path = Exact(item.get()).TextAt("RelativeFilePath");
        // An entry is of no use without its path and is skipped; the alias may be absent.
        if (IsNullOrWhiteSpace(path)) {
            continue;
        }
        files.push_back(NestedInstallerFile{path, Exact(item.get()).TextAt("PortableCommandAlias")});
    }
    return files;
}

InstallerSwitches ReadInstallerSwitchesObject(const YamlNode* node) {
    InstallerSwitches switches;
    if (!node || !node->IsMap()) {
        return switches;
    }
    const MapView map = Exact(node);
    switches.Silent = map.TextAt("Silent");
    switches.SilentWithProgress = map.TextAt("SilentWithProgress");
    switches.Interactive = map.TextAt("Interactive");
    switches.Custom = map.TextAt("Custom");
    switches.Log = map.TextAt("Log");
    switches.InstallLocation = map.TextAt("InstallLocation");
    return switches;
}

// The two keys are alternatives and are not combined. Once "InstallerSwitches" has a value,
// "Switches" is ignored, even if that value is not a map and so yields no switches; a null
// "InstallerSwitches" still lets "Switches" through.
InstallerSwitches ReadInstallerSwitches(const MapView& map) {
    return ReadInstallerSwitchesObject(map.HasValue("InstallerSwitches") ? map.Get("InstallerSwitches")
                                                                         : map.Get("Switches"));
}

std::vector<PackageAgreement> ReadAgreements(const MapView& root) {
    std::vector<PackageAgreement> agreements;
    const YamlNode* list = root.Get("Agreements");
    if (!list || !list->IsList()) {
        return agreements;
    }
    for (const auto& item : list->Items) {
        // Entries that are maps are kept even when all three texts are absent, unlike the icons
        // below.
        if (item->IsMap()) {
            const MapView map = Exact(item.get());
            agreements.push_back(
                PackageAgreement{map.TextAt("AgreementLabel"), map.TextAt("Agreement"), map.TextAt("AgreementUrl")});
        }
    }
    return agreements;
}

std::vector<Documentation> ReadDocumentation(const MapView& root) {
    std::vector<Documentation> documents;
    const YamlNode* list = root.Get("Documentations");
    if (!list || !list->IsList()) {
        return documents;
    }
    for (const auto& item : list->Items) {
        const MapView map = Exact(item.get());
        if (item->IsMap()) {
            // Tests for presence and not for content: an entry without a URL text is dropped,
            // while one with a blank URL stays.
            if (Text url = map.TextAt("DocumentUrl")) {
                documents.push_back(Documentation{map.TextAt("DocumentLabel"), std::move(url)});
            }
        }
    }
    return documents;
}

std::vector<PackageIcon> ReadIcons(const MapView& root) {
    std::vector<PackageIcon> icons;
    const YamlNode* list = root.Get("Icons");
    if (!list || !list->IsList()) {
        return icons;
    }
    for (const auto& item : list->Items) {
        if (!item->IsMap()) {
            continue;
        }
        const MapView map = Exact(item.get());
        PackageIcon icon{map.TextAt("IconUrl"), map.TextAt("IconFileType"), map.TextAt("IconResolution"),
                         map.TextAt("IconTheme"), map.TextAt("IconSha256")};
        // An icon goes just when all five fields are blank, so one that states no more than a
        // theme is kept.
        if (IsNullOrWhiteSpace(icon.IconUrl) && IsNullOrWhiteSpace(icon.IconFileType) &&
            IsNullOrWhiteSpace(icon.IconResolution) && IsNullOrWhiteSpace(icon.IconTheme) &&
            IsNullOrWhiteSpace(icon.IconSha256)) {
            continue;
        }
        icons.push_back(std::move(icon));
    }
    return icons;
}

// The identifiers of the map's "Dependencies" > "PackageDependencies" entries, appended in order.
void AppendPackageDependencies(const MapView& map, std::vector<std::string>& identifiers) {
    const YamlNode* dependencies = map.Get("Dependencies");
    const YamlNode* list = FindInMap(dependencies, "PackageDependencies");
    if (!list || !list->IsList()) {
        return;
    }
    for (const auto& item : list->Items) {
        // An entry without the key is skipped, while one whose key holds no text adds an empty
        // identifier.
        if (const YamlNode* id = FindInMap(item.get(), "PackageIdentifier")) {
            identifiers.push_back(TextOf(id).value_or(std::string()));
        }
    }
}

// Reads the nested form alone. ReadInstaller also takes a flat "PackageDependencies" list from an
// installer, which is not looked for at the manifest level.
std::vector<std::string> ReadPackageDependencies(const MapView& root) {
    std::vector<std::string> identifiers;
    AppendPackageDependencies(root, identifiers);
    return identifiers;
}

// The values an installer falls back to when it has none of its own.
struct InstallerDefaults {
    // Absent texts stay unset here, so an installer that falls back to one ends up with no value,
    // not with an empty text.
    Text InstallerType, NestedInstallerType, Scope, ProductCode, Locale, ReleaseDate, PackageFamilyName, UpgradeCode,
        MinimumOsVersion;
    std::vector<NestedInstallerFile> NestedInstallerFiles;
    std::vector<std::string> Platforms;
    InstallerSwitches Switches;
};

// Works on the root view, so these keys are found in any letter case, while the same keys inside
// an installer have to match exactly. Architecture, URL, hash, commands and the explicit upgrade
// flag have no default here; ReadInstaller takes them from the installer's own map.
InstallerDefaults ReadDefaults(const MapView& root) {
    InstallerDefaults d;
    d.InstallerType = root.TextAt("InstallerType");
    d.NestedInstallerType = root.TextAt("NestedInstallerType");
    d.Scope = root.TextAt("Scope");
    d.ProductCode = root.TextAt("ProductCode");
    d.Locale = root.TextAt("InstallerLocale");
    d.ReleaseDate = root.TextAt("ReleaseDate");
    d.PackageFamilyName = root.TextAt("PackageFamilyName");
    d.UpgradeCode = root.TextAt("UpgradeCode");
    d.MinimumOsVersion = root.TextAt("MinimumOSVersion");
    d.NestedInstallerFiles = ReadNestedInstallerFiles(root.Get("NestedInstallerFiles"));
    d.Platforms = ReadStringList(root.Get("Platform"));
    d.Switches = ReadInstallerSwitches(root);
    return d;
}

// The defaults are shared by all installers of the manifest, so they are copied from and not
// moved.
Installer ReadInstaller(const YamlNode& node, const InstallerDefaults& d) {
    const MapView map = Exact(&node);
    Installer installer;
    installer.Architecture = map.TextAt("Architecture");
    installer.InstallerType = map.TextOr("InstallerType", d.InstallerType);
    installer.NestedInstallerType = map.TextOr("NestedInstallerType", d.NestedInstallerType);
    auto nested = ReadNestedInstallerFiles(map.Get("NestedInstallerFiles"));
    // The installer's list replaces the default whole; the two are not joined. Emptiness is judged
    // after reading, so an empty list, or one whose entries were all skipped for lack of a path,
    // gets the default as well, and an installer cannot clear it.
    installer.NestedInstallerFiles = MakeList(nested.empty() ? d.NestedInstallerFiles : std::move(nested));
    installer.Url = map.TextAt("InstallerUrl");
    installer.Sha256 = map.TextAt("InstallerSha256");
    installer.ProductCode = map.TextOr("ProductCode", d.ProductCode);
    installer.Locale = map.TextOr("InstallerLocale", d.Locale);
    installer.Scope = map.TextOr("Scope", d.Scope);
    installer.ReleaseDate = map.TextOr("ReleaseDate", d.ReleaseDate);
    installer.PackageFamilyName = map.TextOr("PackageFamilyName", d.PackageFamilyName);
    installer.UpgradeCode = map.TextOr("UpgradeCode", d.UpgradeCode);
    auto platforms = ReadStringList(map.Get("Platform"));
    // Same rule as for the nested files: with a default of "A" and "B", an installer listing "B"
    // gets just "B", and one with an empty list gets both.
    installer.Platforms = MakeList(platforms.empty() ? d.Platforms : std::move(platforms));
    installer.MinimumOsVersion = map.TextOr("MinimumOSVersion", d.MinimumOsVersion);
    installer.Switches = ReadInstallerSwitches(map).MergeWith(d.Switches);
    // SelectInstaller looks at whether this list is empty as its last criterion, and dereferences
    // it unchecked, so it has to be set even when there are no commands. The same holds for
    // Platforms above.
    installer.Commands = MakeList(ListTexts(map.Get("Commands")));
    // A plain list of identifiers, then the entries where the manifest format puts them.
    auto dependencies = ListTexts(map.Get("PackageDependencies"));
    // An identifier given in both places appears twice, as duplicates are not removed.
    AppendPackageDependencies(map, dependencies);
    installer.PackageDependencies = MakeList(std::move(dependencies));
    installer.RequireExplicitUpgrade = ReadBool(map, "RequireExplicitUpgrade");
    return installer;
}

// One map of the top-level entries of every map document, keyed ignoring case; a later entry
// takes the place of an earlier one.
YamlNode GatherRoot(const std::vector<YamlNodePtr>& documents) {
    YamlNode root;
    root.NodeKind = YamlNode::Kind::Map;
    for (const auto& document : documents) {
        if (!document->IsMap()) {
            continue;
        }
        for (const auto& [key, value] : document->Entries) {
            // Keys that are not text are skipped, so the comparison below can rely on each
            // gathered key having its text in Scalar.
            const std::string* text = key->TextOf();
            if (!text) {
                continue;
            }
            bool replaced = false;
            for (auto& entry : root.Entries) {
                if (TextUtil::EqualsIgnoreCase(entry.first->Scalar, *text)) {
                    // The value is replaced whole, and lists are not joined: if two documents both
                    // have "Installers", the later list is the one that counts. The entry keeps
                    // the place and key spelling of the first.
                    entry.second = value;
                    replaced = true;
                    break;
                }
            }
            if (!replaced) {
                // Copies the pointers and not the nodes. ParseYamlManifest passes the document
                // list as a temporary, so the root has to share in owning the nodes it goes on
                // using.
                root.Entries.emplace_back(key, value);
            }
        }
    }
    return root;
}

} // namespace

// Single-file, multi-file and merged manifests take the same path: the top-level entries of all
// documents are first laid over one another, so it does not matter which document a key came from.
// Missing keys do not fail the read; the identifier and version become empty texts and the other
// texts stay unset, apart from the fallbacks below.
Manifest ManifestYaml::ParseYamlManifest(std::string_view bytes) {
    const YamlNode rootNode = GatherRoot(Manifests::ReadYamlDocuments(bytes));
    // The only view that ignores case. It points at rootNode, which therefore has to stay a named
    // local for the rest of the function.
    const MapView root{&rootNode, true};
    const auto getStr = [&](std::string_view key) { return root.TextAt(key).value_or(std::string()); };

    Manifest manifest;
    manifest.Id = getStr("PackageIdentifier");
    manifest.Name = root.TextAt("PackageName");
    // The fallback needs the name to be absent: an empty PackageName stays empty. Without an
    // identifier either, the name is an empty text and not unset.
    if (!manifest.Name) {
        manifest.Name = getStr("PackageIdentifier");
    }
    manifest.Version = getStr("PackageVersion");
    manifest.Publisher = root.TextAt("Publisher");
    manifest.Description = root.TextAt("Description");
    // A manifest with just a short description shows it in both fields, since ShortDescription is
    // also stored on its own below.
    if (!manifest.Description) {
        manifest.Description = root.TextAt("ShortDescription");
    }
    manifest.ShortDescription = root.TextAt("ShortDescription");
    manifest.Moniker = root.TextAt("Moniker");
    manifest.PackageUrl = root.TextAt("PackageUrl");
    manifest.PublisherUrl = root.TextAt("PublisherUrl");
    manifest.PublisherSupportUrl = root.TextAt("PublisherSupportUrl");
    manifest.License = root.TextAt("License");
    manifest.LicenseUrl = root.TextAt("LicenseUrl");
    manifest.PrivacyUrl = root.TextAt("PrivacyUrl");
    manifest.Author = root.TextAt("Author");
    manifest.Copyright = root.TextAt("Copyright");
    manifest.CopyrightUrl = root.TextAt("CopyrightUrl");
    manifest.ReleaseNotes = root.TextAt("ReleaseNotes");
    manifest.ReleaseNotesUrl = root.TextAt("ReleaseNotesUrl");
    manifest.Tags = MakeList(ListTexts(root.Get("Tags")));
    manifest.Documentation = MakeList(ReadDocumentation(root));
    manifest.Agreements = MakeList(ReadAgreements(root));
    manifest.Icons = MakeList(ReadIcons(root));

    // Read once before the loop, since each installer is completed from these values as it is
    // read.
    const InstallerDefaults defaults = ReadDefaults(root);
    std::vector<Installer> installers;
    // A missing "Installers", or one that is not a list, gives a manifest without installers, and
    // items that are not maps are skipped.
    if (const YamlNode* list = root.Get("Installers"); list && list->IsList()) {
        for (const auto& item : list->Items) {
            if (item->IsMap()) {
                installers.push_back(ReadInstaller(*item, defaults));
            }
        }
    }
    manifest.PackageDependencies = MakeList(ReadPackageDependencies(root));
    manifest.RequireExplicitUpgrade = ReadBool(root, "RequireExplicitUpgrade");
    // One installer that asks for an explicit upgrade is enough to set the flag for the whole
    // manifest: with false at the top and false, true on two installers, the result is true. It
    // does not work downwards, so installers keep their own value. The loop has to come before the
    // move below, which takes the installers out of the local vector.
    for (const auto& installer : installers) {
        manifest.RequireExplicitUpgrade = manifest.RequireExplicitUpgrade || installer.RequireExplicitUpgrade;
    }
    manifest.Installers = MakeList(std::move(installers));
    return manifest;
}

} // namespace Vestrel::Tamsel::Core
