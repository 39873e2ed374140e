/*
 * Searches NuGet feeds, checks them for updates and runs the shared installed listing for a
 * package manager built on them. Search and update checks both ask KindOf whether a source is a
 * local folder, a V3 feed or a V2 feed and pass it to the method for that kind. Update rows then
 * go through two filters: the newest one per id within a group of installed packages, and a last
 * comparison with everything installed. A source that throws is logged and the next one is asked;
 * the update check also reports the gap to PackageListingScope, while a search only logs it.
 */
#include "Lumapak/PackageEngine/NuGet/BaseNuGet.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/ParallelFor.h"
#include "Lumapak/Core/Tasks/TaskRecycler.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Names.h"
#include "Lumapak/Core/Tools/Version.h"
#include "Lumapak/Core/Versions/SemanticVersion.h"
#include "Lumapak/PackageEngine/Interfaces/IMultiSourceHelper.h"
#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/Logging/NativeTaskLogger.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/NuGet/BaseNuGetDetailsHelper.h"
#include "Lumapak/PackageEngine/NuGet/NuGetLocalFeed.h"
#include "Lumapak/PackageEngine/NuGet/NuGetV3Client.h"
#include "Lumapak/PackageEngine/NuGet/NuGetV3ServiceIndex.h"
#include "Lumapak/PackageEngine/Packages/InstallOptionsFactory.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <unordered_map>

