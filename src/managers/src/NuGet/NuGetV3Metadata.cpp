/*
 * Finds the metadata of one package version by trying a feed's sources of it in turn.
 * GetCatalogEntry starts from the registration leaf, whose catalog entry may be embedded or only
 * linked, then falls back to the package's nuspec and last to the pages of the registration index.
 * Each source ends in the same V3CatalogEntry, and entries taken from the registration are
 * completed with values from their leaf. Missing documents come back as no value, while malformed
 * ones raise exceptions that are logged and turned into no value before they reach the caller of
 * GetCatalogEntry.
 */
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/NuGet/NuGetV3Client.h"
#include "Lumapak/PackageEngine/NuGet/NuGetV3Json.h"
#include "src/NuGet/FeedUrls.h"
#include "src/NuGet/NuGetVersionText.h"
#include "src/NuGet/NuspecReader.h"

#include <exception>

namespace Lumapak::PackageEngine::NuGet {

namespace {

namespace Net = Core::Net;
namespace Text = Core::Text;
using Core::Logging::Logger;
using Core::Versions::SemanticVersion;
using Core::Versions::SemanticVersionFlavor;

// The leaf's package content, publication time and listed state where the entry has none.
V3CatalogEntry CompletedFrom(V3CatalogEntry entry, const V3RegistrationLeaf& leaf) {
    // The entry's own values take precedence; the leaf only fills gaps.
    if (!entry.PackageContent) {
        entry.PackageContent = leaf.PackageContent;
    }
    if (!entry.Published) {
        entry.Published = leaf.Published;
    }
    if (!entry.Listed) {
        entry.Listed = leaf.Listed;
    }
    return entry;
}

// A document named by the feed's answer: fetched only from a web address.
std::optional<std::string> Download(const NuGetV3ServiceIndex& index, const std::optional<std::string>& address) {
    const auto url = address ? Detail::TryWebAddress(*address) : std::nullopt;
    std::string body;
    bool notFound = false;
    // The service index address goes along as the feed's address, so the credentials are chosen
    // for that feed even though the document's address came from an answer.
    if (!url || !NuGetV3Client::TryDownloadString(*url, index.ServiceIndexUrl().ToString(), body, notFound)) {
        return std::nullopt;
    }
    return body;
}

} // namespace

// Maps a nuspec onto the record otherwise bound from the feed's JSON, so callers need not know
// which source answered. The requested id and version stand in when the nuspec names none.
std::optional<V3CatalogEntry> NuGetV3Client::ParseNuspec(std::string_view xml, std::string_view requestedId,
                                                         std::string_view requestedVersion,
                                                         const std::optional<Net::Uri>& contentUrl) {
    auto read = Detail::ReadNuspec(xml, MaxNuspecCharacters, Detail::NuspecNames::IgnoringCase);
    if (!read) {
        return std::nullopt;
    }
    V3CatalogEntry entry;
    entry.Id = read->Id.value_or(std::string(requestedId));
    entry.Version = read->Version.value_or(std::string(requestedVersion));
    entry.Description = std::move(read->Description);
    entry.Summary = std::move(read->Summary);
    entry.LicenseUrl = std::move(read->LicenseUrl);
    entry.ProjectUrl = std::move(read->ProjectUrl);
    entry.ReleaseNotes = std::move(read->ReleaseNotes);
    entry.IconUrl = std::move(read->IconUrl);
    entry.IconFile = std::move(read->Icon);
    entry.PackageContent = contentUrl ? V3Text(contentUrl->ToString()) : std::nullopt;
    entry.LicenseExpression = std::move(read->License);
    // Authors and tags go into the override fields because the regular ones hold raw JSON, which a
    // nuspec does not have.
    entry.AuthorsOverride = std::move(read->Authors);
    if (const auto& tags = read->Tags) {
        std::vector<std::string> pieces;
        // Nuspec tags are separated by blanks, not by commas as in the JSON string form, so
        // AsStringList could not split them. "json  parser" gives two tags, as the empty piece
        // between the blanks is dropped.
        for (const auto& piece : Text::Split(*tags, ' ')) {
            if (const auto trimmed = Text::Trim(piece); !trimmed.empty()) {
                pieces.emplace_back(trimmed);
            }
        }
        entry.TagsOverride = std::move(pieces);
    }
    // The first list of package types only.
    if (!read->PackageTypeLists.empty() && !read->PackageTypeLists.front().empty()) {
        std::vector<std::optional<V3PackageType>> types;
        for (auto& name : read->PackageTypeLists.front()) {
            types.push_back(V3PackageType{std::move(name)});
        }
        entry.PackageTypes = std::move(types);
    }
    if (!read->Dependencies.empty()) {
        std::vector<std::optional<V3Dependency>> dependencies;
        for (auto& dependency : read->Dependencies) {
            dependencies.push_back(V3Dependency{std::move(dependency.Id), std::move(dependency.Range)});
        }
        // The dependencies come as one flat list, so they form a single group with no target
        // framework.
        entry.DependencyGroups =
            V3List<V3DependencyGroup>::value_type{V3DependencyGroup{std::nullopt, std::move(dependencies)}};
    }
    return entry;
}

std::optional<V3CatalogEntry> NuGetV3Client::GetNuspecMetadata(const NuGetV3ServiceIndex& index, std::string_view id,
                                                               std::string_view version) {
    const auto url = GetNuspecUrl(index, id, version);
    if (!url) {
        return std::nullopt;
    }
    std::string body;
    bool notFound = false;
    if (!TryDownloadString(*url, index.ServiceIndexUrl().ToString(), body, notFound)) {
        return std::nullopt;
    }
    // Parse errors are caught here and not left to GetCatalogEntry, so that a malformed nuspec
    // still lets it go on to the registration pages.
    try {
        return ParseNuspec(body, id, version, GetPackageContentUrl(index, id, version));
    } catch (const std::exception& error) {
        Logger::Warn("Malformed NuGet nuspec at Url=" + Net::MaskUriUserInfo(url->ToString()), "GetNuspecMetadata");
        Logger::Warn(error, "GetNuspecMetadata");
        return std::nullopt;
    }
}

// Searches the registration index page by page for the wanted version. It runs only for a feed
// that has a registration address but no content address, and only when the version can be parsed.
std::optional<V3CatalogEntry> NuGetV3Client::GetRegistrationPageEntry(const NuGetV3ServiceIndex& index,
                                                                      std::string_view id, std::string_view version) {
    const auto wanted = Detail::ParseNuGetVersion(version);
    if (index.ContentUrl() || !index.RegistrationUrl() || !wanted) {
        return std::nullopt;
    }
    const auto url = GetRegistrationIndexUrl(index, id);
    const auto body = url ? Download(index, url->ToString()) : std::nullopt;
    if (!body) {
        return std::nullopt;
    }
    auto document = NuGetV3Json::Deserialize<V3RegistrationIndex>(*body);
    auto pages = document && document->Items ? std::move(*document->Items) : V3List<V3RegistrationPage>::value_type{};
    for (auto& page : pages) {
        if (!page) {
            throw Core::InvalidDataError("A page of the registration index is null.");
        }
        const auto lower = Detail::ParseNuGetVersion(page->Lower);
        const auto upper = Detail::ParseNuGetVersion(page->Upper);
        // Both bounds are inclusive: version 2.0.0 skips a page from 1.0.0 to 1.9.0 but searches
        // one that starts at 2.0.0. A page with a missing or unreadable bound is searched, since
        // nothing rules it out.
        if (lower && upper && (wanted->CompareTo(*lower) < 0 || wanted->CompareTo(*upper) > 0)) {
            continue;
        }
        V3List<V3RegistrationLeaf> leaves = std::move(page->Items);
        // An index may embed a page's leaves or leave them in a document of their own, found at
        // the page's "@id". If that download fails, only this page is skipped.
        if (!leaves) {
            const auto pageBody = Download(index, page->Id);
            if (!pageBody) {
                continue;
            }
            if (auto pageDocument = NuGetV3Json::Deserialize<V3RegistrationPage>(*pageBody)) {
                leaves = std::move(pageDocument->Items);
            }
        }
        if (!leaves) {
            // An empty list lets the loop below dereference it when the page document has no items
            // either.
            leaves.emplace();
        }
        for (const auto& leaf : *leaves) {
            if (!leaf) {
                throw Core::InvalidDataError("A leaf of the registration index is null.");
            }
            const auto entry = NuGetV3Json::DeserializeCatalogEntry(leaf->CatalogEntry);
            const auto found = entry ? Detail::ParseNuGetVersion(entry->Version) : std::nullopt;
            // Compares parsed versions, not their texts, so a mere difference in spelling need not
            // hide a match.
            if (found && found->CompareTo(*wanted) == 0) {
                return CompletedFrom(*entry, *leaf);
            }
        }
    }
    return std::nullopt;
}

std::optional<V3CatalogEntry> NuGetV3Client::GetCatalogEntry(const NuGetV3ServiceIndex& index, std::string_view id,
                                                             std::string_view version) {
    try {
        const auto leaf = GetRegistrationLeaf(index, id, version);
        if (!leaf) {
            // The nuspec comes before the registration pages because it takes one download, while
            // the pages may take several.
            if (auto entry = GetNuspecMetadata(index, id, version)) {
                return entry;
            }
            return GetRegistrationPageEntry(index, id, version);
        }
        // IsObject is checked first, so DeserializeCatalogEntry cannot return empty here and its
        // result can be dereferenced.
        if (leaf->CatalogEntry.IsObject()) {
            return CompletedFrom(*NuGetV3Json::DeserializeCatalogEntry(leaf->CatalogEntry), *leaf);
        }
        if (const auto address = leaf->CatalogEntry.String()) {
            if (const auto body = Download(index, address)) {
                const auto entry = NuGetV3Json::Deserialize<V3CatalogEntry>(*body);
                // Once the linked document has been downloaded, its answer is final: a JSON null
                // ends the lookup with nothing. Only a failed download goes on to the fallbacks
                // below.
                return entry ? std::optional<V3CatalogEntry>(CompletedFrom(*entry, *leaf)) : std::nullopt;
            }
        }
        if (auto entry = GetNuspecMetadata(index, id, version)) {
            return entry;
        }
        if (auto entry = GetRegistrationPageEntry(index, id, version)) {
            // The entry was already completed from the leaf found on its page; this leaf fills
            // only what is still missing.
            return CompletedFrom(*entry, *leaf);
        }
        return std::nullopt;
    } catch (const std::exception& error) {
        Logger::Warn("Malformed NuGet V3 package metadata for " + std::string(id) + " " + std::string(version) +
                         " on feed " + Net::MaskUriUserInfo(index.ServiceIndexUrl().ToString()),
                     "GetCatalogEntry");
        Logger::Warn(error, "GetCatalogEntry");
        return std::nullopt;
    }
}

} // namespace Lumapak::PackageEngine::NuGet
