/*
 * Finds out which endpoints a NuGet V3 feed offers, starting from the source URL a user
 * configured. Resolve turns that URL into a service index address, looks in the cache and calls
 * Fetch only on a miss. Fetch downloads the JSON document, maps each advertised resource type to
 * its address and picks the search, registration and content endpoints by order of preference. The
 * resulting object is what the V3 client builds its requests from. The cache is shared across the
 * process unless an override is in place, and its map is guarded by a lock.
 */
#include "Lumapak/PackageEngine/NuGet/NuGetV3ServiceIndex.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/PackageEngine/NuGet/NuGetV3Client.h"
#include "Lumapak/PackageEngine/NuGet/NuGetV3Json.h"
#include "src/NuGet/FeedUrls.h"

#include <boost/json.hpp>

#include <exception>

namespace Lumapak::PackageEngine::NuGet {

namespace {

namespace Net = Core::Net;
namespace Text = Core::Text;
using Core::Logging::Logger;

// Holds the cache that replaces the process-wide one, if one is set; Current() reads it on every
// call.
Core::Runtime::OverrideSlot<NuGetV3ServiceIndexCache> gCacheOverride;

// Scheme, authority as written and `path`.
std::string WithPath(const Net::Uri& url, std::string_view path) {
    // The address is put together from its parts so that only the path changes. User info is kept
    // because the result is the address that gets requested, so it must be masked before it is
    // logged.
    std::string text = url.Scheme() + "://";
    if (!url.UserInfo().empty()) {
        text += url.UserInfo() + "@";
    }
    text += url.Host();
    if (url.Port()) {
        text += ":" + std::to_string(*url.Port());
    }
    return text + std::string(path);
}

// An endpoint that is absent shows up in the log as empty text.
std::string LogText(const std::optional<Net::Uri>& url) { return url ? Net::MaskUriUserInfo(url->ToString()) : ""; }

} // namespace

// The order is the preference: SelectResource tries the entries from front to back, so the
// versioned types come before the bare name. Moving an entry changes which endpoint is used on
// feeds that advertise several.
const std::vector<std::string_view>& NuGetV3ServiceIndex::SearchTypes() {
    static const std::vector<std::string_view> types = {"SearchQueryService/3.5.0", "SearchQueryService/3.0.0-rc",
                                                        "SearchQueryService/3.0.0-beta", "SearchQueryService"};
    return types;
}

const std::vector<std::string_view>& NuGetV3ServiceIndex::RegistrationTypes() {
    static const std::vector<std::string_view> types = {"RegistrationsBaseUrl/3.6.0", "RegistrationsBaseUrl/3.4.0",
                                                        "RegistrationsBaseUrl/3.0.0-rc",
                                                        "RegistrationsBaseUrl/3.0.0-beta", "RegistrationsBaseUrl"};
    return types;
}

const std::vector<std::string_view>& NuGetV3ServiceIndex::ContentTypes() {
    static const std::vector<std::string_view> types = {"PackageBaseAddress/3.0.0", "PackageBaseAddress"};
    return types;
}

NuGetV3ServiceIndex::NuGetV3ServiceIndex(Net::Uri serviceIndexUrl, std::optional<Net::Uri> search,
                                         std::optional<Net::Uri> registration, std::optional<Net::Uri> content)
    : serviceIndexUrl_(std::move(serviceIndexUrl)), searchUrl_(std::move(search)),
      registrationUrl_(std::move(registration)), contentUrl_(std::move(content)) {}

std::optional<Net::Uri> NuGetV3ServiceIndex::GetServiceIndexUrl(std::string_view sourceUrl) {
    const auto url = Net::Uri::TryCreate(sourceUrl, Net::UriKind::Absolute);
    if (sourceUrl.empty() || !url) {
        return std::nullopt;
    }
    const std::string path = Detail::PathWithoutTrailingSlashes(*url);
    const std::string_view view = path;
    // "index.json" has 10 characters, so the eleventh from the end must be the slash. This keeps
    // "/myindex.json" from matching.
    if (view.size() >= 11 && view.substr(view.size() - 11, 1) == "/" &&
        Text::EqualsIgnoreCase(view.substr(view.size() - 10), "index.json")) {
        return Net::Uri::TryCreate(WithPath(*url, path), Net::UriKind::Absolute);
    }
    // The slash is part of the test, so "/nuget/v3" matches and "/nugetv3" does not.
    if (view.size() >= 3 && view[view.size() - 3] == '/' &&
        (view[view.size() - 2] == 'v' || view[view.size() - 2] == 'V') && view.back() == '3') {
        return Net::Uri::TryCreate(WithPath(*url, path + "/index.json"), Net::UriKind::Absolute);
    }
    return std::nullopt;
}

std::optional<Net::Uri> NuGetV3ServiceIndex::GetServiceIndexUrl(const Interfaces::IManagerSource& source) {
    return GetServiceIndexUrl(source.Url());
}

// Only a successful fetch is stored, so a feed that was unreachable is asked again on the next
// call. The cache lock is not held during the download: two threads may both fetch the same index,
// and the later store replaces the earlier.
std::optional<NuGetV3ServiceIndex> NuGetV3ServiceIndex::Resolve(std::string_view sourceUrl) {
    const auto url = GetServiceIndexUrl(sourceUrl);
    if (!url) {
        return std::nullopt;
    }
    auto& cache = NuGetV3ServiceIndexCache::Current();
    const std::string key = NormalizeCacheKey(*url);
    if (auto cached = cache.Find(key)) {
        return cached;
    }
    auto fetched = Fetch(*url);
    if (fetched) {
        cache.Store(key, *fetched);
    }
    return fetched;
}

std::optional<NuGetV3ServiceIndex> NuGetV3ServiceIndex::Resolve(const Interfaces::IManagerSource& source) {
    return Resolve(source.Url());
}

// Find and Store must both use this key, or a stored index would not be found again.
std::string NuGetV3ServiceIndex::NormalizeCacheKey(const Net::Uri& serviceIndexUrl) {
    return Detail::SchemeAndAuthority(serviceIndexUrl) + Detail::PathWithoutTrailingSlashes(serviceIndexUrl);
}

std::optional<NuGetV3ServiceIndex> NuGetV3ServiceIndex::Fetch(const Net::Uri& serviceIndexUrl) {
    const std::string logged = Net::MaskUriUserInfo(serviceIndexUrl.ToString());
    std::string body;
    bool notFound = false;
    if (!NuGetV3Client::TryDownloadString(serviceIndexUrl, serviceIndexUrl.ToString(), body, notFound)) {
        Logger::Warn("Could not load the NuGet V3 service index at Url=" + logged, "Fetch");
        return std::nullopt;
    }
    std::optional<V3ServiceIndex> document;
    try {
        document = NuGetV3Json::Deserialize<V3ServiceIndex>(body);
    } catch (const Core::InvalidDataError& error) {
        Logger::Warn("Malformed NuGet V3 service index at Url=" + logged, "Fetch");
        Logger::Warn(error, "Fetch");
        return std::nullopt;
    }
    // A document without resources is handled like a failed load, so it does not reach the cache.
    if (!document || !document->Resources || document->Resources->empty()) {
        Logger::Warn("The NuGet V3 service index at Url=" + logged + " advertises no resources", "Fetch");
        return std::nullopt;
    }
    TypeMap types;
    for (const auto& resource : *document->Resources) {
        if (!resource || !resource->Id || Text::Trim(*resource->Id).empty()) {
            continue;
        }
        for (auto& type : ReadTypes(resource->Type)) {
            // try_emplace keeps the first address seen for a type; a later resource with the same
            // type is ignored. A resource with several types is entered once under each.
            types.try_emplace(std::move(type), *resource->Id);
        }
    }
    auto search = SelectResource(types, SearchTypes());
    auto registration = SelectResource(types, RegistrationTypes());
    auto content = SelectResource(types, ContentTypes());
    // Versions come from either the content or the registration endpoint, so one of them is
    // required. Search is optional, because the client can fall back to an exact id lookup.
    if (!registration && !content) {
        Logger::Warn("The NuGet V3 service index at Url=" + logged + " exposes neither " +
                         "PackageBaseAddress nor RegistrationsBaseUrl",
                     "Fetch");
        return std::nullopt;
    }
    Logger::Debug("Resolved NuGet V3 service index at Url=" + logged + " (search=" + LogText(search) +
                      ", registration=" + LogText(registration) + ", content=" + LogText(content) + ")",
                  "Fetch");
    return NuGetV3ServiceIndex(serviceIndexUrl, std::move(search), std::move(registration), std::move(content));
}

// An entry whose address is not acceptable does not end the selection; the next preferred type
// gets its turn.
std::optional<Net::Uri> NuGetV3ServiceIndex::SelectResource(const TypeMap& types,
                                                            std::span<const std::string_view> preference) {
    for (const auto type : preference) {
        const auto found = types.find(type);
        if (found == types.end()) {
            continue;
        }
        // A feed's answer names only web addresses to follow: no file: or other scheme, no relative one.
        if (auto url = Detail::TryWebAddress(found->second)) {
            return url;
        }
    }
    return std::nullopt;
}

// The type of a resource may be one string or an array of strings. Elements that are not strings
// and blank texts are dropped, and any other JSON kind gives an empty list. Trimming serves only
// the blank test: the text is kept as written.
std::vector<std::string> NuGetV3ServiceIndex::ReadTypes(const V3RawJson& type) {
    std::vector<std::string> texts;
    const auto keep = [&](std::string_view text) {
        if (!Text::Trim(text).empty()) {
            texts.emplace_back(text);
        }
    };
    if (const auto text = type.String()) {
        keep(*text);
    } else if (type.Value() && type.Value()->is_array()) {
        for (const auto& element : type.Value()->get_array()) {
            if (element.is_string()) {
                keep(std::string_view(element.get_string().data(), element.get_string().size()));
            }
        }
    }
    return texts;
}

// Returns a copy made under the lock, so the caller's index is unaffected by a later Store.
std::optional<NuGetV3ServiceIndex> NuGetV3ServiceIndexCache::Find(const std::string& key) const {
    std::lock_guard lock(lock_);
    const auto found = entries_.find(key);
    return found == entries_.end() ? std::nullopt : std::optional<NuGetV3ServiceIndex>(found->second);
}

void NuGetV3ServiceIndexCache::Store(const std::string& key, const NuGetV3ServiceIndex& index) {
    std::lock_guard lock(lock_);
    entries_.insert_or_assign(key, index);
}

// The process-wide cache is created on first use and lives until the program ends. Its entries
// carry no age, so an index stays as first resolved until it is stored again.
NuGetV3ServiceIndexCache& NuGetV3ServiceIndexCache::Current() {
    static NuGetV3ServiceIndexCache process;
    auto* overridden = gCacheOverride.Get();
    return overridden ? *overridden : process;
}

// Puts `cache` in the slot that Current() reads, so that Resolve works on it instead of the
// process-wide cache.
ScopedNuGetV3ServiceIndexCacheOverride::ScopedNuGetV3ServiceIndexCacheOverride(NuGetV3ServiceIndexCache& cache)
    : ScopedOverride(gCacheOverride, cache) {}

} // namespace Lumapak::PackageEngine::NuGet