namespace Lumapak::PackageEngine::NuGet {

namespace {

namespace Text = Core::Text;
using Core::Logging::Logger;
using Interfaces::PackageList;
using Interfaces::PackagePtr;
using Listing::PackageListingScope;
using Logging::LoggableTaskType;
using Logging::NativeTaskLogger;
using SourcePtr = std::shared_ptr<Interfaces::IManagerSource>;

// The log is registered with the manager's task logger before anything is written to it. The
// caller shares ownership and has to close it with the result of the task.
std::shared_ptr<NativeTaskLogger> NewTaskLog(const BaseNuGet& manager, LoggableTaskType type) {
    auto log = std::make_shared<NativeTaskLogger>(&manager, type);
    manager.TaskLogger()->Register(log);
    return log;
}

} // namespace

// Checks what the NuGet code relies on before the base class starts the manager. A broken rule is
// thrown and caught inside this method, so the caller sees no exception.
void BaseNuGet::Initialize() {
    try {
        // The cast gives null for a missing helper as well as for one of another type, so both are
        // refused.
        if (!std::dynamic_pointer_cast<BaseNuGetDetailsHelper>(DetailsHelper())) {
            throw Core::InvalidOperationError(
                "NuGet-based package managers must not reassign the PackageDetailsProvider property");
        }
        const auto capabilities = Capabilities();
        // Checked in this order, and the first capability that is false ends the check, so the log
        // names one at a time.
        const std::pair<bool, std::string_view> required[] = {
            {capabilities.SupportsCustomVersions, "SupportsCustomVersions"},
            {capabilities.SupportsCustomPackageIcons, "SupportsCustomPackageIcons"},
            {capabilities.CanListDependencies, "CanListDependencies"},
        };
        for (const auto& [set, name] : required) {
            if (!set) {
                throw Core::InvalidOperationError("NuGet-based package managers must have Capabilities." +
                                                  std::string(name) + " set to true");
            }
        }
    } catch (const std::exception& error) {
        Logger::Error("An error occurred while initialising package manager " + Name(), "Initialize");
        Logger::Error(error, "Initialize");
        // Returning here leaves out PackageManager::Initialize, so a manager that breaks a rule is
        // not started by the base class.
        return;
    }
    PackageManager::Initialize();
}

// A positive result means that a is the newer one, zero that they are equal. Both texts must parse
// as NuGet versions; if only one does, the pair goes to the base comparison as a whole, so two
// kinds of parsing are not mixed. The result can be empty, and callers need their own answer for
// that.
std::optional<std::int32_t> BaseNuGet::CompareVersions(std::string_view a, std::string_view b) const {
    using Core::Versions::SemanticVersion;
    SemanticVersion left;
    SemanticVersion right;
    if (SemanticVersion::TryParse(a, Core::Versions::SemanticVersionFlavor::NuGet, left) &&
        SemanticVersion::TryParse(b, Core::Versions::SemanticVersionFlavor::NuGet, right)) {
        return left.CompareTo(right);
    }
    return PackageManager::CompareVersions(a, b);
}

// Strictly newer: equal versions give false. When CompareVersions has no answer, the versions
// parsed by CoreTools decide.
bool BaseNuGet::IsNewerVersion(std::string_view a, std::string_view b) const {
    if (const auto compared = CompareVersions(a, b)) {
        return *compared > 0;
    }
    return Core::CoreTools::VersionStringToStruct(a) > Core::CoreTools::VersionStringToStruct(b);
}

// The mirror of IsNewerVersion. Both give false for equal versions, so "not older" means newer or
// equal, which SelectNewestInstalled makes use of.
bool BaseNuGet::IsOlderVersion(std::string_view a, std::string_view b) const {
    if (const auto compared = CompareVersions(a, b)) {
        return *compared < 0;
    }
    return Core::CoreTools::VersionStringToStruct(a) < Core::CoreTools::VersionStringToStruct(b);
}

// A package is checked against the source it was installed from and no other.
// GetAvailableUpdates_UnSafe also takes a longer list: it asks each source in turn and keeps the
// newest update per id.
std::vector<SourcePtr> BaseNuGet::GetUpdateSources(const SourcePtr& source) { return {source}; }

// Lets every id through for every source. The answer is used to drop rows after a search and to
// leave packages out of a source's update check.
bool BaseNuGet::CanResolveFromSource(std::string_view, const Interfaces::IManagerSource&) { return true; }

// The folder test comes first, then the V3 service index address; whatever is neither counts as
// V2. The folder argument may be null and is written only when the result is LocalFolder, so
// callers must not read it for the other kinds.
FeedKind BaseNuGet::KindOf(const Interfaces::IManagerSource& source, std::filesystem::path* folder) {
    if (auto directory = NuGetLocalFeed::TryGetDirectory(source)) {
        if (folder) {
            *folder = std::move(*directory);
        }
        return FeedKind::LocalFolder;
    }
    return NuGetV3ServiceIndex::GetServiceIndexUrl(source) ? FeedKind::V3 : FeedKind::V2;
}

BaseNuGet::NewestInstalled BaseNuGet::SelectNewestInstalled(const PackageList& packages) const {
    // A package's identity holds its id lowered in the invariant culture, so no id is lowered again.
    NewestInstalled newest;
    // Maps an id to its place in the result, which keeps the order of first appearance. The key
    // stays a view into the first package with that id even after another takes its place; this
    // holds because the argument keeps all the packages alive during the call.
    std::unordered_map<std::string_view, std::size_t> at;
    at.reserve(packages.size());
    for (const auto& package : packages) {
        const std::string_view id = package->Identity().PackageId();
        if (const auto found = at.find(id); found != at.end()) {
            auto& kept = newest[found->second];
            // A version equal to the kept one replaces it too. With 1.0, 2.0 and again 2.0 for one
            // id, the third package is the one returned.
            if (!IsOlderVersion(package->Version(), kept.second->Version())) {
                kept = {id, package};
            }
        } else {
            at.emplace(id, newest.size());
            newest.emplace_back(id, package);
        }
    }
    return newest;
}

// Runs once per group of installed packages, so one id may still appear in the result of two
// groups. The order of first appearance is kept, and a newer row takes over the place of the older
// one.
PackageList BaseNuGet::KeepNewestUpdatePerId(const PackageList& updates) const {
    PackageList kept;
    std::unordered_map<std::string_view, std::size_t> at;
    at.reserve(updates.size());
    for (const auto& update : updates) {
        const std::string_view id = update->Identity().PackageId();
        if (const auto found = at.find(id); found != at.end()) {
            // Only a strictly newer version replaces the kept row. If two sources both offer 2.0,
            // the row of the source that was asked first stays.
            if (IsNewerVersion(update->NewVersion(), kept[found->second]->NewVersion())) {
                kept[found->second] = update;
            }
        } else {
            at.emplace(id, kept.size());
            kept.push_back(update);
        }
    }
    return kept;
}

// Drops an update when the same id is already installed in the same installation context at that
// version or a higher one. The source plays no part: 2.0 installed from one source removes an
// update to 2.0 offered by another. An update without an installed counterpart is kept.
PackageList BaseNuGet::KeepUpdatesNewerThanInstalled(const PackageList& updates, const PackageList& installed) const {
    // The newest installed package per installation context and lowered id, made once. Nearly
    // always one context holds them all, so the contexts are a short list compared in order of
    // first appearance rather than hashed for every row.
    std::vector<std::pair<const Packages::InstallationContext*, PackageList>> byContext;
    // Compares the contexts by value through the stored pointers, which point into the installed
    // packages and stay valid for the whole call. It is generic because it searches both the list
    // of packages and the list of ids per context.
    const auto groupOf = [](auto& groups, const Packages::InstallationContext& context) {
        return std::find_if(groups.begin(), groups.end(),
                            [&context](const auto& group) { return *group.first == context; });
    };
    for (std::size_t at = 0; at < installed.size(); ++at) {
        const auto& context = installed[at]->Identity().Context();
        auto group = groupOf(byContext, context);
        if (group == byContext.end()) {
            // Room for the rest, made once for the group that nearly always holds them all.
            byContext.push_back({&context, {}});
            group = std::prev(byContext.end());
            // The room asked for is what is left of the list: a context first met at index 0 of 10
            // packages reserves 10, one first met at index 7 reserves 3.
            group->second.reserve(installed.size() - at);
        }
        group->second.push_back(installed[at]);
    }
    std::vector<std::pair<const Packages::InstallationContext*, InstalledById>> newest;
    newest.reserve(byContext.size());
    for (const auto& [context, packages] : byContext) {
        auto& ids = newest.emplace_back(context, InstalledById{}).second;
        // Reduces each context to one package per id, so an old copy installed beside a newer one
        // cannot let an update through.
        for (auto& [id, package] : SelectNewestInstalled(packages)) {
            ids.emplace(id, std::move(package));
        }
    }
    PackageList kept;
    kept.reserve(updates.size());
    for (const auto& update : updates) {
        const auto context = groupOf(newest, update->Identity().Context());
        if (context != newest.end()) {
            if (const auto found = context->second.find(update->Identity().PackageId());
                found != context->second.end()) {
                // With 2.0 installed, an update to 2.0 compares as 0 and is dropped; with 1.9
                // installed the result is negative and the update stays. If the versions cannot be
                // compared, the parsed forms decide by the same rule.
                const auto compared = CompareVersions(found->second->Version(), update->NewVersion());
                const bool notBelow = compared ? *compared >= 0
                                               : !(Core::CoreTools::VersionStringToStruct(found->second->Version()) <
                                                   update->ParsedNewVersion());
                if (notBelow) {
                    continue;
                }
            }
        }
        kept.push_back(update);
    }
    return kept;
}

// A search result has no installed version, so the found version fills both version arguments and
// the package is marked as offering no update. shared_from_this needs the manager to be owned by a
// shared_ptr already and throws otherwise.
PackagePtr BaseNuGet::MakeFoundPackage(const std::string& id, const std::string& version, const SourcePtr& source) {
    auto package = std::make_shared<Packages::Package>(Core::CoreTools::FormatAsName(id), id, version, version, source,
                                                       shared_from_this());
    package->SetOffersUpdate(false);
    return package;
}

// The new package carries the installed version beside the new one. Its source is the one that
// offered the update, which need not be the installed package's source. Of the installed package's
// overrides only the scope is passed on.
PackagePtr BaseNuGet::MakeUpdate(const PackagePtr& installed, const std::string& id, const std::string& newVersion,
                                 const SourcePtr& source) {
    return std::make_shared<Packages::Package>(Core::CoreTools::FormatAsName(id), id, installed->Version(), newVersion,
                                               source, shared_from_this(),
                                               Packages::OverridenInstallationOptions(installed->Overrides().Scope));
}

// Comes from the manager's stored install options. The search and the update check each read it
// once before their loop over the sources, so all sources of one run are asked with the same
// setting.
bool BaseNuGet::PrereleaseSwitch() const {
    return Packages::InstallOptionsFactory::LoadFromDisk(Packages::InstallOptionsFactory::StoragePath::Get(*this))
        .Get(Packages::InstallOptions::Flag::PreRelease);
}

// --- Search ---------------------------------------------------------------------------------------

PackageList BaseNuGet::FindPackages_UnSafe(std::string_view query) {
    const auto log = NewTaskLog(*this, LoggableTaskType::FindPackages);
    // Stays empty when the manager has neither custom sources nor a default source; the search
    // then returns an empty list without an error.
    std::vector<SourcePtr> sources;
    if (Capabilities().SupportsCustomSources && SourcesHelper()) {
        sources = SourcesHelper()->GetSources();
    } else if (Properties().DefaultSource) {
        sources.push_back(std::static_pointer_cast<Interfaces::IManagerSource>(Properties().DefaultSource));
    }
    const bool prerelease = PrereleaseSwitch();
    PackageList found;
    for (const auto& source : sources) {
        // Each source has its own try block, and its rows are added only after its search has
        // returned. A source that throws therefore adds nothing and takes nothing from the others.
        try {
            std::filesystem::path folder;
            PackageList packages;
            switch (KindOf(*source, &folder)) {
            case FeedKind::LocalFolder: packages = SearchLocal(source, folder, query, prerelease, *log); break;
            case FeedKind::V3: packages = SearchV3(source, query, prerelease, *log); break;
            case FeedKind::V2: packages = SearchV2(source, query, prerelease, *log); break;
            }
            found.insert(found.end(), packages.begin(), packages.end());
        } catch (const std::exception& error) {
            log->Error("Source " + source->Name() + " on manager " + Name() + " failed to find package data");
            log->Error(error);
        }
    }
    log->Close(0);
    PackageList resolvable;
    // Filtered after all sources have answered, so the log may name packages that are not in the
    // returned list.
    for (const auto& package : found) {
        if (CanResolveFromSource(package->Id(), *package->Source())) {
            resolvable.push_back(package);
        }
    }
    return resolvable;
}

// Returns one package per id, matched without regard to case, in the order in which the ids first
// pass the filters.
PackageList BaseNuGet::SearchLocal(const SourcePtr& source, const std::filesystem::path& folder, std::string_view query,
                                   bool prerelease, NativeTaskLogger& log) {
    log.Log("Begin local folder package search for query=" + std::string(query) + " on source " + source->Name() +
            " at Directory=" + Platform::PathToUtf8(folder) + " of manager " + Name());
    const auto type = SearchPackageType();
    std::vector<LocalPackagePtr> kept;
    std::map<std::string, std::size_t, Text::OrdinalIgnoreCaseLess> at;
    for (const auto& package : NuGetLocalFeed::Enumerate(folder)) {
        // These filters run before the newest version is chosen. With 1.0 and 2.0-beta in the
        // folder and pre-releases off, 2.0-beta is left out first and 1.0 is still found.
        if ((package->IsPrerelease && !prerelease) ||
            !NuGetLocalFeed::MatchesQuery(*package, query, UseSubstringSearch())) {
            continue;
        }
        // Without a wanted type every package passes. With one, the package must declare that
        // type, so a package that declares none is left out.
        if (type) {
            bool hasType = false;
            for (const auto& packageType : package->PackageTypes) {
                hasType = hasType || Text::EqualsIgnoreCase(packageType, *type);
            }
            if (!hasType) {
                continue;
            }
        }
        if (const auto found = at.find(package->Id); found != at.end()) {
            // The newer package takes over the place of the older one, so the list keeps its order
            // and the indexes in the map stay right.
            if (IsNewerVersion(package->Version, kept[found->second]->Version)) {
                kept[found->second] = package;
            }
        } else {
            at.emplace(package->Id, kept.size());
            kept.push_back(package);
        }
    }
    PackageList packages;
    for (const auto& package : kept) {
        log.Log("Found package " + package->Id + " version " + package->Version + " on source " + source->Name());
        packages.push_back(MakeFoundPackage(package->Id, package->Version, source));
    }
    return packages;
}

// An index that cannot be resolved is logged and gives an empty list rather than an exception, so
// the search goes on with the next source.
PackageList BaseNuGet::SearchV3(const SourcePtr& source, std::string_view query, bool prerelease,
                                NativeTaskLogger& log) {
    const auto index = NuGetV3ServiceIndex::Resolve(*source);
    if (!index) {
        log.Error("Could not resolve the NuGet V3 service index for source " + source->Name() +
                  " at Url=" + Core::Net::MaskUriUserInfo(source->Url()) + " on manager " + Name());
        return {};
    }
    log.Log("Begin V3 package search for query=" + std::string(query) + " on source " + source->Name() +
            " of manager " + Name());
    const auto type = SearchPackageType();
    PackageList packages;
    // The search gets a view of the text held in type, so that local has to stay alive until the
    // call returns.
    for (const auto& result : NuGetV3Client::Search(
             *index, query, prerelease, type ? std::optional<std::string_view>(*type) : std::nullopt, SearchLimit)) {
        // Both fields are optional in a result; a row without an id or a version cannot become a
        // package and is skipped.
        if (!result.Id || !result.Version) {
            continue;
        }
        log.Log("Found package " + *result.Id + " version " + *result.Version + " on source " + source->Name());
        packages.push_back(MakeFoundPackage(*result.Id, *result.Version, source));
    }
    return packages;
}

// Reads the feed page by page and merges the rows into one per id before any package is made,
// since a later page may hold a higher version of an id seen earlier. Ids are matched with their
// case here.
PackageList BaseNuGet::SearchV2(const SourcePtr& source, std::string_view query, bool prerelease,
                                NativeTaskLogger& log) {
    const auto client = NuGetV2Feed::NewClient();
    std::string address = NuGetV2Feed::SearchUrl(source->Url(), query, UseSubstringSearch(), prerelease);
    log.Log("Begin package search with url=" + Core::Net::MaskUriUserInfo(address) + " on manager " + Name());
    std::vector<std::pair<std::string, std::string>> kept;
    std::map<std::string, std::size_t> at;
    std::set<std::string> asked;
    // Two things bound the loop: the page limit, and the set of addresses already asked, which
    // stops a feed whose next link leads back to an earlier page.
    for (int page = 0; page < NuGetV2Feed::MaxPages && asked.insert(address).second; ++page) {
        const auto response = NuGetV2Feed::Fetch(client, *source, address);
        // A failed page ends the reading, but the rows of earlier pages are still returned. Fetch
        // has to set Error whenever Content is empty, since it is read here without a check.
        if (!response.Content) {
            log.Error(*response.Error);
            break;
        }
        const auto read = NuGetV2Feed::ReadPage(*response.Content);
        for (const auto& entry : read.Entries) {
            const auto id = entry.SearchId();
            const auto version = entry.SearchVersion();
            if (!id || !version) {
                continue;
            }
            if (const auto found = at.find(*id); found != at.end()) {
                // Only a higher version replaces the kept one, so the place in the list stays that
                // of the first row with this id.
                if (Core::CoreTools::VersionStringToStruct(*version) >
                    Core::CoreTools::VersionStringToStruct(kept[found->second].second)) {
                    kept[found->second].second = *version;
                }
            } else {
                at.emplace(*id, kept.size());
                kept.emplace_back(*id, *version);
            }
        }
        const auto next = NuGetV2Feed::NextPageUrl(read, address);
        if (!next) {
            break;
        }
        address = *next;
        log.Log("Adding extra info from URL=" + Core::Net::MaskUriUserInfo(address));
    }
    PackageList packages;
    for (const auto& [id, version] : kept) {
        log.Log("Found package " + id + " version " + version + " on source " + source->Name());
        packages.push_back(MakeFoundPackage(id, version, source));
    }
    return packages;
}

// --- Updates --------------------------------------------------------------------------------------

PackageList BaseNuGet::GetAvailableUpdates_UnSafe() {
    // Lists the installed packages, groups them by source and context, asks the update sources of
    // each group and filters the rows. Failures are counted for the log and reported to the
    // listing scope, and the updates found elsewhere are still returned.
    const auto log = NewTaskLog(*this, LoggableTaskType::ListUpdates);
    bool incomplete = false;
    const auto installed = GetInstalledPackages(incomplete);
    // An incomplete listing does not end the run: the scope is told, and the packages that were
    // listed are still checked.
    if (incomplete) {
        const std::string message =
            Name() + " could not list its installed packages, so its updates cannot be checked.";
        Logger::Warn(message, "GetAvailableUpdates_UnSafe");
        PackageListingScope::ReportIncomplete(Core::InvalidOperationError(message));
    }
    // Groups by (source object, installation context), in order of first appearance.
    std::vector<std::pair<SourcePtr, PackageList>> groups;
    // Sources are compared as objects, contexts by value, so two source objects with the same
    // address form two groups. Reading front() is sound because each new group receives its first
    // package before the next search through the groups.
    for (std::size_t at = 0; at < installed.size(); ++at) {
        const auto& package = installed[at];
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& candidate) {
            return candidate.first == package->Source() &&
                   candidate.second.front()->Identity().Context() == package->Identity().Context();
        });
        if (group == groups.end()) {
            // Nearly always one group holds them all: room for the rest, made once.
            groups.push_back({package->Source(), {}});
            group = std::prev(groups.end());
            group->second.reserve(installed.size() - at);
        }
        group->second.push_back(package);
    }
    const bool prerelease = PrereleaseSwitch();
    int failures = 0;
    PackageList result;
    for (const auto& [groupSource, packages] : groups) {
        PackageList updates;
        for (const auto& source : GetUpdateSources(groupSource)) {
            PackageList resolvable;
            for (const auto& package : packages) {
                if (CanResolveFromSource(package->Id(), *source)) {
                    resolvable.push_back(package);
                }
            }
            // A source that can resolve none of the group's packages is not contacted at all.
            if (resolvable.empty()) {
                continue;
            }
            // Counted per source because UpdatesFromSource may set the count to 1 instead of
            // adding to it. Handing over the shared total would lose the failures of earlier
            // sources.
            int sourceFailures = 0;
            try {
                auto found = UpdatesFromSource(source, resolvable, prerelease, *log, sourceFailures);
                updates.insert(updates.end(), found.begin(), found.end());
            } catch (const std::exception& error) {
                log->Error("Source " + source->Name() + " on manager " + Name() +
                           " failed to load updates info with exception");
                log->Error(error);
                // The exception counts as one failure on top of those the source had already
                // counted before it was thrown.
                ++sourceFailures;
                PackageListingScope::ReportIncomplete(error);
            }
            failures += sourceFailures;
        }
        // Merges the rows of all sources asked for this group, since several of them may offer the
        // same id.
        const auto newest = KeepNewestUpdatePerId(updates);
        result.insert(result.end(), newest.begin(), newest.end());
    }
    log->Close(failures);
    // Compared with the whole installed list and not just the group, so a copy installed from
    // another source counts as well.
    return KeepUpdatesNewerThanInstalled(result, installed);
}

