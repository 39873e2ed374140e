/*
 * Lists the versions of a package on a NuGet V3 feed, picks the newest suitable one and builds the
 * addresses of its metadata and content. Version texts come from the content endpoint or, if the
 * feed has none, from the registration pages. They are then parsed, filtered and sorted, and
 * checked against registration leaves so that unlisted versions are passed over. Version lists and
 * leaves are cached for a limited time under a lock. The `failed` flag travels through these calls
 * to keep "there is none" apart from "it could not be found out".
 */
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/NuGet/NuGetV3Client.h"
#include "Lumapak/PackageEngine/NuGet/NuGetV3Json.h"
#include "src/NuGet/FeedUrls.h"
#include "src/NuGet/NuGetVersionText.h"

#include <algorithm>
#include <exception>

namespace Lumapak::PackageEngine::NuGet {

namespace {

namespace Net = Core::Net;
namespace Text = Core::Text;
using Core::Logging::Logger;
using Core::Runtime::Clock;
using Core::Versions::SemanticVersion;
using Core::Versions::SemanticVersionFlavor;

Core::Runtime::OverrideSlot<NuGetV3ClientCaches> gCachesOverride;

// An entry exactly as old as the lifetime is already stale. Stale entries are not removed; the
// next store under the same key overwrites them.
bool Fresh(Core::Runtime::UtcTime stored) {
    return Clock::Current().UtcNow() - stored < NuGetV3ClientCaches::CacheLifetime;
}

// Callers append "/" and the next segment, so slashes at the end must go first or the address
// would hold "//".
std::string Base(const Net::Uri& endpoint) {
    std::string text = endpoint.ToString();
    while (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

std::optional<Net::Uri> Absolute(const std::string& text) { return Net::Uri::TryCreate(text, Net::UriKind::Absolute); }

// Each download here passes this text beside the address it asks for, including pages and leaves
// whose addresses differ from the index's.
std::string FeedOf(const NuGetV3ServiceIndex& index) { return index.ServiceIndexUrl().ToString(); }

// The endpoint is part of the key because content and registration lists share one map. The id is
// lowered so that "My.Lib" and "my.lib" use the same entry.
std::string CacheKey(const Net::Uri& endpoint, std::string_view id) {
    return endpoint.ToString() + "|" + Text::ToLowerInvariant(id);
}

std::string LogText(const Net::Uri& url) { return Net::MaskUriUserInfo(url.ToString()); }

// The body of the version index at `url`; none when there is no address or the index could not be
// had. A missing index (404) is remembered under `key` as one without versions; any other failed
// download sets `failed`.
std::optional<std::string> DownloadVersionIndex(const std::optional<Net::Uri>& url, const NuGetV3ServiceIndex& index,
                                                NuGetV3ClientCaches& caches, const std::string& key, bool& failed) {
    // `failed` is left as the caller set it: without an address there was no download that could
    // fail.
    if (!url) {
        return std::nullopt;
    }
    std::string body;
    bool notFound = false;
    if (!NuGetV3Client::TryDownloadString(*url, FeedOf(index), body, notFound)) {
        if (notFound) {
            // Until this entry goes stale, FindVersions answers with an empty list and an unknown
            // package costs no further request.
            caches.StoreVersions(key, {});
        } else {
            failed = true;
        }
        return std::nullopt;
    }
    return body;
}

} // namespace

// None means the feed must be asked; an empty list is a real answer, namely that the package has
// no versions.
std::optional<std::vector<std::string>> NuGetV3ClientCaches::FindVersions(const std::string& key) const {
    std::lock_guard lock(lock_);
    const auto found = versions_.find(key);
    if (found == versions_.end() || !Fresh(found->second.Stored)) {
        return std::nullopt;
    }
    return found->second.Value;
}

void NuGetV3ClientCaches::StoreVersions(const std::string& key, std::vector<std::string> versions) {
    std::lock_guard lock(lock_);
    versions_.insert_or_assign(key, Entry<std::vector<std::string>>{std::move(versions), Clock::Current().UtcNow()});
}

// The outer optional tells whether a fresh entry exists, the inner one whether the feed's answer
// held a leaf. Callers must unwrap only the outer layer, or a remembered empty answer would look
// like a miss.
std::optional<std::optional<V3RegistrationLeaf>> NuGetV3ClientCaches::FindLeaf(const std::string& key) const {
    std::lock_guard lock(lock_);
    const auto found = leaves_.find(key);
    if (found == leaves_.end() || !Fresh(found->second.Stored)) {
        return std::nullopt;
    }
    return found->second.Value;
}

void NuGetV3ClientCaches::StoreLeaf(const std::string& key, std::optional<V3RegistrationLeaf> leaf) {
    std::lock_guard lock(lock_);
    leaves_.insert_or_assign(key, Entry<std::optional<V3RegistrationLeaf>>{std::move(leaf), Clock::Current().UtcNow()});
}

// Returns the override if one is set, otherwise one instance shared by the whole process. Callers
// should take it once per operation so that lookup and store hit the same cache.
NuGetV3ClientCaches& NuGetV3ClientCaches::Current() {
    static NuGetV3ClientCaches process;
    auto* overridden = gCachesOverride.Get();
    return overridden ? *overridden : process;
}

// Puts `caches` in the slot read by Current(), which redirects version and leaf lookups alike.
ScopedNuGetV3ClientCachesOverride::ScopedNuGetV3ClientCachesOverride(NuGetV3ClientCaches& caches)
    : ScopedOverride(gCachesOverride, caches) {}

// V3 addresses carry the id in lower case. Lowering comes before escaping, so the escape sequences
// themselves are not altered.
std::string NuGetV3Client::EscapeId(std::string_view id) {
    return Net::EscapeUriData(Text::ToLowerInvariant(Text::Trim(id)));
}

std::string NuGetV3Client::NormalizeVersion(std::string_view version) {
    const std::string_view trimmed = Text::Trim(version);
    if (trimmed.empty()) {
        return std::string(trimmed);
    }
    // Build metadata is cut before the dash is looked for, because it may contain dashes itself:
    // in "1.0.0+a-b" there is no prerelease suffix.
    const std::string_view withoutBuild = trimmed.substr(0, trimmed.find('+'));
    const auto dash = withoutBuild.find('-');
    const std::string_view core = withoutBuild.substr(0, dash);
    const std::string_view suffix = dash == std::string_view::npos ? std::string_view() : withoutBuild.substr(dash);
    const auto parts = Text::Split(core, '.');
    std::vector<std::int32_t> numbers;
    for (const auto& part : parts) {
        const auto number = Text::ParseInt32Digits(part);
        if (!number) {
            break;
        }
        numbers.push_back(*number);
    }
    // Text that is not one to four whole numbers, such as "1.x", is returned trimmed and lowered
    // but otherwise untouched, build metadata included.
    if (parts.empty() || parts.size() > 4 || numbers.size() != parts.size()) {
        return Text::ToLowerInvariant(trimmed);
    }
    // Missing parts become zero, which also makes the reads of numbers[1] to numbers[3] below
    // valid.
    numbers.resize(4, 0);
    std::string normal =
        std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]);
    if (numbers[3] != 0) {
        normal += "." + std::to_string(numbers[3]);
    }
    return Text::ToLowerInvariant(normal + std::string(suffix));
}

std::optional<Net::Uri> NuGetV3Client::GetRegistrationIndexUrl(const NuGetV3ServiceIndex& index, std::string_view id) {
    if (!index.RegistrationUrl()) {
        return std::nullopt;
    }
    return Absolute(Base(*index.RegistrationUrl()) + "/" + EscapeId(id) + "/index.json");
}

// The version goes in normalized, so "My.Lib" with "1.0" leads to "my.lib/1.0.0.json" below the
// registration endpoint. The same address later serves as the cache key of the leaf.
std::optional<Net::Uri> NuGetV3Client::GetRegistrationLeafUrl(const NuGetV3ServiceIndex& index, std::string_view id,
                                                              std::string_view version) {
    if (!index.RegistrationUrl()) {
        return std::nullopt;
    }
    return Absolute(Base(*index.RegistrationUrl()) + "/" + EscapeId(id) + "/" +
                    Net::EscapeUriData(NormalizeVersion(version)) + ".json");
}

std::optional<Net::Uri> NuGetV3Client::GetNuspecUrl(const NuGetV3ServiceIndex& index, std::string_view id,
                                                    std::string_view version) {
    if (!index.ContentUrl()) {
        return std::nullopt;
    }
    // The id appears twice, as folder and as file name: "my.lib/1.0.0/my.lib.nuspec".
    const std::string escaped = EscapeId(id);
    return Absolute(Base(*index.ContentUrl()) + "/" + escaped + "/" + Net::EscapeUriData(NormalizeVersion(version)) +
                    "/" + escaped + ".nuspec");
}

std::optional<Net::Uri> NuGetV3Client::GetPackageContentUrl(const NuGetV3ServiceIndex& index, std::string_view id,
                                                            std::string_view version) {
    // With a content endpoint the address is computed without a request, for example
    // "my.lib/1.0.0/my.lib.1.0.0.nupkg". Otherwise the registration leaf has to name it, which may
    // need a download.
    if (index.ContentUrl()) {
        const std::string escaped = EscapeId(id);
        const std::string v = Net::EscapeUriData(NormalizeVersion(version));
        return Absolute(Base(*index.ContentUrl()) + "/" + escaped + "/" + v + "/" + escaped + "." + v + ".nupkg");
    }
    const auto leaf = GetRegistrationLeaf(index, id, version);
    if (!leaf || !leaf->PackageContent) {
        return std::nullopt;
    }
    // An address from the feed's answer: followed only when it is a web address.
    return Detail::TryWebAddress(*leaf->PackageContent);
}

std::vector<std::string> NuGetV3Client::GetVersions(const NuGetV3ServiceIndex& index, std::string_view id,
                                                    const std::optional<SemanticVersion>& minimum, bool& failed) {
    // An empty list with `failed` false means that no versions are known; with `failed` true the
    // list could not be read.
    failed = false;
    // `minimum` matters only on the registration path, where it saves page downloads. The content
    // endpoint returns the full list, so callers must still filter by minimum themselves.
    if (!index.ContentUrl()) {
        return GetRegistrationVersions(index, id, minimum, failed);
    }
    auto& caches = NuGetV3ClientCaches::Current();
    const std::string key = CacheKey(*index.ContentUrl(), id);
    if (auto cached = caches.FindVersions(key)) {
        return *cached;
    }
    const auto url = Absolute(Base(*index.ContentUrl()) + "/" + EscapeId(id) + "/index.json");
    const auto body = DownloadVersionIndex(url, index, caches, key, failed);
    if (!body) {
        return {};
    }
    try {
        std::vector<std::string> versions;
        if (const auto document = NuGetV3Json::Deserialize<V3FlatContainerIndex>(*body);
            document && document->Versions) {
            for (const auto& version : *document->Versions) {
                // A null is no version to offer.
                if (version) {
                    versions.push_back(*version);
                }
            }
        }
        // Stored only once the whole document has been read, so a malformed answer leaves nothing
        // behind in the cache.
        caches.StoreVersions(key, versions);
        return versions;
    } catch (const std::exception& error) {
        Logger::Warn("Malformed NuGet V3 version index at Url=" + LogText(*url), "GetVersions");
        Logger::Warn(error, "GetVersions");
        failed = true;
        return {};
    }
}

std::vector<std::string> NuGetV3Client::GetRegistrationVersions(const NuGetV3ServiceIndex& index, std::string_view id,
                                                                const std::optional<SemanticVersion>& minimum,
                                                                bool& failed) {
    failed = false;
    if (!index.RegistrationUrl()) {
        return {};
    }
    auto& caches = NuGetV3ClientCaches::Current();
    const std::string key = CacheKey(*index.RegistrationUrl(), id);
    // A call with a minimum skips this lookup and asks the feed for the index.
    if (!minimum) {
        if (auto cached = caches.FindVersions(key)) {
            return *cached;
        }
    }
    const auto url = GetRegistrationIndexUrl(index, id);
    const auto body = DownloadVersionIndex(url, index, caches, key, failed);
    if (!body) {
        return {};
    }
    try {
        std::vector<std::string> versions;
        auto document = NuGetV3Json::Deserialize<V3RegistrationIndex>(*body);
        // A document without items is treated as having no pages, which gives an empty list and no
        // failure.
        auto pages =
            document && document->Items ? std::move(*document->Items) : V3List<V3RegistrationPage>::value_type{};
        for (auto& page : pages) {
            if (!page) {
                throw Core::InvalidDataError("A page of the registration index is null.");
            }
            // A page whose highest version is not above the minimum cannot hold an update, so it
            // is passed over before any download. With minimum 2.0.0, pages ending at 1.9.0 or
            // 2.0.0 are skipped, while one ending at 2.1.0 is read in full, older versions
            // included. If the upper bound does not parse, the page is read.
            if (minimum) {
                if (const auto upper = Detail::ParseNuGetVersion(page->Upper);
                    upper && upper->CompareTo(*minimum) <= 0) {
                    continue;
                }
            }
            V3List<V3RegistrationLeaf> leaves = std::move(page->Items);
            if (!leaves) {
                // A page that is not inlined: its address comes from the feed, so only a web address is asked.
                const auto pageUrl = page->Id ? Detail::TryWebAddress(*page->Id) : std::nullopt;
                std::string pageBody;
                bool pageNotFound = false;
                // One page that cannot be had gives up the whole list, since the missing page
                // might hold the newest version. A 404 counts as a failure here, unlike a 404 for
                // the index itself.
                if (!pageUrl || !TryDownloadString(*pageUrl, FeedOf(index), pageBody, pageNotFound)) {
                    failed = true;
                    return {};
                }
                if (auto pageDocument = NuGetV3Json::Deserialize<V3RegistrationPage>(pageBody)) {
                    leaves = std::move(pageDocument->Items);
                }
            }
            // A downloaded page without items adds no versions and is not an error.
            if (!leaves) {
                leaves.emplace();
            }
            for (const auto& leaf : *leaves) {
                if (!leaf) {
                    throw Core::InvalidDataError("A leaf of the registration index is null.");
                }
                // Leaves whose catalog entry is absent or names no version are passed over; a null
                // leaf rejects the whole index.
                if (const auto entry = NuGetV3Json::DeserializeCatalogEntry(leaf->CatalogEntry);
                    entry && entry->Version) {
                    versions.push_back(*entry->Version);
                }
            }
        }
        // A list made with a minimum may lack whole pages. Stored under the same key, it would
        // later be taken for the complete list.
        if (!minimum) {
            caches.StoreVersions(key, versions);
        }
        return versions;
    } catch (const std::exception& error) {
        Logger::Warn("Malformed NuGet V3 registration index at Url=" + LogText(*url), "GetRegistrationVersions");
        Logger::Warn(error, "GetRegistrationVersions");
        failed = true;
        return {};
    }
}

// Returns all version texts, newest first, with prereleases and unlisted versions included. A
// failed lookup looks the same as an empty list here.
std::vector<std::string> NuGetV3Client::GetVersionsDescending(const NuGetV3ServiceIndex& index, std::string_view id) {
    bool failed = false;
    std::vector<VersionCandidate> all;
    for (auto& text : GetVersions(index, id, std::nullopt, failed)) {
        // Text that does not parse is kept with an invalid version instead of being dropped. The
        // version is made before `text` is moved from on the next line.
        auto version = Detail::ParseNuGetVersion(text).value_or(SemanticVersion::Invalid(text));
        all.push_back({std::move(text), std::move(version)});
    }
    std::sort(all.begin(), all.end(),
              [](const VersionCandidate& a, const VersionCandidate& b) { return a.Version.CompareTo(b.Version) > 0; });
    std::vector<std::string> texts;
    for (auto& candidate : all) {
        texts.push_back(std::move(candidate.Text));
    }
    return texts;
}

std::vector<VersionCandidate> NuGetV3Client::DescendingCandidates(const std::vector<std::string>& versions,
                                                                  bool includePrereleases,
                                                                  const std::optional<SemanticVersion>& minimum) {
    std::vector<VersionCandidate> candidates;
    for (const auto& text : versions) {
        auto version = Detail::ParseNuGetVersion(text);
        if (!version || (!includePrereleases && !version->Labels().empty()) ||
            (minimum && version->CompareTo(*minimum) <= 0)) {
            continue;
        }
        candidates.push_back({text, std::move(*version)});
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const VersionCandidate& a, const VersionCandidate& b) { return a.Version.CompareTo(b.Version) > 0; });
    return candidates;
}

