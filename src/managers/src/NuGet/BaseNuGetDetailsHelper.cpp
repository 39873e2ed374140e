/*
 * Fills in the details of a package and lists its installable versions, from a local folder, a V3
 * feed or a V2 feed. Both entry points choose the path with BaseNuGet::KindOf: a folder answers
 * from the package file's own fields, V3 from a catalog entry that a process-wide cache may
 * already hold, and V2 from feed pages. Small helpers in between turn blank text into no value and
 * let only web addresses through as home page and license links. When loading details fails, the
 * error is logged and the details keep what was filled in so far.
 */
#include "Lumapak/PackageEngine/NuGet/BaseNuGetDetailsHelper.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Text/Regex.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Names.h"
#include "Lumapak/Core/Tools/Network.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/Logging/NativeTaskLogger.h"
#include "Lumapak/PackageEngine/NuGet/BaseNuGet.h"
#include "Lumapak/PackageEngine/NuGet/NuGetLocalFeed.h"
#include "Lumapak/PackageEngine/NuGet/NuGetManifestLoader.h"
#include "Lumapak/PackageEngine/NuGet/NuGetV3Client.h"
#include "Lumapak/PackageEngine/NuGet/NuGetV3ServiceIndex.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/Packages/PackageDetails.h"
#include "src/NuGet/FeedUrls.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>

namespace Lumapak::PackageEngine::NuGet {

namespace {

namespace Text = Core::Text;
using Core::Logging::Logger;
using Logging::LoggableTaskType;
using Logging::NativeTaskLogger;

// Found catalog entries by the entry key, for the life of the process.
class CatalogCache {
public:
    // Returns a copy made under the lock, so the caller may change its entry without touching the
    // cached one.
    std::optional<V3CatalogEntry> Find(std::int64_t key) const {
        std::lock_guard lock(lock_);
        const auto found = entries_.find(key);
        return found == entries_.end() ? std::nullopt : std::optional<V3CatalogEntry>(found->second);
    }
    // A second store under the same key replaces the first, so when two threads load the same
    // package at once, the last one to finish wins.
    void Store(std::int64_t key, V3CatalogEntry entry) {
        std::lock_guard lock(lock_);
        entries_.insert_or_assign(key, std::move(entry));
    }
    // The local static is created on first use, which the language makes safe across threads.
    static CatalogCache& Instance() {
        static CatalogCache cache;
        return cache;
    }

private:
    mutable std::mutex lock_;
    std::map<std::int64_t, V3CatalogEntry> entries_;
};

std::string InstallerType() { return Core::CoreTools::Translate("NuPkg (zipped manifest)"); }

// Rounds down to whole seconds and then to whole days; what lies between the two is the time of
// day. A time of 07:08:09.9 on 5 March 2024 becomes "2024-03-05 07:08:09Z".
std::string UniversalSortable(Core::Runtime::UtcTime time) {
    // The civil calendar of <chrono>, so no C time call differs by system.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    const auto day = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss clock{seconds - day};
    // A date with a four-digit year takes 20 characters and the closing null, and snprintf cuts
    // longer text instead of writing past the end.
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long long>(clock.hours().count()), static_cast<long long>(clock.minutes().count()),
                  static_cast<long long>(clock.seconds().count()));
    return text;
}

std::vector<std::string> SplitTags(const std::optional<std::string>& tags) {
    std::vector<std::string> parts;
    if (!tags) {
        return parts;
    }
    std::string current;
    // The added space closes the last tag, so no extra step is needed after the loop. For "json,
    // xml" the comma ends "json", the space after it ends an empty piece that is dropped, and the
    // added space ends "xml".
    for (const char c : *tags + " ") {
        if (std::string_view(" ,;\t\n\r").find(c) != std::string_view::npos) {
            if (const auto trimmed = Text::Trim(current); !trimmed.empty()) {
                parts.emplace_back(trimmed);
            }
            current.clear();
        } else {
            current += c;
        }
    }
    return parts;
}

// Tests for length only: a text of blanks passes here, whereas FirstNonEmpty would skip it.
std::optional<std::string> NonEmpty(std::optional<std::string> text) {
    return text && !text->empty() ? text : std::nullopt;
}

} // namespace

// The manager is held by reference, so it has to outlive this helper.
BaseNuGetDetailsHelper::BaseNuGetDetailsHelper(BaseNuGet& manager) : BasePkgDetailsHelper(manager), manager_(manager) {}