// Hands the packages to the method for the kind of feed. The failure count is the caller's and
// starts at zero for each source.
PackageList BaseNuGet::UpdatesFromSource(const SourcePtr& source, const PackageList& installed, bool prerelease,
                                         NativeTaskLogger& log, int& failures) {
    std::filesystem::path folder;
    switch (KindOf(*source, &folder)) {
    case FeedKind::LocalFolder: return UpdatesLocal(source, folder, installed, prerelease, log);
    case FeedKind::V3: {
        auto updates = UpdatesV3(source, installed, prerelease, log, failures);
        // An empty optional means that the index did not resolve and no package was looked up, so
        // the whole source counts as one failure. An empty list means that the lookups ran and
        // gave no update.
        if (!updates) {
            failures = 1;
            return {};
        }
        return *updates;
    }
    case FeedKind::V2: break;
    }
    return UpdatesV2(source, installed, prerelease, log, failures);
}

PackageList BaseNuGet::UpdatesLocal(const SourcePtr& source, const std::filesystem::path& folder,
                                    const PackageList& installed, bool prerelease, NativeTaskLogger& log) {
    // The files are grouped by id without regard to case, with pre-releases left out unless they
    // are wanted, so the folder is read once for all installed packages.
    std::map<std::string, std::vector<LocalPackagePtr>, Text::OrdinalIgnoreCaseLess> byId;
    for (const auto& package : NuGetLocalFeed::Enumerate(folder)) {
        if (!package->IsPrerelease || prerelease) {
            byId[package->Id].push_back(package);
        }
    }
    PackageList updates;
    for (const auto& [id, package] : SelectNewestInstalled(installed)) {
        const auto files = byId.find(package->Id());
        if (files == byId.end()) {
            continue;
        }
        std::optional<std::string> best;
        for (const auto& file : files->second) {
            // With 1.0 installed and files for 0.9, 1.2 and 1.1, the first is not newer than 1.0,
            // the second becomes the best, and the third is newer than 1.0 but not than 1.2, so
            // 1.2 is offered.
            if (IsNewerVersion(file->Version, package->Version()) && (!best || IsNewerVersion(file->Version, *best))) {
                best = file->Version;
            }
        }
        if (best) {
            log.Log("Found package " + package->Id() + " version " + *best + " on source " + source->Name());
            updates.push_back(MakeUpdate(package, package->Id(), *best, source));
        }
    }
    return updates;
}

