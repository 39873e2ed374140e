#pragma once
// The process-wide table of feed credentials that every request the NuGet-feed managers send to a
// feed passes through. Each configuration owner (a .NET tool manager instance) publishes its own
// share; the table is the union of the shares in the owners' order, so one owner's load never
// takes another's credentials away. It is replaced whole and read without a lock.

#include "Lumapak/Core/Net/HttpClient.h"
#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/Runtime/OverrideSlot.h"
#include "Lumapak/PackageEngine/NuGet/NuGetConfigSettings.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::NuGet {

// One feed's Authorization value ("Basic <base64>").
struct FeedCredential {
    std::string FeedUrl;
    std::string Authorization;
    bool operator==(const FeedCredential&) const = default;
};

// The table's state: the owners' shares and the published union.
class FeedCredentialTable {
public:
    using Table = std::map<std::string, std::string>;

    // Replaces `owner`'s share by `entries` (a feed listed twice: the first wins) and publishes
    // the new union: owners in ordinal order of their names, the first owner naming a feed wins.
    void Replace(const std::string& owner, const std::vector<FeedCredential>& entries);
    // The published table (feed key -> Authorization value).
    std::shared_ptr<const Table> Snapshot() const { return published_.load(); }

private:
    std::mutex writeLock_;
    std::map<std::string, Table> shares_;
    std::atomic<std::shared_ptr<const Table>> published_{std::make_shared<const Table>()};
};

class NuGetFeedCredentials {
public:
    // The (feed URL, Authorization) entries of the configured sources that have a credential, in
    // their order: Basic over "user:password". Only https feeds get one; a plain-http feed with a
    // credential is left out with a warning (its password would cross the network readable), and
    // a local folder is skipped.
    static std::vector<FeedCredential> BuildCredentials(const std::vector<NuGetConfiguredSource>& sources,
                                                        const NuGetConfigSettings& settings);

    // Publishes `owner`'s credentials (see FeedCredentialTable::Replace).
    static void Replace(const std::string& owner, const std::vector<FeedCredential>& entries);

    // Sets the feed's Authorization header among `headers` (replacing one already there) when the
    // request goes over https to the feed's own scheme, host and port and the table has the
    // feed's key. A missing or relative feed URL, or a relative request URL, adds nothing.
    static void ApplyTo(Core::Net::HttpRequestHeaders& headers, const Core::Net::Uri& requestUrl,
                        std::optional<std::string_view> feedUrl);

    // Lower-cased scheme and authority, then the escaped path without trailing "/" and without a
    // final "/index.json" (any case); the path keeps its case.
    static std::string FeedKey(const Core::Net::Uri& url);

    static FeedCredentialTable& Current();
};

class ScopedFeedCredentialTableOverride : public Core::Runtime::ScopedOverride<FeedCredentialTable> {
public:
    explicit ScopedFeedCredentialTableOverride(FeedCredentialTable& table);
};

} // namespace Lumapak::PackageEngine::NuGet