// Shortens a version range to the text before its first comma, the lower bound. "[1.2.0, 2.0.0)"
// loses its brackets, is cut at the comma and gives "1.2.0". A plain version without an opening
// bracket is returned trimmed but otherwise as it is, and a blank range gives an empty text.
std::string BaseNuGetDetailsHelper::FormatDependencyRange(std::string_view range) {
    const auto trimmed = Text::Trim(range);
    if (trimmed.empty()) {
        return {};
    }
    if (!trimmed.starts_with('[') && !trimmed.starts_with('(')) {
        return std::string(trimmed);
    }
    std::string_view inner = trimmed;
    const auto bracket = [](char c) { return c == '[' || c == ']' || c == '(' || c == ')'; };
    while (!inner.empty() && bracket(inner.front())) {
        inner.remove_prefix(1);
    }
    while (!inner.empty() && bracket(inner.back())) {
        inner.remove_suffix(1);
    }
    // Without a comma, find returns npos and substr takes the whole text, so "[1.2.0]" gives
    // "1.2.0".
    const auto first = Text::Trim(inner.substr(0, inner.find(',')));
    // A range without a lower bound, such as "(, 2.0.0]", leaves nothing before the comma and is
    // shown whole, with its brackets.
    return std::string(first.empty() ? trimmed : first);
}

// The order of the list is the order of preference. The text is trimmed only for the test and
// returned with its blanks.
std::optional<std::string> BaseNuGetDetailsHelper::FirstNonEmpty(const std::vector<std::optional<std::string>>& texts) {
    for (const auto& text : texts) {
        if (text && !Text::Trim(*text).empty()) {
            return text;
        }
    }
    return std::nullopt;
}

// Returns the trimmed text when it is accepted as a web address, and no value for a missing or
// refused one, so callers can keep a field unchanged.
std::optional<std::string> BaseNuGetDetailsHelper::WebAddressOrNone(std::optional<std::string_view> text) {
    if (!text) {
        return std::nullopt;
    }
    const auto trimmed = Text::Trim(*text);
    return Detail::TryWebAddress(trimmed) ? std::optional<std::string>(std::string(trimmed)) : std::nullopt;
}

// Apart from the installer type and the dependencies, a field is written only when the entry has a
// usable value for it, so a missing element does not wipe what the details already hold.
void BaseNuGetDetailsHelper::FillFromV2Entry(Packages::PackageDetails& details, const V2Entry& entry,
                                             std::string_view id) {
    details.InstallerType = InstallerType();
    if (entry.ContentSource) {
        if (auto address = WebAddressOrNone(*entry.ContentSource)) {
            details.InstallerUrl = std::move(address);
        } else {
            Logger::Warn("Failed to parse NuGet Installer URL on package Id=" + std::string(id) +
                             " for value=" + *entry.ContentSource + ": it is no absolute http or https address",
                         "FillFromV2Entry");
        }
    }
    if (const auto size = NonEmpty(entry.Element("PackageSize"))) {
        const auto digits = Text::Trim(*size);
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // The whole text must be a number that is not negative. "1024" is taken; "12 KB" stops at
        // the blank and is refused, "-5" fails the last test, and a number too large for 64 bits
        // sets the error code.
        if (error == std::errc() && end == digits.data() + digits.size() && value >= 0) {
            details.InstallerSize = value;
        } else {
            Logger::Warn("Failed to parse NuGet Installer Size on package Id=" + std::string(id) +
                             " for value=" + std::string(digits) + ": it is no 64-bit byte count",
                         "FillFromV2Entry");
        }
    }
    // The one name fills both fields, as this path has no separate publisher.
    if (const auto name = NonEmpty(entry.Element("name"))) {
        details.Publisher = name;
        details.Author = name;
    }
    if (auto text = NonEmpty(entry.Element("Description"))) {
        details.Description = std::move(text);
    }
    if (auto text = NonEmpty(entry.Element("updated"))) {
        details.UpdateDate = std::move(text);
    }
    if (auto address = WebAddressOrNone(entry.Element("ProjectUrl"))) {
        details.HomepageUrl = std::move(address);
    }
    if (auto address = WebAddressOrNone(entry.Element("LicenseUrl"))) {
        details.LicenseUrl = std::move(address);
    }
    if (auto text = NonEmpty(entry.Element("PackageHash"))) {
        details.InstallerHash = std::move(text);
    }
    if (auto text = NonEmpty(entry.Element("ReleaseNotes"))) {
        details.ReleaseNotes = std::move(text);
    }
    if (auto text = NonEmpty(entry.Element("LicenseNames"))) {
        details.License = std::move(text);
    }
    // Cleared first, so filling the same details twice does not list the dependencies twice.
    details.Dependencies.clear();
    for (const auto& [name, text] : entry.Elements) {
        if (name != "Dependencies") {
            continue;
        }
        // The parts are separated by bars, and the fields inside a part by colons.
        // "Foo:1.0:net6|Bar" gives Foo with version 1.0 and Bar with an empty version; fields
        // after the second are not used.
        for (const auto& part : Text::Split(text, '|')) {
            if (part.empty()) {
                continue;
            }
            if (part.starts_with("::")) {
                // A part with no id before its colons is listed by the text that follows them:
                // "::net6.0" becomes "net6.0" without a version. For a part of colons alone the
                // search gives npos, and the size is used instead to keep substr within its range.
                details.Dependencies.push_back(
                    {std::string(part.substr(
                         part.find_first_not_of(':') == std::string::npos ? part.size() : part.find_first_not_of(':'))),
                     "", true});
                continue;
            }
            const auto pieces = Text::Split(part, ':');
            std::string version = pieces.size() > 1 ? pieces[1] : std::string();
            while (!version.empty() && version.back() == ':') {
                version.pop_back();
            }
            details.Dependencies.push_back({pieces[0], std::move(version), true});
        }
    }
}

