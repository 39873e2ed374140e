/*
 * Lists available updates from a NuGet v2 feed. UpdatesV2 fills one UpdateCheck, sends the
 * GetUpdates() batches and turns the returned entries into packages through ParseUpdatesResponse.
 * It switches to LookUpEachId when the feed is known or found to be Artifactory, or when a second
 * round of queries returns entries although the first gave no update. LookUpEachId runs LookUpV2Id
 * in parallel, then merges the results one after another into the same UpdateCheck. Failed
 * requests are counted and reported as an incomplete listing, while the updates found so far are
 * still returned.
 */
#include "Lumapak/PackageEngine/NuGet/BaseNuGet.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/ParallelFor.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Names.h"
#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"
#include "Lumapak/PackageEngine/Logging/NativeTaskLogger.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

#include <atomic>
#include <set>
#include <unordered_map>

// The v2 side of the update listing: GetUpdates() batches, the answers read into updates, and the
// per-id lookups for feeds whose GetUpdates() cannot be trusted.

namespace Lumapak::PackageEngine::NuGet {

namespace {

namespace Text = Core::Text;
using Core::Logging::Logger;
using Interfaces::PackageList;
using Interfaces::PackagePtr;
using Listing::PackageListingScope;
using Logging::NativeTaskLogger;
using SourcePtr = std::shared_ptr<Interfaces::IManagerSource>;

constexpr std::size_t ExcerptLength = 600;

// Turns each run of whitespace into one space, then cuts the result to ExcerptLength bytes. A run
// is written when the next visible character arrives, so a run at the very end needs the extra
// step after the loop.
std::string Collapsed(std::string_view text) {
    std::string collapsed;
    bool blank = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            blank = true;
            continue;
        }
        if (blank) {
            collapsed += ' ';
            blank = false;
        }
        collapsed += c;
    }
    if (blank) {
        collapsed += ' ';
    }
    return collapsed.substr(0, ExcerptLength);
}

} // namespace

// State of one UpdatesV2 call, handed on to LookUpEachId. Log points at the caller's logger and is
// not owned, so the struct must not outlive that call. The one Client also serves the parallel
// lookups.
struct BaseNuGet::UpdateCheck {
    SourcePtr Source;
    NewestInstalled Newest;
    // Newest by lowered id, made once for every answer of the check.
    InstalledById ById;
    bool Prerelease = false;
    NativeTaskLogger* Log = nullptr;
    int Failures = 0;
    std::string Address;
    bool Artifactory = false;
    PackageList Updates;
    Core::Net::HttpClient Client = NuGetV2Feed::NewClient();
};

std::vector<std::pair<std::string, std::string>> BaseNuGet::UpdateQueryPairs(const PackageList& installed) const {
    std::vector<std::pair<std::string, std::string>> pairs;
    // The identity holds the id lowered in the invariant culture.
    std::unordered_map<std::string_view, std::size_t> at;
    at.reserve(installed.size());
    for (const auto& package : installed) {
        const std::string_view id = package->Identity().PackageId();
        if (const auto found = at.find(id); found != at.end()) {
            if (IsOlderVersion(package->Version(), pairs[found->second].second)) {
                pairs[found->second].second = package->Version();
            }
        } else {
            // The map stores the index the new pair is about to get, so this must run before pairs
            // grows.
            at.emplace(id, pairs.size());
            pairs.emplace_back(package->Id(), package->Version());
        }
    }
    return pairs;
}

BaseNuGet::InstalledById BaseNuGet::IndexById(const NewestInstalled& newest) {
    InstalledById byId;
    byId.reserve(newest.size());
    for (const auto& [loweredId, package] : newest) {
        byId.emplace(loweredId, package);
    }
    return byId;
}

