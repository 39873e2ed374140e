#pragma once
// The plain records of the built-in core: configured sources, repository options, queries,
// results, per-source warnings, installed-software rows, pins and the locators that lead from a
// search hit back to its manifest. Records compare field by field; their lists compare by identity
// (RecordTypes.h). ListResponse, SearchResponse and VersionsResult are also the JSON contract of
// the core's executable (RecordsJson.h).

#include "Vestrel/Tamsel/Core/Manifest.h"
#include "Vestrel/Tamsel/Core/PlainValue.h"
#include "Vestrel/Tamsel/Core/RecordTypes.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Vestrel::Tamsel::Core {

enum class SourceKind : std::int32_t { PreIndexed = 0, Rest = 1 };
enum class SourceMode : std::int32_t { Auto = 0, Private = 1, SystemWingetMirror = 2 };
enum class PinType : std::int32_t { Pinning = 0, Blocking = 1, Gating = 2 };

// "PreIndexed" / "Rest", the form the records' JSON carries.
std::string_view SourceKindName(SourceKind kind);

using UtcTime = std::chrono::system_clock::time_point;

struct SourceRecord {
    Text Name;
    SourceKind Kind = SourceKind::PreIndexed;
    Text Arg;
    Text Identifier;
    Text TrustLevel = std::string("None");
    bool Explicit = false;
    std::int32_t Priority = 0;
    std::optional<UtcTime> LastUpdate;
    Text SourceVersion;
    Text ETag;
    Text LastModified;

    SourceRecord() = default;
    SourceRecord(Text name, SourceKind kind, Text arg, Text identifier)
        : Name(std::move(name)), Kind(kind), Arg(std::move(arg)), Identifier(std::move(identifier)) {}

    bool operator==(const SourceRecord&) const = default;
};

struct SourceStore {
    SharedList<SourceRecord> Sources = MakeList<SourceRecord>();

    // A new store with new records of the two built-in sources, in this order: "winget"
    // (PreIndexed, the community source's address ending in "/cache", identifier
    // "Microsoft.Winget.Source_8wekyb3d8bbwe") and "msstore" (Rest, the store's endpoint ending in
    // "/v9.0", identifier "StoreEdgeFD"), both "Trusted", not explicit, priority 0, no cache metadata.
    static SourceStore Default();

    bool operator==(const SourceStore&) const = default;
};

struct RepositoryWarning {
    Text Operation;
    Text SourceName;
    Core::SourceKind SourceKind = Core::SourceKind::PreIndexed;
    Text SourceArg;
    Text SourceIdentifier;
    Text RequestUri;
    Text CachePath;
    Text Message;
    Text ExceptionType;
    std::optional<std::int32_t> HttpStatusCode;

    bool operator==(const RepositoryWarning&) const = default;
};

// A callback compares by identity, as the options holding it do.
using DiagnosticsCallback = std::shared_ptr<const std::function<void(const RepositoryWarning&)>>;

// The User-Agent product token of the core's requests: "Tamsel/0.1".
inline constexpr std::string_view DefaultUserAgent = "Tamsel/0.1";

struct RepositoryOptions {
    Text AppRoot;
    std::optional<Core::SourceMode> SourceMode;
    Text UserAgent = std::string(DefaultUserAgent);
    DiagnosticsCallback Diagnostics;
    std::optional<std::chrono::milliseconds> PreIndexedSourceAutoUpdateInterval = std::chrono::minutes(15);

    bool operator==(const RepositoryOptions&) const = default;
};

struct PackageQuery {
    Text Query;
    Text Id;
    Text Name;
    Text Moniker;
    Text Tag;
    Text Command;
    Text Source;
    std::optional<std::int32_t> Count;
    bool Exact = false;
    Text Version;
    Text Channel;
    Text Locale;
    Text InstallerType;
    Text InstallerArchitecture;
    Text InstallScope;
    Text Platform;
    Text OsVersion;

    bool operator==(const PackageQuery&) const = default;
};

struct ListQuery {
    Text Query;
    Text Id;
    Text Name;
    Text Moniker;
    Text Tag;
    Text Command;
    Text ProductCode;
    Text Version;
    Text Source;
    std::optional<std::int32_t> Count;
    bool Exact = false;
    Text InstallScope;
    bool UpgradeOnly = false;
    // Valid only together with UpgradeOnly, as IncludePinned.
    bool IncludeUnknown = false;
    bool IncludePinned = false;

    bool operator==(const ListQuery&) const = default;
};

struct SearchMatch {
    Text SourceName;
    Core::SourceKind SourceKind = Core::SourceKind::PreIndexed;
    Text Id;
    Text Name;
    Text Moniker;
    Text Version;
    Text Channel;
    // "Tag: ", "Command: " or "Moniker: " and the matching value, when the hit came through one.
    Text MatchCriteria;

    bool operator==(const SearchMatch&) const = default;
};

