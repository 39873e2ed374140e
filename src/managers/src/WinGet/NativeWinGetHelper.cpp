/*
 * Serves searches, source listings, version lists and package details through the WinGet
 * deployment API. The constructor activates the API, keeps the factory and manager in the object,
 * and publishes the same pair in mutex-guarded globals that CurrentFactory and CurrentManager
 * read. The queries use the object's own pair, write to a task log of their own, and turn API
 * objects into packages and sources. A search starts its catalog queries as tasks, gathers their
 * matches and resolves them before it builds packages. Search and source listing dereference the
 * manager directly, so activation has to come first.
 */
#include "Lumapak/PackageEngine/WinGet/NativeWinGetHelper.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/Text/DateTimeOffset.h"
#include "Lumapak/Core/Text/Formats.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IMultiSourceHelper.h"
#include "Lumapak/PackageEngine/Interfaces/ISourceFactory.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Managers/ManagerStatus.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/Packages/PackageDetails.h"
#include "Lumapak/PackageEngine/WinGet/NativePackageHandler.h"
#include "Lumapak/PackageEngine/WinGet/NativeSearchMatches.h"
#include "Lumapak/PackageEngine/WinGet/TamselPackageDetailsProvider.h"
#include "Lumapak/PackageEngine/WinGet/WinGet.h"
#include "Lumapak/PackageEngine/WinGet/WinGetCliHelper.h"
#include "Lumapak/PackageEngine/WinGet/WinGetComActivator.h"
#include "Lumapak/PackageEngine/WinGet/WinGetManifestAddress.h"

#include <chrono>
#include <cstdio>
#include <mutex>

