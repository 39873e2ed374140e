// The reader of a "/packageManifests" answer: the Manifest of the requested version and the four
// kinds of structured documents, from the parsed tree, without input or output.
#include "Vestrel/Tamsel/Core/RestSource.h"

#include "src/RestSource/RestJson.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"

#include <cmath>
#include <map>

namespace Vestrel::Tamsel::Core {

namespace {

namespace LText = Lumapak::Core::Text;
using boost::json::value;

// The three nodes the reader works on.
struct Nodes {
    // The pointers lead into the parsed tree and own nothing, so the root must outlive them. After
    // FindNodes has returned none of them is null, and each leads to an object.
    const value* Data = nullptr;
    const value* Version = nullptr;
    const value* Locale = nullptr;
};

// Strict text: missing gives `fallback`, null the empty text, another kind raises.
Text GetStr(const value& node, std::string_view name, Text fallback = std::string()) {
    const auto* member = Detail::FindMember(node, name);
    return member != nullptr ? Text(Detail::TextOrEmpty(*member, name)) : std::move(fallback);
}

// Lenient about the member but strict about its items: a missing member or one that is no array
// gives an empty list, while an item that is neither string nor null raises. Empty and null items
// are dropped, so ["a", null, "", "b"] gives "a" and "b".
SharedList<std::string> GetStrArray(const value& node, std::string_view name) {
    auto list = MakeList<std::string>();
    const auto* member = Detail::FindMember(node, name);
    if (member == nullptr || !member->is_array()) {
        return list;
    }
    for (const auto& item : member->get_array()) {
        if (std::string text = Detail::TextOrEmpty(item, name); !text.empty()) {
            list->push_back(std::move(text));
        }
    }
    return list;
}

// "Switches" is looked up only when "InstallerSwitches" is missing altogether. An
// "InstallerSwitches" of the wrong kind gives no switches, even if "Switches" is present.
InstallerSwitches GetSwitches(const value& node) {
    const auto* member = Detail::FindMember(node, "InstallerSwitches");
    if (member == nullptr) {
        member = Detail::FindMember(node, "Switches");
    }
    if (member == nullptr || !member->is_object()) {
        return {};
    }
    // The values are matched by position, so their order must follow the fields of
    // InstallerSwitches.
    return InstallerSwitches{
        Detail::OptionalText(*member, "Silent"),      Detail::OptionalText(*member, "SilentWithProgress"),
        Detail::OptionalText(*member, "Interactive"), Detail::OptionalText(*member, "Custom"),
        Detail::OptionalText(*member, "Log"),         Detail::OptionalText(*member, "InstallLocation")};
}

// An entry without a usable relative path is left out, since the alias alone names no file. The
// result is never null, which lets the caller test it with empty().
SharedList<NestedInstallerFile> ReadNestedInstallerFilesJson(const value& node) {
    auto files = MakeList<NestedInstallerFile>();
    const auto* member = Detail::FindMember(node, "NestedInstallerFiles");
    if (member == nullptr || !member->is_array()) {
        return files;
    }
    for (const auto& item : member->get_array()) {
        Text path = Detail::OptionalText(item, "RelativeFilePath");
        if (item.is_object() && !IsNullOrWhiteSpace(path)) {
            files->push_back(NestedInstallerFile{std::move(path), Detail::OptionalText(item, "PortableCommandAlias")});
        }
    }
    return files;
}

// Takes two shapes: a flat "PackageDependencies" list of strings, and the one nested under
// "Dependencies", whose items are strings or objects with a "PackageIdentifier". The nested shape
// is read only when the flat one yields nothing; the two are never merged.
SharedList<std::string> GetPackageDependencies(const value& node) {
    auto direct = GetStrArray(node, "PackageDependencies");
    if (!direct->empty()) {
        return direct;
    }
    auto list = MakeList<std::string>();
    const auto* dependencies = Detail::FindMember(node, "Dependencies");
    const auto* packages = dependencies != nullptr ? Detail::FindMember(*dependencies, "PackageDependencies") : nullptr;
    if (packages == nullptr || !packages->is_array()) {
        return list;
    }
    for (const auto& item : packages->get_array()) {
        Text entry;
        if (item.is_string()) {
            entry = std::string(item.get_string());
        } else if (const auto* identifier = Detail::FindMember(item, "PackageIdentifier")) {
            entry = Detail::TextOrEmpty(*identifier, "PackageIdentifier");
        }
        // Also drops the items that set no entry above, such as a number or an object without an
        // identifier.
        if (!IsNullOrWhiteSpace(entry)) {
            list->push_back(std::move(*entry));
        }
    }
    return list;
}

SharedList<PackageIcon> GetIcons(const value& node) {
    auto icons = MakeList<PackageIcon>();
    const auto* member = Detail::FindMember(node, "Icons");
    if (member == nullptr || !member->is_array()) {
        return icons;
    }
    for (const auto& item : member->get_array()) {
        if (!item.is_object()) {
            continue;
        }
        PackageIcon icon{Detail::OptionalText(item, "IconUrl"), Detail::OptionalText(item, "IconFileType"),
                         Detail::OptionalText(item, "IconResolution"), Detail::OptionalText(item, "IconTheme"),
                         Detail::OptionalText(item, "IconSha256")};
        // An icon is dropped only when all five texts are blank; one that has just a theme, for
        // instance, is kept.
        if (!(IsNullOrWhiteSpace(icon.IconUrl) && IsNullOrWhiteSpace(icon.IconFileType) &&
              IsNullOrWhiteSpace(icon.IconResolution) && IsNullOrWhiteSpace(icon.IconTheme) &&
              IsNullOrWhiteSpace(icon.IconSha256))) {
            icons->push_back(std::move(icon));
        }
    }
    return icons;
}

// D, V and K of the answer for the requested version.
Nodes FindNodes(const value& root, const Text& version) {
    Nodes nodes;
    const auto* data = Detail::FindMember(root, "Data");
    // An answer without "Data" is read as if the root were the data.
    nodes.Data = data != nullptr ? data : &root;
    Detail::RequireObject(*nodes.Data, "Data");
    const auto* locale = Detail::FindMember(*nodes.Data, "DefaultLocale");
    nodes.Locale = locale != nullptr ? locale : nodes.Data;
    // The data node stands in for the version when "Versions" is missing or holds no match, so an
    // answer that describes a single version directly can be read too.
    nodes.Version = nodes.Data;
    if (const auto* versions = Detail::FindMember(*nodes.Data, "Versions");
        versions != nullptr && versions->is_array()) {
        for (const auto& item : versions->get_array()) {
            Detail::RequireObject(item, "of a version");
            // The texts are compared exactly, so "1.0" does not match "1.0.0". The absent fallback
            // keeps an entry without "PackageVersion" from matching a requested empty text; it
            // matches only when no version was requested.
            if (GetStr(item, "PackageVersion", std::nullopt) == version) {
                nodes.Version = &item;
                // The version's own locale takes the place of the one from the data as a whole;
                // the two are not merged.
                if (const auto* own = Detail::FindMember(item, "DefaultLocale")) {
                    nodes.Locale = own;
                }
                break;
            }
        }
    }
    // Checked last because the loop may have replaced the locale. The version needs no check here,
    // being either the data or an item that was checked above.
    Detail::RequireObject(*nodes.Locale, "DefaultLocale");
    return nodes;
}

// A mapping whose keys are unique ignoring case: setting a key it holds in any case replaces the
// value where it is and keeps the key as first written; a new key goes to the end.
class Document {
public:
    // The index gets the current size as position, which is where push_back then puts the new
    // entry. Setting "Channel" and then "channel" leaves one entry, spelled "Channel", with the
    // second value.
    void Set(std::string_view key, PlainValue item) {
        const auto [at, added] = index_.try_emplace(std::string(key), entries_.size());
        if (added) {
            entries_.push_back(PlainEntry{std::string(key), std::move(item)});
        } else {
            entries_[at->second].Value = std::move(item);
        }
    }
    void Remove(std::string_view key) {
        const auto at = index_.find(std::string(key));
        if (at == index_.end()) {
            return;
        }
        // Copied out first, because the iterator is no longer valid once the index entry is
        // erased.
        const std::size_t position = at->second;
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
        index_.erase(at);
        // Entries behind the removed one have moved up by one, so their positions must follow.
        // With A, B and C at 0, 1 and 2, removing B turns the position of C into 1; otherwise a
        // later Set of C would miss its entry.
        for (auto& [name, place] : index_) {
            if (place > position) {
                --place;
            }
        }
    }
    // Moves the entries out and leaves the index behind, so the document must not be used
    // afterwards. It can be called only on an rvalue, which makes callers write std::move.
    PlainValue Take() && { return PlainValue(std::move(entries_)); }

private:
    PlainMapping entries_;
    // Maps each key to its position in entries_. The entries keep the order of writing, while this
    // map does the lookup that ignores case.
    std::map<std::string, std::size_t, LText::OrdinalIgnoreCaseLess> index_;
};

// Declared ahead because CloneObject and NormalizeJsonValue call each other to walk nested
// objects.
PlainValue NormalizeJsonValue(const value& element);

// A value that is no object gives an empty document. JSON keys that differ only in case fall
// together by the rule of Set, so the later value wins.
Document CloneObject(const value& element) {
    Document document;
    if (const auto* object = element.if_object()) {
        for (const auto& member : *object) {
            document.Set(std::string_view(member.key().data(), member.key().size()),
                         NormalizeJsonValue(member.value()));
        }
    }
    return document;
}

// Copies the value with all its children into the plain form, which then no longer depends on the
// parsed tree. Every number becomes a double, which is exact for integers up to 2^53.
PlainValue NormalizeJsonValue(const value& element) {
    switch (element.kind()) {
    case boost::json::kind::object: return CloneObject(element).Take();
    case boost::json::kind::array: {
        PlainSequence items;
        items.reserve(element.get_array().size());
        for (const auto& item : element.get_array()) {
            items.push_back(NormalizeJsonValue(item));
        }
        return PlainValue(std::move(items));
    }
    case boost::json::kind::string: return PlainValue(std::string(element.get_string()));
    case boost::json::kind::int64: return PlainValue(static_cast<double>(element.get_int64()));
    case boost::json::kind::uint64: return PlainValue(static_cast<double>(element.get_uint64()));
    case boost::json::kind::double_:
        // The parser reads a number beyond the range of a double as infinity.
        if (!std::isfinite(element.get_double())) {
            throw Lumapak::Core::InvalidDataError("A JSON number of the manifest is out of range.");
        }
        return PlainValue(element.get_double());
    case boost::json::kind::bool_: return PlainValue(element.get_bool());
    case boost::json::kind::null: break;
    }
    return PlainValue(nullptr);
}

// An absent text becomes an explicit null, so the key still appears in the document.
PlainValue TextValue(const Text& text) { return text ? PlainValue(*text) : PlainValue(nullptr); }

// Puts the documents in a fixed order: version, default locale, installer, then one for each
// further locale. The cloned ones get their identifying keys set after the copy, so that these win
// over whatever the answer held under the same names.
PlainSequence BuildDocuments(const Nodes& nodes, const Text& packageId, const Text& version, const Text& channel) {
    const value& data = *nodes.Data;
    const value& locale = *nodes.Locale;
    const value& chosen = *nodes.Version;

    const auto* identifierMember = Detail::FindMember(data, "PackageIdentifier");
    // The identifier as the answer spells it goes before the requested one, which may differ from
    // it in case.
    const Text identifier = identifierMember != nullptr && identifierMember->is_string()
                                ? Text(std::string(identifierMember->get_string()))
                                : packageId;
    const std::string localeName = Detail::OptionalText(locale, "PackageLocale").value_or("en-US");
    Text manifestVersion;
    // The most specific node that has the text wins: the version, then the locale, then the data.
    // If none has it, the loop ends with an absent text and the default below applies.
    for (const value* node : {&chosen, &locale, &data}) {
        if ((manifestVersion = Detail::OptionalText(*node, "ManifestVersion"))) {
            break;
        }
    }
    const std::string schema = manifestVersion.value_or("1.10.0");

    PlainSequence documents;
    Document versionDocument;
    versionDocument.Set("PackageIdentifier", TextValue(identifier));
    versionDocument.Set("PackageVersion", TextValue(version));
    versionDocument.Set("DefaultLocale", PlainValue(localeName));
    versionDocument.Set("ManifestType", PlainValue("version"));
    versionDocument.Set("ManifestVersion", PlainValue(schema));
    documents.push_back(std::move(versionDocument).Take());

    Document defaultLocale = CloneObject(locale);
    defaultLocale.Set("PackageIdentifier", TextValue(identifier));
    defaultLocale.Set("PackageVersion", TextValue(version));
    defaultLocale.Set("PackageLocale", PlainValue(localeName));
    defaultLocale.Set("ManifestType", PlainValue("defaultLocale"));
    defaultLocale.Set("ManifestVersion", PlainValue(schema));
    documents.push_back(std::move(defaultLocale).Take());

    Document installer = CloneObject(chosen);
    // Both hold locale content that goes into documents of its own, so the installer document
    // leaves them out.
    installer.Remove("DefaultLocale");
    installer.Remove("Locales");
    installer.Set("PackageIdentifier", TextValue(identifier));
    installer.Set("PackageVersion", TextValue(version));
    // A blank channel changes nothing, so a "Channel" copied from the answer stays in place.
    if (!IsNullOrWhiteSpace(channel)) {
        installer.Set("Channel", PlainValue(*channel));
    }
    installer.Set("ManifestType", PlainValue("installer"));
    installer.Set("ManifestVersion", PlainValue(schema));
    documents.push_back(std::move(installer).Take());

    if (const auto* locales = Detail::FindMember(chosen, "Locales"); locales != nullptr && locales->is_array()) {
        for (const auto& item : locales->get_array()) {
            // "PackageLocale" is not set here: each of these documents keeps the one it brought
            // along. An item that is no object still yields a document, with just the four keys
            // set below.
            Document localeDocument = CloneObject(item);
            localeDocument.Set("PackageIdentifier", TextValue(identifier));
            localeDocument.Set("PackageVersion", TextValue(version));
            localeDocument.Set("ManifestType", PlainValue("locale"));
            localeDocument.Set("ManifestVersion", PlainValue(schema));
            documents.push_back(std::move(localeDocument).Take());
        }
    }
    return documents;
}

} // namespace

// Reads the answer once and builds both results from the same nodes, so the manifest and the
// documents describe the same version. Optional texts are read leniently, but a version passed on
// the way to the match, or an installer, that is no object makes the whole call raise.
RestSource::RestManifestResult RestSource::ParseRestManifest(std::string_view responseText, const Text& packageId,
                                                             const Text& version, const Text& channel) {
    const value root = Detail::ParseRestJson(responseText);
    // The nodes point into root, which therefore has to stay a local variable until the documents
    // are built.
    const Nodes nodes = FindNodes(root, version);
    const value& data = *nodes.Data;
    const value& locale = *nodes.Locale;
    const value& chosen = *nodes.Version;

    // Read once from the chosen version and then passed to the merge for each installer.
    const InstallerSwitches manifestSwitches = GetSwitches(chosen);
    auto installers = MakeList<Installer>();
    if (const auto* list = Detail::FindMember(chosen, "Installers"); list != nullptr && list->is_array()) {
        for (const auto& item : list->get_array()) {
            Detail::RequireObject(item, "of an installer");
            auto nested = ReadNestedInstallerFilesJson(item);
            if (nested->empty()) {
                // An installer without usable nested files takes the list of the data node, not of
                // the version. The lists are not mixed: one usable entry of its own is enough to
                // leave the shared list aside.
                nested = ReadNestedInstallerFilesJson(data);
            }
            Installer installer;
            installer.Architecture = Detail::OptionalText(item, "Architecture");
            installer.InstallerType = Detail::OptionalText(item, "InstallerType");
            installer.NestedInstallerType = Detail::OptionalText(item, "NestedInstallerType");
            if (!installer.NestedInstallerType) {
                // The same fallback for the nested type, decided separately from the files. Only
                // an absent text triggers it; an empty string of the installer's own stays.
                installer.NestedInstallerType = Detail::OptionalText(data, "NestedInstallerType");
            }
            installer.NestedInstallerFiles = std::move(nested);
            installer.Url = Detail::OptionalText(item, "InstallerUrl");
            installer.Sha256 = Detail::OptionalText(item, "InstallerSha256");
            installer.ProductCode = Detail::OptionalText(item, "ProductCode");
            installer.Locale = Detail::OptionalText(item, "InstallerLocale");
            installer.Scope = Detail::OptionalText(item, "Scope");
            installer.ReleaseDate = Detail::OptionalText(item, "ReleaseDate");
            installer.PackageFamilyName = Detail::OptionalText(item, "PackageFamilyName");
            installer.UpgradeCode = Detail::OptionalText(item, "UpgradeCode");
            installer.Switches = GetSwitches(item).MergeWith(manifestSwitches);
            installer.Commands = GetStrArray(item, "Commands");
            installer.PackageDependencies = GetPackageDependencies(item);
            installers->push_back(std::move(installer));
        }
    }

    auto documentation = MakeList<Documentation>();
    if (const auto* list = Detail::FindMember(locale, "Documentations"); list != nullptr && list->is_array()) {
        for (const auto& item : list->get_array()) {
            // Documentation without an address is left out, while a missing label is accepted. The
            // agreements below have no such filter: each item gives one entry, whatever texts it
            // lacks.
            if (Text url = Detail::OptionalText(item, "DocumentUrl")) {
                documentation->push_back(Documentation{Detail::OptionalText(item, "DocumentLabel"), std::move(url)});
            }
        }
    }
    auto agreements = MakeList<PackageAgreement>();
    if (const auto* list = Detail::FindMember(locale, "Agreements"); list != nullptr && list->is_array()) {
        for (const auto& item : list->get_array()) {
            agreements->push_back(PackageAgreement{Detail::OptionalText(item, "AgreementLabel"),
                                                   Detail::OptionalText(item, "Agreement"),
                                                   Detail::OptionalText(item, "AgreementUrl")});
        }
    }
    auto icons = GetIcons(locale);
    // A version's own locale may come without icons, in which case those of the general locale are
    // used. If the locale already is the general one, this reads it again with the same result.
    if (icons->empty()) {
        if (const auto* dataLocale = Detail::FindMember(data, "DefaultLocale")) {
            icons = GetIcons(*dataLocale);
        }
    }

    Manifest manifest;
    const Text id = GetStr(data, "PackageIdentifier");
    // A missing, null or empty identifier gives way to the requested one. Any other kind has
    // already raised in GetStr.
    manifest.Id = id && !id->empty() ? id : packageId;
    const auto* localeName = Detail::FindMember(locale, "PackageName");
    // The localized name goes first. Without it the data node is read strictly, so a name missing
    // in both places ends as an empty text, not an absent one.
    manifest.Name = localeName != nullptr && localeName->is_string() ? Text(std::string(localeName->get_string()))
                                                                     : GetStr(data, "PackageName");
    // This is the version as requested, even when FindNodes found no matching entry and fell back
    // to the data.
    manifest.Version = version;
    manifest.Channel = channel;
    manifest.Publisher = Detail::OptionalText(locale, "Publisher");
    manifest.ShortDescription = Detail::OptionalText(locale, "ShortDescription");
    manifest.Description = Detail::OptionalText(locale, "Description");
    if (!manifest.Description) {
        manifest.Description = manifest.ShortDescription;
    }
    manifest.Moniker = Detail::OptionalText(data, "Moniker");
    // Pairs each field with its member name, so that the loop below treats them alike. A further
    // text that comes from the locale and has no fallback needs only a new row.
    const struct {
        Text Manifest::*field;
        std::string_view name;
    } texts[] = {{&Manifest::PackageUrl, "PackageUrl"},
                 {&Manifest::PublisherUrl, "PublisherUrl"},
                 {&Manifest::PublisherSupportUrl, "PublisherSupportUrl"},
                 {&Manifest::License, "License"},
                 {&Manifest::LicenseUrl, "LicenseUrl"},
                 {&Manifest::PrivacyUrl, "PrivacyUrl"},
                 {&Manifest::Author, "Author"},
                 {&Manifest::Copyright, "Copyright"},
                 {&Manifest::CopyrightUrl, "CopyrightUrl"},
                 {&Manifest::ReleaseNotes, "ReleaseNotes"},
                 {&Manifest::ReleaseNotesUrl, "ReleaseNotesUrl"}};
    for (const auto& text : texts) {
        manifest.*text.field = Detail::OptionalText(locale, text.name);
    }
    manifest.Tags = GetStrArray(locale, "Tags");
    manifest.Agreements = std::move(agreements);
    manifest.Documentation = std::move(documentation);
    manifest.Icons = std::move(icons);
    manifest.Installers = std::move(installers);
    // These are the dependencies of the version itself; each installer has already received its
    // own above, and the two lists are kept apart.
    manifest.PackageDependencies = GetPackageDependencies(chosen);

    return RestManifestResult{std::move(manifest), BuildDocuments(nodes, packageId, version, channel)};
}

// Builds the same documents as ParseRestManifest without the manifest. The installers are only
// copied, not checked, so an installer that is no object raises there but not here.
PlainSequence RestSource::BuildStructuredDocuments(std::string_view responseText, const Text& packageId,
                                                   const Text& version, const Text& channel) {
    const value root = Detail::ParseRestJson(responseText);
    return BuildDocuments(FindNodes(root, version), packageId, version, channel);
}

} // namespace Vestrel::Tamsel::Core