// Runs one path per kind of feed, and each path closes the log once, with 0 when the details were
// filled and 1 when they were not. Standard exceptions raised while loading are caught, so the
// caller learns of a failure from the log and from the fields that stay unset.
void BaseNuGetDetailsHelper::GetDetails_UnSafe(Packages::PackageDetails& details) {
    auto& package = details.GetPackage();
    auto log = std::make_shared<NativeTaskLogger>(&manager_, LoggableTaskType::LoadPackageDetails);
    manager_.TaskLogger()->Register(log);
    const std::string version = package.Version();
    // Set before any request, so the version is there even if loading fails.
    details.AvailableVersion = version;
    const auto& source = package.Source();
    // Logs the message and closes the log as failed. It returns nothing, so a path can leave the
    // method with "return fail(...)"; going on afterwards would close the log a second time.
    const auto fail = [&](const std::string& message) {
        log->Error(message);
        log->Close(1);
    };
    try {
        std::filesystem::path folder;
        switch (BaseNuGet::KindOf(*source, &folder)) {
        case FeedKind::LocalFolder: {
            const auto found = NuGetLocalFeed::Find(folder, package.Id(), version);
            if (!found) {
                return fail("No package file for " + package.Id() + " version " + version + " was found on source " +
                            source->Name() + " at Directory=" + Platform::PathToUtf8(folder));
            }
            // The archive is both the manifest and the installer.
            details.InstallerUrl = Core::Net::PathToFileUrl(Platform::PathToUtf8(found->Path));
            details.ManifestUrl = details.InstallerUrl;
            details.InstallerSize = found->Size;
            details.InstallerType = InstallerType();
            details.Description = FirstNonEmpty({found->Description, found->Summary});
            details.ReleaseNotes = found->ReleaseNotes;
            details.License = found->LicenseExpression;
            details.UpdateDate = UniversalSortable(found->LastWriteTimeUtc);
            details.Tags = SplitTags(found->Tags);
            // The authors are preferred and the owners stand in for them. If both are blank,
            // publisher and author keep their values.
            if (const auto author = FirstNonEmpty({found->Authors, found->Owners})) {
                details.Publisher = author;
                details.Author = author;
            }
            if (auto address = WebAddressOrNone(found->ProjectUrl)) {
                details.HomepageUrl = std::move(address);
            }
            if (auto address = WebAddressOrNone(found->LicenseUrl)) {
                details.LicenseUrl = std::move(address);
            }
            details.Dependencies.clear();
            for (const auto& dependency : found->Dependencies) {
                details.Dependencies.push_back({dependency.Id, FormatDependencyRange(dependency.Range), true});
            }
            log->Close(0);
            return;
        }
        case FeedKind::V3: {
            const auto index = NuGetV3ServiceIndex::Resolve(*source);
            if (!index) {
                return fail("Could not resolve the NuGet V3 service index for source " + source->Name() +
                            " at Url=" + Core::Net::MaskUriUserInfo(source->Url()) + " on manager " + manager_.Name());
            }
            // The registration leaf is preferred and the nuspec address is the second choice. If
            // neither is known, the manifest address is left as it was.
            auto manifest = NuGetV3Client::GetRegistrationLeafUrl(*index, package.Id(), version);
            if (!manifest) {
                manifest = NuGetV3Client::GetNuspecUrl(*index, package.Id(), version);
            }
            if (manifest) {
                details.ManifestUrl = WebAddressOrNone(manifest->ToString());
            }
            // A hit saves the catalog request. Whether it was a hit is noted here, because the
            // entry is filled in either way by the time that matters again.
            const auto key = NuGetManifestLoader::GetCacheKey(package, version);
            auto entry = CatalogCache::Instance().Find(key);
            const bool cached = entry.has_value();
            if (cached) {
                Logger::Debug("Loading cached NuGet V3 metadata for package " + package.Id() + " on manager " +
                                  manager_.Name(),
                              "GetDetails_UnSafe");
            } else {
                entry = NuGetV3Client::GetCatalogEntry(*index, package.Id(), version);
            }
            if (!entry) {
                return fail("No V3 metadata could be loaded for package " + package.Id() + " on manager " +
                            manager_.Name() + ", returning empty PackageDetails");
            }
            details.InstallerType = InstallerType();
            details.Description = FirstNonEmpty({entry->Description, entry->Summary});
            details.UpdateDate = entry->Published;
            details.ReleaseNotes = entry->ReleaseNotes;
            // The list of one serves to turn a blank license into no value.
            details.License = FirstNonEmpty({entry->LicenseExpression});
            details.InstallerHash = entry->PackageHash;
            details.Tags = entry->GetTags();
            if (const auto authors = FirstNonEmpty({entry->GetAuthors()})) {
                details.Publisher = authors;
                details.Author = authors;
            }
            if (auto address = WebAddressOrNone(entry->ProjectUrl)) {
                details.HomepageUrl = std::move(address);
            }
            if (auto address = WebAddressOrNone(entry->LicenseUrl)) {
                details.LicenseUrl = std::move(address);
            }
            std::optional<Core::Net::Uri> installer;
            // The address named in the entry comes first; only if it is missing or refused is one
            // obtained from the service index.
            if (const auto content = WebAddressOrNone(entry->PackageContent)) {
                installer = Detail::TryWebAddress(*content);
            } else {
                installer = NuGetV3Client::GetPackageContentUrl(*index, package.Id(), version);
            }
            if (installer) {
                details.InstallerUrl = installer->ToString();
            }
            if (entry->PackageSize <= 0 && installer) {
                // The cached entry keeps a measured size, so a later load asks nothing.
                entry->PackageSize = Core::CoreTools::GetFileSizeAsLong(Detail::RequestAddress(*installer));
            }
            // A size that is still unknown or negative is shown as 0.
            details.InstallerSize = std::max<std::int64_t>(entry->PackageSize, 0);
            // Stored after the size step above, so that the cached copy holds the measured size;
            // stored earlier, it would make later loads measure again.
            if (!cached) {
                CatalogCache::Instance().Store(key, *entry);
            }
            details.Dependencies.clear();
            // The groups are merged into one list, and the first row of an id wins whatever its
            // case. If one group asks for Foo "[1.0, )" and a later one for foo "[2.0, )", only
            // Foo with 1.0 is listed.
            std::set<std::string, Text::OrdinalIgnoreCaseLess> taken;
            // A missing list counts as an empty one, and single groups may be null.
            for (const auto& group : entry->DependencyGroups.value_or(V3List<V3DependencyGroup>::value_type{})) {
                if (!group) {
                    continue;
                }
                for (const auto& dependency : group->Dependencies.value_or(V3List<V3Dependency>::value_type{})) {
                    // The insert stands last in the chain, so it runs only for an id that is
                    // present and not blank, and it fails for one already taken.
                    if (!dependency || !dependency->Id || Text::Trim(*dependency->Id).empty() ||
                        !taken.insert(*dependency->Id).second) {
                        continue;
                    }
                    details.Dependencies.push_back(
                        {*dependency->Id, FormatDependencyRange(dependency->Range.value_or("")), true});
                }
            }
            log->Close(0);
            return;
        }
        case FeedKind::V2: break;
        }
        details.ManifestUrl = WebAddressOrNone(NuGetManifestLoader::GetManifestUrl(package, version));
        const auto content = NuGetManifestLoader::GetManifestContent(package, version);
        if (!content) {
            return fail("No manifest content could be loaded for package " + package.Id() + " on manager " +
                        manager_.Name() + ", returning empty PackageDetails");
        }
        log->Log(*content);
        const auto page = NuGetV2Feed::ReadPage(*content);
        // Content that holds no entry is treated like content that could not be loaded.
        if (page.Entries.empty()) {
            return fail("No manifest content could be loaded for package " + package.Id() + " on manager " +
                        manager_.Name() + ", returning empty PackageDetails");
        }
        // Only the first entry of the page is used.
        FillFromV2Entry(details, page.Entries.front(), package.Id());
        log->Close(0);
    } catch (const std::exception& error) {
        // Fields set before the exception keep their values; nothing is rolled back.
        log->Error(error);
        log->Close(1);
    }
}