// Matches entries to installed packages by lowered id and takes each entry's version as the new
// one without comparing it. LookUpV2Id has made that comparison before its entry gets here;
// GetUpdates() answers are taken as the feed sent them.
PackageList BaseNuGet::ParseUpdatesResponse(const std::vector<V2Entry>& entries, const InstalledById& installed,
                                            const SourcePtr& source, NativeTaskLogger& log) {
    PackageList updates;
    updates.reserve(entries.size());
    for (const auto& entry : entries) {
        const auto& id = entry.UpdateId();
        const auto& version = entry.UpdateVersion();
        // One unreadable entry marks the listing incomplete but does not cost the remaining
        // entries.
        if (!id || !version) {
            const std::string message =
                "Source " + source->Name() + " returned a package entry without an id or version.";
            Logger::Warn(message, "ParseUpdatesResponse");
            PackageListingScope::ReportIncomplete(Core::InvalidDataError(message));
            continue;
        }
        const auto found = installed.find(Text::ToLowerInvariant(*id));
        if (found == installed.end()) {
            continue;
        }
        const auto& package = found->second;
        log.Log("Found package " + *id + " version " + *version + " on source " + source->Name());
        // The id keeps the feed's spelling, while the current version and the scope come from the
        // installed package. shared_from_this() requires that this manager is already owned by a
        // shared_ptr.
        updates.push_back(std::make_shared<Packages::Package>(
            Core::CoreTools::FormatAsName(*id), *id, package->Version(), *version, source, shared_from_this(),
            Packages::OverridenInstallationOptions(package->Overrides().Scope)));
    }
    return updates;
}

// Returns what was found even when requests failed; failures is overwritten with the count of this
// call, not added to.
PackageList BaseNuGet::UpdatesV2(const SourcePtr& source, const PackageList& installed, bool prerelease,
                                 NativeTaskLogger& log, int& failures) {
    UpdateCheck check;
    check.Source = source;
    check.Newest = SelectNewestInstalled(installed);
    check.ById = IndexById(check.Newest);
    check.Prerelease = prerelease;
    check.Log = &log;
    check.Address = NuGetV2Feed::TrimSlashes(source->Url());
    auto& memory = V2ArtifactoryMemory::Current();
    // IsKnown and Remember must get the same trimmed address, or a feed recognised in one check
    // would not be found in the next.
    check.Artifactory = memory.IsKnown(check.Address);

    // Gets and reads one page. A failed request and an unreadable answer both count as one failure
    // and give nullopt, so the callers can go on with the next address.
    const auto fetch = [&](const std::string& address) -> std::optional<V2Page> {
        const auto response = NuGetV2Feed::Fetch(check.Client, *source, address);
        if (response.Error) {
            log.Error(*response.Error);
            ++check.Failures;
            return std::nullopt;
        }
        // Set before the page is read, so the feed is remembered as Artifactory even if its answer
        // turns out to be unreadable.
        if (response.FromArtifactory && !check.Artifactory) {
            check.Artifactory = true;
            memory.Remember(check.Address);
        }
        try {
            return NuGetV2Feed::ReadPage(*response.Content, V2Reading::IdentityOnly);
        } catch (const Core::InvalidDataError& error) {
            // The address can carry a user name and password, so it is masked before it reaches
            // the log.
            log.Error("Source " + source->Name() + " answered Url=" + Core::Net::MaskUriUserInfo(address) +
                      " with no readable feed: " + error.what());
            ++check.Failures;
            return std::nullopt;
        }
    };
    const auto parse = [&](const V2Page& page) {
        const auto updates = ParseUpdatesResponse(page.Entries, check.ById, source, log);
        check.Updates.insert(check.Updates.end(), updates.begin(), updates.end());
        return !updates.empty();
    };

    const auto pairs = UpdateQueryPairs(installed);
    bool anyUpdate = false;
    if (!check.Artifactory) {
        for (const auto& address : NuGetV2Feed::UpdateUrls(check.Address, pairs, prerelease, false)) {
            const auto page = fetch(address);
            // The page that gave the feed away is dropped unparsed, because the lookups by id will
            // cover every installed id.
            if (page && check.Artifactory) {
                break;
            }
            if (page) {
                // parse has to stand on the left: with the operands swapped, || would skip it
                // after the first update and lose the updates of later batches.
                anyUpdate = parse(*page) || anyUpdate;
            }
        }
    }
    if (check.Artifactory) {
        log.Log("Source " + source->Name() +
                " is served by JFrog Artifactory, whose GetUpdates() misses updates, so each package is looked up by "
                "id instead");
        LookUpEachId(check);
    } else if (!anyUpdate && check.Failures == 0) {
        // An empty first round can mean that all is up to date or that GetUpdates() does not work
        // here. These queries differ in their last argument and serve as a probe: their entries
        // are not turned into updates, and the first page holding one starts the lookups by id.
        // After a failure the probe is not tried, as the empty result then proves nothing.
        for (const auto& address : NuGetV2Feed::UpdateUrls(check.Address, pairs, prerelease, true)) {
            const auto page = fetch(address);
            if (page && !page->Entries.empty()) {
                log.Log("GetUpdates() on source " + source->Name() +
                        " returned no update although newer versions exist, so each package is looked up by id "
                        "instead");
                LookUpEachId(check);
                break;
            }
        }
    }
    failures = check.Failures;
    if (check.Failures > 0) {
        PackageListingScope::ReportIncomplete(Core::InvalidOperationError(
            std::to_string(check.Failures) + " requests failed while listing updates from " + source->Name() + "."));
    }
    return check.Updates;
}

