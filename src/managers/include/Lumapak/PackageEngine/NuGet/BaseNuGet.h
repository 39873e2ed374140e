#pragma once
// The base of the managers whose packages live in NuGet feeds. It gives them one search, update
// listing, version comparison, update eligibility and shared installed listing over three kinds of
// feed: a local folder of package files, a NuGet v3 feed and a NuGet v2 (OData) feed. A subclass
// adds only what its own tool knows: where it is, its version, the installed packages, its sources
// and its operations. Its details helper must be a BaseNuGetDetailsHelper.

#include "Lumapak/PackageEngine/ManagerClasses/PackageManager.h"
#include "Lumapak/PackageEngine/NuGet/NuGetV2Feed.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Lumapak::PackageEngine::Logging {
class NativeTaskLogger;
}

namespace Lumapak::PackageEngine::NuGet {

enum class FeedKind { LocalFolder, V3, V2 };

// The outcome of the lookup of one package id on a v2 feed.
struct V2IdLookup {
    // The entry of the newest version that may be offered as an update.
    std::optional<V2Entry> NewestEntry;
    // The feed answered with at least one entry of that id.
    bool Listed = false;
    std::int32_t UnreadableEntries = 0;
    // The start of the last answer, for the log; empty when every entry was readable.
    std::string Excerpt;
    bool SentCredentials = false;
    std::vector<std::string> Errors;
    bool Unreachable = false;
    // Not made: the server was already found unreachable.
    bool Skipped = false;
    bool operator==(const V2IdLookup&) const = default;
};

class BaseNuGet : public ManagerClasses::PackageManager {
public:
    // Feed lookups of one update check in flight at once.
    static constexpr std::size_t MaxParallelLookups = 8;
    // Results asked for per source in a search.
    static constexpr int SearchLimit = 50;

    struct InstalledListing {
        Interfaces::PackageList Packages;
        // The first failure reported while listing.
        std::exception_ptr Failure;
        bool operator==(const InstalledListing&) const = default;
    };

    // The newest installed package per id lowered in the invariant culture, in order of the ids'
    // first appearance. Each lowered id views the identity of the package beside it, so a pair
    // stays valid as long as it is kept.
    using NewestInstalled = std::vector<std::pair<std::string_view, Interfaces::PackagePtr>>;
    // The same packages by lowered id (again a view into the package it maps to).
    using InstalledById = std::unordered_map<std::string_view, Interfaces::PackagePtr>;

    // Fails Initialize (logged, not ready) unless the details helper is a BaseNuGetDetailsHelper
    // and the capabilities SupportsCustomVersions, SupportsCustomPackageIcons and
    // CanListDependencies are set.
    void Initialize() override;
    // Semantic versions (pre-release labels ignoring case) when both texts are one, else the base's.
    std::optional<std::int32_t> CompareVersions(std::string_view a, std::string_view b) const override;
    // Yes for local and v2 sources and v3 feeds without registrations; the v3 listed state
    // otherwise; unknown when the v3 index cannot be resolved.
    std::optional<bool> IsEligibleUpdateTarget(const Interfaces::PackagePtr& package,
                                               std::string_view candidateVersion) override;

    // --- What subclasses may change ---
    // Search matches inside ids (and the v2 substring query) instead of the search function.
    virtual bool UseSubstringSearch() const { return false; }
    virtual std::optional<std::string> SearchPackageType() const { return std::nullopt; }
    // The sources a group of installed packages of `source` is checked against. Base: itself.
    virtual std::vector<std::shared_ptr<Interfaces::IManagerSource>> GetUpdateSources(
        const std::shared_ptr<Interfaces::IManagerSource>& source);
    virtual bool CanResolveFromSource(std::string_view id, const Interfaces::IManagerSource& source);