namespace Lumapak::PackageEngine::WinGet {

namespace {

namespace D = Platform::Deployment;
namespace Text = Core::Text;
using Core::InvalidOperationError;
using Core::Logging::Logger;
using Logging::LoggableTaskType;

// Guards the two pointers below. They are written together under one lock, so that the factory and
// the manager come from the same activation.
std::mutex gActivationMutex;
std::shared_ptr<WindowsPackageManagerStandardFactory> gFactory;
std::shared_ptr<D::IPackageManager> gManager;

// Ticks of the API's clock (100 ns since 1601-01-01 UTC) between its epoch and the system clock's.
constexpr std::int64_t TicksTo1970 = 116444736000000000LL;

// The sign is split off first because division and remainder of a negative count would both carry
// a minus. An offset of -210 minutes gives magnitude 210, 210 / 60 = 3 and 210 % 60 = 30, so the
// text is "-03:30".
std::string OffsetText(std::chrono::minutes offset) {
    const auto minutes = offset.count();
    const long long magnitude = minutes < 0 ? -minutes : minutes;
    char text[32];
    std::snprintf(text, sizeof text, "%c%02lld:%02lld", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return text;
}

// The catalog's update time in local time with its offset; the current time for the API's unset
// time. Only zero ticks is unset: a time that falls on a whole minute is a real one.
std::string UpdateDateText(std::int64_t ticks) {
    // Subtracting TicksTo1970 moves the value to the system clock's epoch before the conversion.
    // For 116444736600000000 ticks, 600000000 ticks of 100 ns remain, which is 60 seconds after
    // 1970-01-01 00:00 UTC.
    const auto instant =
        ticks == 0
            ? std::chrono::system_clock::now()
            : std::chrono::system_clock::time_point(
                  std::chrono::duration_cast<std::chrono::system_clock::duration>(Text::Ticks(ticks - TicksTo1970)));
    // The offset is taken for the instant shown, not for today, so a date from the other half of a
    // daylight saving year keeps the offset that applied then.
    return Text::FormatGeneralShortDateTime(instant) + " " + OffsetText(Text::DateTimeOffset::Local(instant).Offset());
}

// An absolute address, or the URI format error.
std::string AbsoluteUri(const std::string& text) {
    // Empty text gets a message of its own. Callers with an optional address must test for empty
    // text first, as copyUri does below.
    if (text.empty()) {
        throw Core::InvalidDataError("Invalid URI: The URI is empty.");
    }
    const auto uri = Core::Net::Uri::TryCreate(text, Core::Net::UriKind::Absolute);
    if (!uri || !uri->IsAbsoluteUri()) {
        throw Core::InvalidDataError("Invalid URI: The format of the URI could not be determined.");
    }
    return uri->ToString();
}

} // namespace

// Missing hooks are filled in before the SkipActivation test, so they exist in both modes. With
// SkipActivation set, the constructor touches neither the API nor the shared pair. If Activate
// throws, the pair also stays as it was, because it is published only afterwards.
NativeWinGetHelper::NativeWinGetHelper(WinGet& manager, Options options)
    : manager_(manager), options_(std::move(options)) {
    if (!options_.CliFallback) {
        // The executable path is read when the fallback runs, not when it is installed, so it
        // follows the manager's status at that moment.
        options_.CliFallback = [](WinGet& owner) {
            return owner.CreateCliHelperForSelectedCliTool(Platform::PathFromUtf8(owner.Status()->ExecutablePath));
        };
    }
    if (!options_.DetailsProvider) {
        options_.DetailsProvider = std::make_shared<TamselPackageDetailsProvider>();
    }
    if (!options_.PinReader) {
        // The reader holds the manager by reference, so the manager must outlive every copy of
        // this function.
        options_.PinReader = [&manager] {
            return WinGetCliHelper(manager, Platform::PathFromUtf8(manager.Status()->ExecutablePath)).ReadPinList();
        };
    }
    if (options_.SkipActivation) {
        return;
    }
    auto activation = WinGetComActivator::Activate();
    factory_ = activation.Factory;
    winGetManager_ = activation.Manager;
    activationMode_ = activation.Mode;
    activationSource_ = activation.Source;
    {
        std::lock_guard lock(gActivationMutex);
        gFactory = factory_;
        gManager = winGetManager_;
    }
    Logger::Info(activation.Message, "ApplyFactory");
    Logger::Info("WinGet activation mode selected: " + activationMode_ + " | Source: " + activationSource_,
                 "ApplyFactory");
}

// Returns a shared owner rather than a reference, so the factory stays alive for the caller even
// if ResetCurrentActivation runs right after the lock is released.
std::shared_ptr<WindowsPackageManagerStandardFactory> NativeWinGetHelper::CurrentFactory() {
    std::lock_guard lock(gActivationMutex);
    return gFactory;
}

std::shared_ptr<D::IPackageManager> NativeWinGetHelper::CurrentManager() {
    std::lock_guard lock(gActivationMutex);
    return gManager;
}

// Drops only the shared pair. Helpers that already exist hold their own references in factory_ and
// winGetManager_ and keep working with them.
void NativeWinGetHelper::ResetCurrentActivation() {
    std::lock_guard lock(gActivationMutex);
    gFactory.reset();
    gManager.reset();
}

std::shared_ptr<Logging::NativeTaskLogger> NativeWinGetHelper::NewLog(LoggableTaskType type) const {
    auto log = std::make_shared<Logging::NativeTaskLogger>(&manager_, type);
    manager_.TaskLogger()->Register(log);
    return log;
}

std::shared_ptr<Interfaces::IManagerSource> NativeWinGetHelper::SourceOf(const std::string& catalogName) const {
    return manager_.SourcesHelper()->Factory()->GetSourceOrDefault(catalogName);
}

// --- Search -------------------------------------------------------------------------------------

Interfaces::PackageList NativeWinGetHelper::FindPackages_UnSafe(std::string_view query) {
    const auto log = NewLog(LoggableTaskType::FindPackages);
    log->Log("Loading available catalogs...");
    const auto catalogs = winGetManager_->GetPackageCatalogs();
    log->Log("Spawning catalog fetching tasks...");

    struct Pending {
        std::string CatalogName;
        Core::Runtime::Task<D::FindPackagesResult> Search;
    };
    std::vector<Pending> pending;
    // The requests are the same for each catalog. A non-empty query gives three, so two connected
    // catalogs lead to six tasks; an empty query gives one per catalog, with a result limit of
    // 100.
    const auto requests = NativeSearchMatches::GetSearchRequests(query);
    for (const auto& reference : catalogs) {
        const std::string name = reference->Info().Name;
        log->Log("Begin search on catalog " + name);
        // Has to be set before Connect, since the connection is what the agreement applies to.
        reference->SetAcceptSourceAgreements(true);
        const auto connected = reference->Connect();
        // A catalog that does not connect is logged and passed over, so the other catalogs are
        // still searched.
        if (connected.Status != D::ConnectResultStatus::Ok || !connected.PackageCatalog) {
            log->Error("WinGet: Catalog " + name + " failed to connect.");
            continue;
        }
        for (const auto& request : requests) {
            // Options and filter are created anew for each request. Reusing them would carry the
            // filter of one field, or a result limit, into the next query.
            auto options = factory_->CreateInstance<D::FindPackagesOptions>();
            auto filter = factory_->CreateInstance<D::PackageMatchFilter>();
            log->Log("Generating filters...");
            filter.Field = request.Field;
            filter.Value = std::string(query);
            filter.Option = D::PackageFieldMatchOption::ContainsCaseInsensitive;
            (request.IsSelector ? options.Selectors : options.Filters).push_back(std::move(filter));
            if (request.ResultLimit) {
                options.ResultLimit = *request.ResultLimit;
            }
            try {
                // The task owns copies of the catalog pointer and the options, because both loop
                // variables are gone by the time it may run.
                pending.push_back({name, Core::Runtime::Run([catalog = connected.PackageCatalog, options] {
                                       return catalog->FindPackages(options);
                                   })});
            } catch (const std::exception& error) {
                log->Error("WinGet: Catalog " + name + " failed to spawn FindPackages task.");
                log->Error(error);
            }
        }
    }
    // Waits for all tasks before reading any result, so no search is still running when the
    // matches are collected.
    for (const auto& search : pending) {
        search.Search.Wait();
    }
    log->Log("All catalogs fetched. Fetching results for query piece " + std::string(query));

    std::vector<std::pair<std::string, CatalogPackagePtr>> items;
    std::vector<std::shared_ptr<Interfaces::IManagerSource>> sources;
    for (const auto& search : pending) {
        const auto source = SourceOf(search.CatalogName);
        try {
            // A failed task or a status other than Ok ends in the catch below. It costs the
            // matches of this one query, while those of the other queries are kept.
            const auto result = search.Search.Get();
            if (result.Status != D::FindPackagesResultStatus::Ok) {
                throw InvalidOperationError("The search answered " + DescribeFailure(result));
            }
            // The two vectors grow in step: sources[i] is the source of items[i]. The package loop
            // further down relies on this when it uses FirstIndex, so a push to one without the
            // other would assign packages to wrong sources.
            for (const auto& match : result.Matches) {
                items.emplace_back(source->Name(), match.CatalogPackage);
                sources.push_back(source);
            }
        } catch (const std::exception& error) {
            log->Error("WinGet: Catalog " + search.CatalogName + " failed to get available packages.");
            log->Error(error);
        }
    }

    SearchMatchResolution<CatalogPackagePtr> resolution;
    try {
        resolution = NativeSearchMatches::ResolveSearchMatches<CatalogPackagePtr>(
            items, [](const CatalogPackagePtr& package) { return package->Id(); },
            [](const CatalogPackagePtr& package) {
                // A match with nothing to install raises an error instead of yielding a result
                // with an empty version.
                const auto version = package->DefaultInstallVersion();
                if (!version) {
                    throw InvalidOperationError("WinGet package " + package->Id() + " has no version to install.");
                }
                return NativeSearchResult{package->Name(), version->Version()};
            },
            8, ManagerClasses::PackageManager::CurrentListingToken());
    } catch (const Core::OperationCanceledError&) {
        // Cancellation is passed on to the caller, because an empty list would look like a search
        // that found nothing.
        log->Error("WinGet: The search was cancelled before its results were read.");
        log->Close(1);
        throw;
    }
    // Logs how many results failed but the text of the first error only, which keeps one recurring
    // fault from flooding the log.
    if (!resolution.Errors.empty()) {
        log->Error("WinGet: " + std::to_string(resolution.Errors.size()) + " of " +
                   std::to_string(resolution.ResultCount) + " search results could not be read. First error:");
        log->Error(resolution.Errors.front());
    }

    Interfaces::PackageList packages;
    const std::shared_ptr<Interfaces::IPackageManager> self = manager_.shared_from_this();
    for (const auto& match : resolution.Matches) {
        // FirstIndex is a position in items, and therefore also the right position in sources.
        const auto& source = sources[static_cast<std::size_t>(match.FirstIndex)];
        log->Log("Found package: " + match.Result.Name + "|" + match.Id + "|" + match.Result.Version + " on catalog " +
                 source->Name());
        // The same version is given twice, as current and as new version, so the package itself
        // shows no version difference.
        auto package =
            std::make_shared<Packages::Package>(match.Result.Name, match.Id, match.Result.Version, match.Result.Version,
                                                source, self, Packages::OverridenInstallationOptions{});
        package->SetOffersUpdate(false);
        NativePackageHandler::AddSearchResult(*package, match.Package);
        packages.push_back(std::move(package));
    }
    // The log closes with 1 only if nothing was found and something failed. Five packages with two
    // errors close with 0, and so does a clean search without matches.
    log->Close(packages.empty() && !resolution.Errors.empty() ? 1 : 0);
    return packages;
}

// --- Sources, versions, details -----------------------------------------------------------------

std::vector<std::shared_ptr<Interfaces::IManagerSource>> NativeWinGetHelper::GetSources_UnSafe() {
    const auto log = NewLog(LoggableTaskType::ListSources);
    std::vector<std::shared_ptr<Interfaces::IManagerSource>> sources;
    for (const auto& reference : winGetManager_->GetPackageCatalogs()) {
        // The try block sits inside the loop, so a source with an unreadable entry or an invalid
        // address is left out and the rest are still listed.
        try {
            const auto info = reference->Info();
            log->Log("Found source " + info.Name + " with argument " + info.Argument);
            // Runs before the source is created, so an argument that is not an absolute address
            // throws and adds nothing to the list.
            std::string address = AbsoluteUri(info.Argument);
            sources.push_back(std::make_shared<Managers::ManagerSource>(manager_, info.Name, std::move(address), 0,
                                                                        UpdateDateText(info.LastUpdateTime), false));
        } catch (const std::exception& error) {
            log->Error(error);
        }
    }
    log->Close(0);
    return sources;
}

std::vector<std::string> NativeWinGetHelper::GetInstallableVersions_Unsafe(const Interfaces::PackagePtr& package) {
    const auto log = NewLog(LoggableTaskType::LoadPackageVersions);
    const auto catalogPackage = NativePackageHandler::GetPackage(*package);
    if (!catalogPackage) {
        return {};
    }
    std::vector<std::string> versions;
    // The versions keep the order in which the catalog package reports them.
    for (const auto& version : catalogPackage->AvailableVersions()) {
        log->Log(version.Version);
        versions.push_back(version.Version);
    }
    log->Close(0);
    return versions;
}

// Fills the given object in place: first the manifest address, then the catalog metadata, and last
// whatever the details provider adds.
void NativeWinGetHelper::GetPackageDetails_UnSafe(Packages::PackageDetails& details) {
    const auto log = NewLog(LoggableTaskType::LoadPackageDetails);
    const auto& package = details.GetPackage();
    if (package.Source()) {
        // Done ahead of the metadata lookup, so the manifest address is available even for a
        // package without metadata.
        if (const auto address = WinGetManifestAddress::Of(package.Source()->Name(), package.Id())) {
            details.ManifestUrl = AbsoluteUri(*address);
        }
    }
    const auto metadata = NativePackageHandler::GetDetails(package);
    if (!metadata) {
        log->Close(1);
        return;
    }
    // Empty text leaves the target untouched, so a detail that is not given stays unset rather
    // than becoming an empty string.
    const auto copy = [](const std::string& text, std::optional<std::string>& target) {
        if (!text.empty()) {
            target = text;
        }
    };
    // The test for empty text also matters because AbsoluteUri throws on it.
    const auto copyUri = [](const std::string& text, std::optional<std::string>& target) {
        if (!text.empty()) {
            target = AbsoluteUri(text);
        }
    };
    copy(metadata->Author, details.Author);
    copy(metadata->Description, details.Description);
    copy(metadata->Publisher, details.Publisher);
    copy(metadata->License, details.License);
    copy(metadata->ReleaseNotes, details.ReleaseNotes);
    copyUri(metadata->PackageUrl, details.HomepageUrl);
    copyUri(metadata->LicenseUrl, details.LicenseUrl);
    copyUri(metadata->ReleaseNotesUrl, details.ReleaseNotesUrl);
    if (metadata->Tags) {
        details.Tags = *metadata->Tags;
    }
    // The provider comes last and receives the details with the catalog's values already in place;
    // its answer decides the closing code.
    log->Close(options_.DetailsProvider->LoadPackageDetails(details, *log) ? 0 : 1);
}

} // namespace Lumapak::PackageEngine::WinGet