// Looks up each package of Newest, then merges the results in the order of Newest, whatever order
// the lookups finished in. Logging, counting and adding updates wait until after the parallel
// part, so they need no lock.
void BaseNuGet::LookUpEachId(UpdateCheck& check) {
    const auto& newest = check.Newest;
    // Sized up front so that each parallel call writes its own element and the vector never
    // reallocates meanwhile.
    std::vector<V2IdLookup> results(newest.size());
    std::atomic<bool> unreachable{false};
    Core::Runtime::ParallelFor(newest.size(), MaxParallelLookups, [&](std::size_t at) {
        // Once one lookup finds the source unreachable, those not yet started are skipped instead
        // of each running into the same failure. Lookups already under way still finish.
        if (unreachable.load()) {
            results[at].Skipped = true;
            return;
        }
        results[at] = LookUpV2Id(check.Client, *check.Source, newest[at].second, check.Prerelease);
        if (results[at].Unreachable) {
            unreachable.store(true);
        }
    });
    int skipped = 0;
    bool sentCredentials = false;
    std::vector<std::string> missing;
    const auto& name = check.Source->Name();
    for (std::size_t at = 0; at < newest.size(); ++at) {
        const auto& result = results[at];
        const auto& package = newest[at].second;
        if (result.Skipped) {
            ++skipped;
            continue;
        }
        for (const auto& error : result.Errors) {
            check.Log->Error(error);
        }
        check.Failures += static_cast<int>(result.Errors.size());
        if (result.UnreadableEntries > 0) {
            check.Log->Log("Source " + name + " answered for " + package->Id() + " with " +
                           std::to_string(result.UnreadableEntries) +
                           " entries whose id or version could not be read. Response began with: " + result.Excerpt);
            PackageListingScope::ReportIncomplete(
                Core::InvalidDataError("Source " + name + " returned unreadable versions of " + package->Id() + "."));
        }
        sentCredentials = sentCredentials || result.SentCredentials;
        // Errors do not rule out an update: a lookup that failed on its second page may still hold
        // a newer version from its first.
        if (result.NewestEntry) {
            auto updates = ParseUpdatesResponse({*result.NewestEntry}, check.ById, check.Source, *check.Log);
            // A package counts as missing when the feed answered cleanly and named no version of
            // it. One that is merely up to date has Listed set and stays out.
            check.Updates.insert(check.Updates.end(), updates.begin(), updates.end());
        } else if (!result.Listed && result.Errors.empty() && result.UnreadableEntries == 0) {
            missing.push_back(package->Id());
        }
    }
    // All skipped packages together count as one failure, so one lookup with a single error and
    // seven skipped ones add two.
    if (skipped > 0) {
        check.Log->Error("Source " + name + " could not be reached, so " + std::to_string(skipped) +
                         " more packages were not looked up");
        ++check.Failures;
    }
    if (!missing.empty()) {
        check.Log->Log("Source " + name + " lists no version of " + Text::Join(missing, ", ") +
                       " (credentials sent: " + (sentCredentials ? "yes" : "no") + ")");
    }
}