// Expects the candidates newest first, as DescendingCandidates returns them, and takes the first
// acceptable one. Each candidate may cost a leaf download, so the walk ends as soon as the answer
// is known.
std::optional<std::string> NuGetV3Client::SelectNewestNotUnlisted(const NuGetV3ServiceIndex& index, std::string_view id,
                                                                  const std::vector<VersionCandidate>& candidates,
                                                                  bool acceptUndetermined, bool& failed) {
    failed = false;
    if (candidates.empty()) {
        return std::nullopt;
    }
    // Without a registration endpoint no listed status can be had, so the newest candidate is
    // taken unchecked, whatever `acceptUndetermined` says.
    if (!index.RegistrationUrl()) {
        return candidates.front().Text;
    }
    for (const auto& candidate : candidates) {
        switch (GetListedStatus(index, id, candidate.Text)) {
        case ListedStatus::Listed: return candidate.Text;
        // The break leaves only the switch; the loop goes on to the next older candidate.
        case ListedStatus::Unlisted:
            Logger::Debug("Skipping unlisted NuGet version " + std::string(id) + " " + candidate.Text,
                          "SelectNewestNotUnlisted");
            break;
        case ListedStatus::Undetermined:
            // Going on to an older version would hide that a newer one may exist. The caller
            // therefore chooses between taking this version and reporting a failure.
            if (acceptUndetermined) {
                return candidate.Text;
            }
            Logger::Warn("Could not establish the listed status of " + std::string(id) + " " + candidate.Text + "; " +
                             "reporting the update check for this package as failed",
                         "SelectNewestNotUnlisted");
            failed = true;
            return std::nullopt;
        }
    }
    // Every candidate is unlisted: there is nothing to offer, but that is a definite answer, so
    // `failed` stays false.
    return std::nullopt;
}

