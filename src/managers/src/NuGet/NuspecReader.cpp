/*
 * Turns manifest text into a plain record of strings that keeps nothing of the parsed document. It
 * loads the XML, finds the metadata element under the root and looks its fields up among that
 * element's direct children, all through one name test that follows the caller's choice of case.
 * XML the loader refuses surfaces as its exception, while a missing metadata element gives an
 * empty result.
 */
#include "src/NuGet/NuspecReader.h"

#include "Lumapak/Core/Text/Strings.h"
#include "src/NuGet/NuGetXml.h"

namespace Lumapak::PackageEngine::NuGet::Detail {

namespace {

namespace Text = Core::Text;

// Only element names follow `names`; the attribute lookups in this reader stay case-sensitive in
// both modes.
bool NameIs(const pugi::xml_node& element, std::string_view name, NuspecNames names) {
    if (element.type() != pugi::node_element) {
        return false;
    }
    const auto local = LocalName(element);
    return names == NuspecNames::ExactCase ? local == name : Text::EqualsIgnoreCase(local, name);
}

// No match gives a null node, which pugixml lets callers read attributes and children of as if it
// were empty. Lookups can therefore be chained without a check between them.
pugi::xml_node FirstChild(const pugi::xml_node& parent, std::string_view name, NuspecNames names) {
    for (const auto& child : parent.children()) {
        if (NameIs(child, name, names)) {
            return child;
        }
    }
    return {};
}

// Dependencies inside group elements are flattened into one list and the group's own attributes
// are dropped, so an id listed under two groups appears twice.
void CollectDependencies(const pugi::xml_node& node, NuspecNames names, std::vector<NuspecDependency>& found) {
    for (const auto& child : node.children()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        if (NameIs(child, "dependency", names)) {
            const auto id = child.attribute("id");
            // Trimming serves only the blank test; the id is stored as written. An empty version
            // attribute is kept as an empty string, apart from a missing one.
            if (id && !Text::Trim(id.value()).empty()) {
                const auto range = child.attribute("version");
                found.push_back({id.value(), range ? std::optional<std::string>(range.value()) : std::nullopt});
            }
        }
        CollectDependencies(child, names, found);
    }
}

} // namespace

std::optional<NuspecMetadata> ReadNuspec(std::string_view manifest, std::size_t maxCharacters, NuspecNames names) {
    pugi::xml_document document;
    LoadXml(document, manifest, maxCharacters);
    // The root element's own name is not checked; only its metadata child matters.
    const auto metadata = FirstChild(document.document_element(), "metadata", names);
    if (!metadata) {
        return std::nullopt;
    }
    const auto value = [&](std::string_view name) { return TrimmedText(FirstChild(metadata, name, names)); };
    NuspecMetadata read;
    read.Id = value("id");
    read.Version = value("version");
    read.Title = value("title");
    read.Description = value("description");
    read.Summary = value("summary");
    read.Authors = value("authors");
    read.Owners = value("owners");
    read.ProjectUrl = value("projectUrl");
    read.LicenseUrl = value("licenseUrl");
    read.IconUrl = value("iconUrl");
    read.Icon = value("icon");
    read.ReleaseNotes = value("releaseNotes");
    read.Tags = value("tags");
    const auto license = FirstChild(metadata, "license", names);
    read.License = TrimmedText(license);
    if (const auto type = license.attribute("type")) {
        read.LicenseType = type.value();
    }
    CollectDependencies(FirstChild(metadata, "dependencies", names), names, read.Dependencies);
    for (const auto& list : metadata.children()) {
        if (!NameIs(list, "packageTypes", names)) {
            continue;
        }
        // The list is added before its children are read, so a packageTypes element without a
        // usable name still leaves an empty list, unlike a manifest that has no such element.
        auto& types = read.PackageTypeLists.emplace_back();
        for (const auto& type : list.children()) {
            if (NameIs(type, "packageType", names)) {
                if (const auto name = type.attribute("name"); name && !Text::Trim(name.value()).empty()) {
                    types.emplace_back(name.value());
                }
            }
        }
    }
    return read;
}

} // namespace Lumapak::PackageEngine::NuGet::Detail