std::vector<std::string> BaseNuGetDetailsHelper::GetInstallableVersions_UnSafe(const Interfaces::PackagePtr& package) {
    const auto& source = package->Source();
    std::filesystem::path folder;
    switch (BaseNuGet::KindOf(*source, &folder)) {
    case FeedKind::LocalFolder: try { return NuGetLocalFeed::GetVersionsDescending(folder, package->Id());
        } catch (const std::exception& error) {
            // A folder that cannot be read gives a warning and an empty list, so this exception
            // does not reach the caller.
            Logger::Warn("Could not list the versions of package " + package->Id() +
                             " on the local folder feed at Directory=" + Platform::PathToUtf8(folder),
                         "GetInstallableVersions_UnSafe");
            Logger::Warn(error, "GetInstallableVersions_UnSafe");
            return {};
        }
    case FeedKind::V3: {
        const auto index = NuGetV3ServiceIndex::Resolve(*source);
        // An index that does not resolve also gives an empty list, with a warning as the only sign
        // of it.
        if (!index) {
            Logger::Warn("Could not resolve the NuGet V3 service index for source " + source->Name() +
                             " to load versions of package " + package->Id(),
                         "GetInstallableVersions_UnSafe");
            return {};
        }
        return NuGetV3Client::GetVersionsDescending(*index, package->Id());
    }
    case FeedKind::V2: break;
    }
    // The V2 feed is read page by page from here on, and each distinct version text is collected
    // once.
    std::string address = NuGetV2Feed::VersionListUrl(source->Url(), package->Id());
    Logger::Debug("Begin package version search with url=" + Core::Net::MaskUriUserInfo(address) + " on manager " +
                      manager_.Name(),
                  "GetInstallableVersions_UnSafe");
    const auto client = NuGetV2Feed::NewClient();
    std::vector<std::string> versions;
    std::set<std::string> seen;
    std::set<std::string> asked;
    // Ends at the page limit or at an address already asked, so a feed whose links form a circle
    // cannot keep the loop running.
    for (int page = 0; page < NuGetV2Feed::MaxPages && asked.insert(address).second; ++page) {
        const auto response = NuGetV2Feed::Fetch(client, *source, address);
        if (!response.Content) {
            // A failed page ends the listing, and the versions of the pages before it are
            // returned. Error has to be set whenever Content is empty.
            Logger::Warn(*response.Error + " to load versions", "GetInstallableVersions_UnSafe");
            return versions;
        }
        const auto read = NuGetV2Feed::ReadPage(*response.Content);
        for (const auto& entry : read.Entries) {
            // The version taken from the entry's address goes before the one in its element. The
            // set compares the exact text, so "1.0" and "1.0.0" both stay.
            if (const auto version = entry.AddressVersion ? entry.AddressVersion : entry.ElementVersion;
                version && seen.insert(*version).second) {
                versions.push_back(*version);
            }
        }
        const auto next = NuGetV2Feed::NextPageUrl(read, address);
        if (!next) {
            break;
        }
        address = *next;
    }
    // Sorts by text without regard to case and not by version, so "10.0.0" comes before "9.0.0".
    // The sort is stable: versions that differ only in case keep the order of the feed.
    std::stable_sort(versions.begin(), versions.end(), [](const std::string& a, const std::string& b) {
        return Text::CompareOrdinalIgnoreCase(a, b) < 0;
    });
    return versions;
}

} // namespace Lumapak::PackageEngine::NuGet