// Finds the newest version of one package that is above the installed one. The query for the
// latest version goes first, and the query for all versions follows if the first listed nothing
// and had no error. Both feed the same lookup and newestVersion. Exceptions become an error in the
// result, so none derived from std::exception escapes into the parallel loop.
V2IdLookup BaseNuGet::LookUpV2Id(const Core::Net::HttpClient& client, const Interfaces::IManagerSource& source,
                                 const PackagePtr& package, bool includePrerelease) const {
    V2IdLookup lookup;
    std::string lastText;
    std::optional<std::string> newestVersion;
    try {
        const std::string address = NuGetV2Feed::TrimSlashes(source.Url());
        // One query: its pages until one brings no new version, at most MaxPages, none read twice.
        const auto listsAnyVersion = [&](std::string url) {
            bool listed = false;
            std::set<std::string> asked;
            std::set<std::string, Text::OrdinalIgnoreCaseLess> seen;
            // Inserting the address also tests it, so a feed whose next link leads back to an
            // earlier page ends the loop.
            for (int page = 0; page < NuGetV2Feed::MaxPages && asked.insert(url).second; ++page) {
                const auto response = NuGetV2Feed::Fetch(client, source, url);
                lookup.SentCredentials = lookup.SentCredentials || response.SentCredentials;
                if (!response.Content) {
                    lookup.Errors.push_back(*response.Error);
                    lookup.Unreachable = lookup.Unreachable || response.Unreachable;
                    break;
                }
                lastText = *response.Content;
                const auto read = NuGetV2Feed::ReadPage(*response.Content);
                bool brought = false;
                for (const auto& entry : read.Entries) {
                    const auto version = entry.UpdateVersion();
                    const auto id = entry.UpdateId();
                    if (!version || !id) {
                        ++lookup.UnreadableEntries;
                        continue;
                    }
                    // The feed may answer with other packages too; these count neither as listed
                    // nor as new versions.
                    if (!Text::EqualsIgnoreCase(*id, package->Id())) {
                        continue;
                    }
                    listed = true;
                    // The insert must run for every entry, hence its place before ||. A page that
                    // repeats known versions leaves brought false, and its next link is not
                    // followed.
                    brought = seen.insert(*version).second || brought;
                    // With 1.2 installed and candidates 1.1, 1.4 and 1.3 in that order, 1.1 fails
                    // against the installed version, 1.4 is kept, and 1.3 fails against 1.4.
                    if (NuGetV2Feed::IsUpdateCandidate(entry, *version, includePrerelease) &&
                        IsNewerVersion(*version, package->Version()) &&
                        (!newestVersion || IsNewerVersion(*version, *newestVersion))) {
                        newestVersion = *version;
                        lookup.NewestEntry = entry;
                    }
                }
                const auto next = brought ? NuGetV2Feed::NextPageUrl(read, url) : std::nullopt;
                if (!next) {
                    break;
                }
                url = *next;
            }
            return listed;
        };
        lookup.Listed = listsAnyVersion(NuGetV2Feed::LookupLatestUrl(address, package->Id(), includePrerelease));
        if (!lookup.Listed && lookup.Errors.empty()) {
            lookup.Listed = listsAnyVersion(NuGetV2Feed::LookupAllVersionsUrl(address, package->Id()));
        }
        if (lookup.UnreadableEntries > 0) {
            lookup.Excerpt = Collapsed(lastText);
        }
        return lookup;
    } catch (const std::exception& error) {
        // A fresh result is returned, so anything gathered before the exception is dropped,
        // including a newer version already found. Unreachable is not set here, so the other
        // lookups go on.
        V2IdLookup failed;
        failed.Errors.push_back("Failed to look up package " + package->Id() + " on source " + source.Name() + ": " +
                                Core::DescribeException(error));
        return failed;
    }
}

} // namespace Lumapak::PackageEngine::NuGet
