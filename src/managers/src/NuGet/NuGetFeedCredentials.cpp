/*
 * Maps feed addresses to Authorization values and puts the matching value on outgoing requests.
 * BuildCredentials pairs configured sources with stored credentials, Replace publishes them as one
 * owner's share of the table, and ApplyTo looks them up in a snapshot of it. Storing and looking
 * up both go through FeedKey, so different spellings of a feed address can meet under one key.
 * Plain HTTP is ruled out both when entries are built and when a request is prepared.
 */
#include "Lumapak/PackageEngine/NuGet/NuGetFeedCredentials.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Text/Strings.h"
#include "src/NuGet/Base64.h"
#include "src/NuGet/FeedUrls.h"

namespace Lumapak::PackageEngine::NuGet {

namespace {

namespace Net = Core::Net;
namespace Text = Core::Text;
using Core::Logging::Logger;

Core::Runtime::OverrideSlot<FeedCredentialTable> gOverride;

// The key of a feed URL text; none when it is no absolute URL.
std::optional<std::string> KeyOf(std::string_view url) {
    const auto parsed = Net::Uri::TryCreate(url, Net::UriKind::Absolute);
    if (!parsed) {
        return std::nullopt;
    }
    return NuGetFeedCredentials::FeedKey(*parsed);
}

} // namespace

// Gives the owner a new share and rebuilds the merged table from all shares, so entries the owner
// no longer lists disappear. An address that is not absolute is skipped, and the first of several
// entries with the same key is kept.
void FeedCredentialTable::Replace(const std::string& owner, const std::vector<FeedCredential>& entries) {
    Table share;
    for (const auto& entry : entries) {
        if (const auto key = KeyOf(entry.FeedUrl)) {
            share.try_emplace(*key, entry.Authorization);
        }
    }
    std::lock_guard lock(writeLock_);
    shares_.insert_or_assign(owner, std::move(share));
    // The table is filled before it is published, so a reader does not see it half built. The lock
    // is held until then, so that two owners replacing at once cannot publish a table that lacks
    // the other's share.
    auto table = std::make_shared<Table>();
    for (const auto& [name, ownerShare] : shares_) {
        for (const auto& [key, value] : ownerShare) {
            table->try_emplace(key, value);
        }
    }
    published_.store(std::move(table));
}

std::vector<FeedCredential> NuGetFeedCredentials::BuildCredentials(const std::vector<NuGetConfiguredSource>& sources,
                                                                   const NuGetConfigSettings& settings) {
    std::vector<FeedCredential> entries;
    for (const auto& source : sources) {
        const auto url = Net::Uri::TryCreate(source.Url, Net::UriKind::Absolute);
        if (!url || (url->Scheme() != "http" && url->Scheme() != "https")) {
            continue;
        }
        const auto credential = settings.Credentials.find(source.Key);
        if (credential == settings.Credentials.end()) {
            continue;
        }
        // Checked after the lookup so that the warning appears just for sources that have
        // credentials to withhold.
        if (url->Scheme() != "https") {
            Logger::Warn("The NuGet source " + source.Key + " at " + Net::MaskUriUserInfo(source.Url) +
                             " uses plain HTTP; its stored credentials are not sent to it.",
                         "BuildCredentials");
            continue;
        }
        entries.push_back({source.Url, "Basic " + Detail::EncodeBase64(credential->second.Username + ":" +
                                                                       credential->second.Password)});
    }
    return entries;
}

void NuGetFeedCredentials::Replace(const std::string& owner, const std::vector<FeedCredential>& entries) {
    Current().Replace(owner, entries);
}

void NuGetFeedCredentials::ApplyTo(Net::HttpRequestHeaders& headers, const Net::Uri& requestUrl,
                                   std::optional<std::string_view> feedUrl) {
    if (!feedUrl || !requestUrl.IsAbsoluteUri() || requestUrl.Scheme() != "https") {
        return;
    }
    const auto feed = Net::Uri::TryCreate(*feedUrl, Net::UriKind::Absolute);
    // The request has to go to the feed's own scheme, host and port; otherwise a link from the
    // feed to another host would take its credentials there.
    if (!feed || Detail::SchemeAndAuthority(*feed) != Detail::SchemeAndAuthority(requestUrl)) {
        return;
    }
    const auto table = Current().Snapshot();
    const auto entry = table->find(FeedKey(*feed));
    if (entry == table->end()) {
        return;
    }
    // An Authorization header already present gives way to the stored one. When the table has no
    // entry, the headers stay as they were.
    std::erase_if(headers, [](const auto& header) { return Text::EqualsIgnoreCase(header.first, "Authorization"); });
    headers.emplace_back("Authorization", entry->second);
}

// For the path "/v3/index.json/" the trailing slash goes first, then the 11 characters of
// "/index.json", which leaves "/v3", the same as for "/v3/". In the other order the suffix would
// not be recognised.
std::string NuGetFeedCredentials::FeedKey(const Net::Uri& url) {
    std::string path = Detail::PathWithoutTrailingSlashes(url);
    if (path.size() >= 11 && Text::EqualsIgnoreCase(std::string_view(path).substr(path.size() - 11), "/index.json")) {
        path.resize(path.size() - 11);
    }
    return Detail::SchemeAndAuthority(url) + path;
}

FeedCredentialTable& NuGetFeedCredentials::Current() {
    static FeedCredentialTable process;
    auto* overridden = gOverride.Get();
    return overridden ? *overridden : process;
}

ScopedFeedCredentialTableOverride::ScopedFeedCredentialTableOverride(FeedCredentialTable& table)
    : ScopedOverride(gOverride, table) {}

} // namespace Lumapak::PackageEngine::NuGet