// Looks the packages up in parallel, then logs and collects the results in a plain loop. The log,
// the failure count and the update list are thus touched only by the calling thread, and the rows
// keep the order of the installed packages.
std::optional<PackageList> BaseNuGet::UpdatesV3(const SourcePtr& source, const PackageList& installed, bool prerelease,
                                                NativeTaskLogger& log, int& failures) {
    const auto index = NuGetV3ServiceIndex::Resolve(*source);
    if (!index) {
        log.Error("Could not resolve the NuGet V3 service index for source " + source->Name() +
                  " at Url=" + Core::Net::MaskUriUserInfo(source->Url()) + " on manager " + Name());
        PackageListingScope::ReportIncomplete(
            Core::InvalidDataError("Could not resolve the NuGet V3 service index for source " + source->Name() + "."));
        return std::nullopt;
    }
    // A slot with neither a candidate nor a failure means that there is no update. Error is set
    // only when the lookup threw; a failure that the client reports through its flag leaves it
    // null.
    struct Outcome {
        std::optional<std::string> Candidate;
        bool Failed = false;
        std::exception_ptr Error;
    };
    const auto newest = SelectNewestInstalled(installed);
    // Sized before the lookups start, so the vector never grows while they run. Each lookup writes
    // only the slot of its own index, which is why no lock is needed.
    std::vector<Outcome> outcomes(newest.size());
    Core::Runtime::ParallelFor(newest.size(), MaxParallelLookups, [&](std::size_t at) {
        const auto& package = newest[at].second;
        try {
            bool failed = false;
            outcomes[at].Candidate =
                NuGetV3Client::GetUpdateCandidate(*index, package->Id(), package->Version(), prerelease, failed);
            outcomes[at].Failed = failed;
        } catch (...) {
            // The exception is kept in the slot and does not leave the lambda, so one failing
            // package does not stop the others.
            outcomes[at].Failed = true;
            outcomes[at].Error = std::current_exception();
        }
    });
    PackageList updates;
    for (std::size_t at = 0; at < newest.size(); ++at) {
        const auto& package = newest[at].second;
        const auto& outcome = outcomes[at];
        // Failures count per package: if 2 of 5 lookups fail, the count rises by 2 and the other 3
        // can still yield updates. A failed slot is skipped without a look at its candidate.
        if (outcome.Failed) {
            const std::string message = "Failed to check updates for " + package->Id() + " on source " + source->Name();
            log.Error(message);
            ++failures;
            if (outcome.Error) {
                log.Error(outcome.Error);
                PackageListingScope::ReportIncomplete(outcome.Error);
            } else {
                PackageListingScope::ReportIncomplete(Core::InvalidDataError(message + "."));
            }
            continue;
        }
        if (outcome.Candidate) {
            log.Log("Found package " + package->Id() + " version " + *outcome.Candidate + " on source " +
                    source->Name());
            updates.push_back(MakeUpdate(package, package->Id(), *outcome.Candidate, source));
        }
    }
    return updates;
}