struct SearchResponse {
    SharedList<SearchMatch> Matches;
    SharedList<std::string> Warnings;
    SharedList<RepositoryWarning> SourceWarnings = MakeList<RepositoryWarning>();
    bool Truncated = false;

    bool operator==(const SearchResponse&) const = default;
};

struct ListMatch {
    Text Name;
    Text Id;
    Text LocalId;
    Text InstalledVersion;
    Text AvailableVersion;
    Text SourceName;
    Text Publisher;
    Text Scope;
    Text InstallerCategory;
    Text InstallLocation;
    SharedList<std::string> PackageFamilyNames = MakeList<std::string>();
    SharedList<std::string> ProductCodes = MakeList<std::string>();
    SharedList<std::string> UpgradeCodes = MakeList<std::string>();

    bool operator==(const ListMatch&) const = default;
};

struct ListResponse {
    SharedList<ListMatch> Matches;
    SharedList<std::string> Warnings;
    bool Truncated = false;

    bool operator==(const ListResponse&) const = default;
};

struct VersionKey {
    Text Version;
    Text Channel;
    bool operator==(const VersionKey&) const = default;
};

struct VersionsResult {
    SearchMatch Package;
    SharedList<VersionKey> Versions;
    SharedList<std::string> Warnings = MakeList<std::string>();
    SharedList<RepositoryWarning> SourceWarnings = MakeList<RepositoryWarning>();

    bool operator==(const VersionsResult&) const = default;
};

struct ShowResult {
    SearchMatch Package;
    Core::Manifest Manifest;
    std::optional<Installer> SelectedInstaller;
    SharedList<std::string> CachedFiles = MakeList<std::string>();
    SharedList<std::string> Warnings = MakeList<std::string>();
    SharedList<RepositoryWarning> SourceWarnings = MakeList<RepositoryWarning>();
    // The manifest as read: one map, or a list of maps for a manifest of several documents. The
    // tree is shared like a list and compares by identity.
    std::shared_ptr<const PlainValue> StructuredDocument;

    bool operator==(const ShowResult&) const = default;
};

struct PinRecord {
    Text PackageId;
    Text Version;
    Text SourceId;
    Core::PinType PinType = Core::PinType::Pinning;
    bool operator==(const PinRecord&) const = default;
};

struct InstalledPackage {
    Text Name;
    Text LocalId;
    Text InstalledVersion;
    Text Publisher;
    Text Scope;
    Text InstallerCategory;
    Text InstallLocation;
    Text WinGetPackageIdentifier;
    Text WinGetSourceIdentifier;
    SharedList<std::string> PackageFamilyNames = MakeList<std::string>();
    SharedList<std::string> ProductCodes = MakeList<std::string>();
    SharedList<std::string> UpgradeCodes = MakeList<std::string>();
    std::optional<SearchMatch> Correlated;
    bool InstalledVersionCanonical = false;
    bool CorrelatedRequiresExplicitUpgrade = false;
    bool CorrelatedLacksCompatibleInstaller = false;

    bool operator==(const InstalledPackage&) const = default;
};

// Base of the three locators. Two locators are equal only when they are of the same concrete type
// with equal fields.
class MatchLocator {
public:
    virtual ~MatchLocator() = default;
    friend bool operator==(const MatchLocator& a, const MatchLocator& b) { return a.Equals(b); }

protected:
    // Called with a locator of the same concrete type as this one.
    virtual bool EqualsSameType(const MatchLocator& other) const = 0;

private:
    bool Equals(const MatchLocator& other) const;
};

class PreIndexedV1Locator final : public MatchLocator {
public:
    explicit PreIndexedV1Locator(std::int64_t packageRowId = 0) : PackageRowId(packageRowId) {}
    std::int64_t PackageRowId;

protected:
    bool EqualsSameType(const MatchLocator& other) const override;
};

class PreIndexedV2Locator final : public MatchLocator {
public:
    PreIndexedV2Locator() = default;
    PreIndexedV2Locator(std::int64_t packageRowId, Text packageHash)
        : PackageRowId(packageRowId), PackageHash(std::move(packageHash)) {}
    std::int64_t PackageRowId = 0;
    Text PackageHash;

protected:
    bool EqualsSameType(const MatchLocator& other) const override;
};

class RestLocator final : public MatchLocator {
public:
    RestLocator() = default;
    RestLocator(Text packageId, SharedList<VersionKey> versions)
        : PackageId(std::move(packageId)), Versions(std::move(versions)) {}
    Text PackageId;
    // Newest first, as the search returned them.
    SharedList<VersionKey> Versions;

protected:
    bool EqualsSameType(const MatchLocator& other) const override;
};

struct LocatedMatch {
    SearchMatch Display;
    std::int32_t SourceIndex = 0;
    std::shared_ptr<const MatchLocator> Locator;

    // The locators compare by value: both absent, or both present and equal.
    friend bool operator==(const LocatedMatch& a, const LocatedMatch& b);
};

} // namespace Vestrel::Tamsel::Core