// Returns the newest version above the installed one that is not unlisted. None with `failed`
// false means there is no update to offer.
std::optional<std::string> NuGetV3Client::GetUpdateCandidate(const NuGetV3ServiceIndex& index, std::string_view id,
                                                             std::string_view installed, bool includePrereleases,
                                                             bool& failed) {
    failed = false;
    const auto current = Detail::ParseNuGetVersion(installed);
    // With no installed version to compare against, no update can be determined; this is not
    // reported as a failure.
    if (!current) {
        return std::nullopt;
    }
    const auto versions = GetVersions(index, id, current, failed);
    // This check has to come before the selection, because SelectNewestNotUnlisted resets `failed`
    // and would turn a failed lookup into "no update".
    if (failed) {
        return std::nullopt;
    }
    // Passing false makes an unknown listed status fail the update check instead of offering a
    // version that may be unlisted.
    return SelectNewestNotUnlisted(index, id, DescendingCandidates(versions, includePrereleases, current), false,
                                   failed);
}

ListedStatus NuGetV3Client::GetListedStatus(const NuGetV3ServiceIndex& index, std::string_view id,
                                            std::string_view version) {
    if (!index.RegistrationUrl()) {
        return ListedStatus::Undetermined;
    }
    const auto leaf = GetRegistrationLeaf(index, id, version);
    if (!leaf) {
        return ListedStatus::Undetermined;
    }
    // Only an explicit false makes a version unlisted; a leaf that does not say so counts as
    // listed.
    return leaf->Listed == false ? ListedStatus::Unlisted : ListedStatus::Listed;
}

std::optional<V3RegistrationLeaf> NuGetV3Client::GetRegistrationLeaf(const NuGetV3ServiceIndex& index,
                                                                     std::string_view id, std::string_view version) {
    const auto url = GetRegistrationLeafUrl(index, id, version);
    if (!url) {
        return std::nullopt;
    }
    auto& caches = NuGetV3ClientCaches::Current();
    // The starred value may itself be empty, when the feed's answer held no leaf.
    if (auto cached = caches.FindLeaf(url->ToString())) {
        return *cached;
    }
    std::string body;
    bool notFound = false;
    // Failed downloads, a 404 among them, are not remembered, so the next call asks again.
    if (!TryDownloadString(*url, FeedOf(index), body, notFound)) {
        return std::nullopt;
    }
    try {
        auto leaf = NuGetV3Json::Deserialize<V3RegistrationLeaf>(body);
        caches.StoreLeaf(url->ToString(), leaf);
        return leaf;
    } catch (const std::exception& error) {
        Logger::Warn("Malformed NuGet V3 registration leaf at Url=" + LogText(*url), "GetRegistrationLeaf");
        Logger::Warn(error, "GetRegistrationLeaf");
        return std::nullopt;
    }
}

} // namespace Lumapak::PackageEngine::NuGet