// --- Eligibility and the installed listing --------------------------------------------------------

std::optional<bool> BaseNuGet::IsEligibleUpdateTarget(const PackagePtr& package, std::string_view candidateVersion) {
    // True means the version may be offered, false that the feed has it unlisted, and an empty
    // result that this could not be found out. A package without a source, or from a feed that is
    // not V3, gets true without any request.
    if (!package->Source() || KindOf(*package->Source()) != FeedKind::V3) {
        return true;
    }
    const auto index = NuGetV3ServiceIndex::Resolve(*package->Source());
    if (!index) {
        return std::nullopt;
    }
    // The feed names no registration address, so there is no listed status to ask for and the
    // version is accepted.
    if (!index->RegistrationUrl()) {
        return true;
    }
    switch (NuGetV3Client::GetListedStatus(*index, package->Id(), candidateVersion)) {
    case ListedStatus::Listed: return true;
    case ListedStatus::Unlisted: return false;
    case ListedStatus::Undetermined: break;
    }
    return std::nullopt;
}

BaseNuGet::InstalledListing BaseNuGet::ListInstalledPackagesForGeneration(std::pair<std::int64_t, bool>) {
    // The generation and the listing-only mode only key the shared run; the flow carries the mode.
    std::exception_ptr first;
    // Guards the first failure, which both the tracking callback and the catch block below may
    // set, so that a report arriving on another thread cannot clash with them.
    std::mutex lock;
    InstalledListing listing;
    {
        // The tracking object lives in this inner block, so it is gone before the failure is read
        // without the lock below.
        const auto tracking = PackageListingScope::TrackFailures([&](const std::exception_ptr& failure) {
            std::lock_guard guard(lock);
            if (!first) {
                first = failure;
            }
        });
        try {
            // If this throws, the package list stays empty and the exception becomes the failure,
            // unless one was reported earlier. Nothing is thrown on, so the result carries both
            // the packages and the first failure.
            listing.Packages = GetInstalledPackagesOfTool();
        } catch (...) {
            std::lock_guard guard(lock);
            if (!first) {
                first = std::current_exception();
            }
        }
    }
    listing.Failure = first;
    return listing;
}

PackageList BaseNuGet::GetInstalledPackages_UnSafe() {
    // Callers with the same generation and mode can share one run of the listing. Both values are
    // part of the argument, so a caller with a different generation does not get the list of an
    // older one.
    const auto listing = Core::Tasks::TaskRecycler<InstalledListing>::RunOrAttach(
        this, &BaseNuGet::ListInstalledPackagesForGeneration,
        std::pair<std::int64_t, bool>(InstalledListingGeneration(), PackageListingScope::IsListingOnly()),
        std::chrono::seconds(0));
    // The run keeps its failure in the result, and each caller repeats it to its own scope.
    // Without this, a caller that joined a running listing would get a short list with no sign
    // that it is incomplete. The packages that were found are returned in either case.
    if (listing.Failure) {
        PackageListingScope::ReportIncomplete(listing.Failure);
    }
    return listing.Packages;
}

} // namespace Lumapak::PackageEngine::NuGet