    // --- Shared helpers ---
    // The feed kind of a source: a folder its address names, a v3 service index derivable from
    // it, else v2. `folder` receives the folder of a local one.
    static FeedKind KindOf(const Interfaces::IManagerSource& source, std::filesystem::path* folder = nullptr);
    bool IsNewerVersion(std::string_view a, std::string_view b) const;
    bool IsOlderVersion(std::string_view a, std::string_view b) const;
    // A later package replaces the kept one unless its version is older.
    NewestInstalled SelectNewestInstalled(const Interfaces::PackageList& packages) const;
    // One update per id (lowered); a later one replaces the kept one only when newer.
    Interfaces::PackageList KeepNewestUpdatePerId(const Interfaces::PackageList& updates) const;
    // Drops updates that are not newer than the newest installed version of their id in their
    // installation context.
    Interfaces::PackageList KeepUpdatesNewerThanInstalled(const Interfaces::PackageList& updates,
                                                          const Interfaces::PackageList& installed) const;
    // A found package (search or folder): the version as both versions, not an update.
    Interfaces::PackagePtr MakeFoundPackage(const std::string& id, const std::string& version,
                                            const std::shared_ptr<Interfaces::IManagerSource>& source);
    // The pre-release switch of the manager's own default install options.
    bool PrereleaseSwitch() const;

    // --- v2 ---
    // (id, oldest installed version) per lowered id, in order of first appearance.
    std::vector<std::pair<std::string, std::string>> UpdateQueryPairs(const Interfaces::PackageList& installed) const;
    static InstalledById IndexById(const NewestInstalled& newest);
    // The update packages of an answer whose ids are installed (installed versions and scopes by
    // lowered id); an entry without id or version is reported as an incomplete listing.
    Interfaces::PackageList ParseUpdatesResponse(const std::vector<V2Entry>& entries, const InstalledById& installed,
                                                 const std::shared_ptr<Interfaces::IManagerSource>& source,
                                                 Logging::NativeTaskLogger& log);
    // The lookup of one id (the latest query, then all versions when the id seemed unlisted).
    // Never raises.
    V2IdLookup LookUpV2Id(const Core::Net::HttpClient& client, const Interfaces::IManagerSource& source,
                          const Interfaces::PackagePtr& package, bool includePrerelease) const;

protected:
    BaseNuGet() = default;

    virtual Interfaces::PackageList GetInstalledPackagesOfTool() = 0;

    Interfaces::PackageList FindPackages_UnSafe(std::string_view query) override;
    Interfaces::PackageList GetAvailableUpdates_UnSafe() override;
    // The subclass's listing shared by concurrent callers of one generation; its failure is
    // reported to every caller.
    Interfaces::PackageList GetInstalledPackages_UnSafe() override;

private:
    struct UpdateCheck;

    InstalledListing ListInstalledPackagesForGeneration(std::pair<std::int64_t, bool> generation);
    Interfaces::PackageList SearchLocal(const std::shared_ptr<Interfaces::IManagerSource>& source,
                                        const std::filesystem::path& folder, std::string_view query, bool prerelease,
                                        Logging::NativeTaskLogger& log);
    Interfaces::PackageList SearchV3(const std::shared_ptr<Interfaces::IManagerSource>& source, std::string_view query,
                                     bool prerelease, Logging::NativeTaskLogger& log);
    Interfaces::PackageList SearchV2(const std::shared_ptr<Interfaces::IManagerSource>& source, std::string_view query,
                                     bool prerelease, Logging::NativeTaskLogger& log);
    Interfaces::PackageList UpdatesFromSource(const std::shared_ptr<Interfaces::IManagerSource>& source,
                                              const Interfaces::PackageList& installed, bool prerelease,
                                              Logging::NativeTaskLogger& log, int& failures);
    Interfaces::PackageList UpdatesLocal(const std::shared_ptr<Interfaces::IManagerSource>& source,
                                         const std::filesystem::path& folder, const Interfaces::PackageList& installed,
                                         bool prerelease, Logging::NativeTaskLogger& log);
    std::optional<Interfaces::PackageList> UpdatesV3(const std::shared_ptr<Interfaces::IManagerSource>& source,
                                                     const Interfaces::PackageList& installed, bool prerelease,
                                                     Logging::NativeTaskLogger& log, int& failures);
    Interfaces::PackageList UpdatesV2(const std::shared_ptr<Interfaces::IManagerSource>& source,
                                      const Interfaces::PackageList& installed, bool prerelease,
                                      Logging::NativeTaskLogger& log, int& failures);
    void LookUpEachId(UpdateCheck& check);
    Interfaces::PackagePtr MakeUpdate(const Interfaces::PackagePtr& installed, const std::string& id,
                                      const std::string& newVersion,
                                      const std::shared_ptr<Interfaces::IManagerSource>& source);
};

} // namespace Lumapak::PackageEngine::NuGet
