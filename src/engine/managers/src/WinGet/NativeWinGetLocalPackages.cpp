// The COM back end's local enumeration and the two listings built on it.

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Tasks/TaskRecycler.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IMultiSourceHelper.h"
#include "Lumapak/PackageEngine/Interfaces/ISourceFactory.h"
#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/WinGet/LocalWinGetSource.h"
#include "Lumapak/PackageEngine/WinGet/NativePackageHandler.h"
#include "Lumapak/PackageEngine/WinGet/NativeWinGetHelper.h"
#include "Lumapak/PackageEngine/WinGet/WinGet.h"
#include "Lumapak/PackageEngine/WinGet/WinGetUpgradeBookkeeping.h"
#include "Lumapak/Platform/ComActivation.h"
#include "Lumapak/Platform/HResultText.h"
#include "Lumapak/Platform/ProcessToken.h"
#include "Lumapak/Platform/Registry.h"

#include <cstdio>
#include <mutex>
#include <system_error>

namespace Lumapak::PackageEngine::WinGet {

namespace {

namespace D = Platform::Deployment;
namespace Text = Core::Text;
using Core::InvalidOperationError;
using Core::Logging::Logger;
using Listing::PackageListingScope;
using Logging::LoggableTaskType;
using Bookkeeping = WinGetUpgradeBookkeeping;

// The switch has no default, so compilers that warn about unhandled enumerators can point here
// when one is added. A value outside the enumeration, which a COM server may still return, falls
// through to its number.
std::string StatusName(D::ConnectResultStatus status) {
    switch (status) {
    case D::ConnectResultStatus::Ok: return "Ok";
    case D::ConnectResultStatus::CatalogError: return "CatalogError";
    case D::ConnectResultStatus::SourceAgreementsNotAccepted: return "SourceAgreementsNotAccepted";
    }
    return std::to_string(static_cast<std::int32_t>(status));
}

// Works like the overload above: known search statuses give their name and other values their
// number, so a log line or error text still identifies the status.
std::string StatusName(D::FindPackagesResultStatus status) {
    switch (status) {
    case D::FindPackagesResultStatus::Ok: return "Ok";
    case D::FindPackagesResultStatus::BlockedByPolicy: return "BlockedByPolicy";
    case D::FindPackagesResultStatus::CatalogError: return "CatalogError";
    case D::FindPackagesResultStatus::InternalError: return "InternalError";
    case D::FindPackagesResultStatus::InvalidOptions: return "InvalidOptions";
    case D::FindPackagesResultStatus::AuthenticationError: return "AuthenticationError";
    case D::FindPackagesResultStatus::AccessDenied: return "AccessDenied";
    }
    return std::to_string(static_cast<std::int32_t>(status));
}

// The object a call gave (kept alive by the caller's copy), or the error a missing one is.
template <class T> std::shared_ptr<T> Require(std::shared_ptr<T> object, std::string_view what) {
    if (!object) {
        throw InvalidOperationError("WinGet gave no " + std::string(what) + ".");
    }
    return object;
}

using Lumapak::Core::Text::IsBlank;

// Counts one local enumeration as in flight while it lives; fast repair reads the count.
class EnumerationInFlight {
public:
    // The counter is held by reference and must outlive this object. Decrementing in the
    // destructor keeps the count right when an enumeration leaves by an exception.
    explicit EnumerationInFlight(std::atomic<std::int32_t>& count) : count_(count) { count_.fetch_add(1); }
    ~EnumerationInFlight() { count_.fetch_sub(1); }
    // A copy would decrement a second time for a single increment and leave the count too low.
    EnumerationInFlight(const EnumerationInFlight&) = delete;
    EnumerationInFlight& operator=(const EnumerationInFlight&) = delete;

private:
    std::atomic<std::int32_t>& count_;
};

} // namespace

// --- Local enumeration --------------------------------------------------------------------------

std::vector<NativeWinGetHelper::CatalogPackagePtr> NativeWinGetHelper::GetCachedLocalWinGetPackages(
    std::int32_t reuseSeconds) {
    // Both numbers are read before the enumeration starts, so the key describes the state that the
    // caller asked about. The enumeration itself ignores its key parameter; the key matters just
    // to the recycler.
    const LocalEnumerationKey key{WinGet::IndexRefreshCount(), manager_.InstalledListingGeneration()};
    LocalPackageSnapshot snapshot;
    try {
        // A listing-only flow runs its own enumeration here and bypasses the recycler, so its
        // result is not taken from a run that another caller started.
        if (PackageListingScope::IsListingOnly()) {
            snapshot = EnumerateLocalWinGetPackages(key);
        } else {
            snapshot = Core::Tasks::TaskRecycler<LocalPackageSnapshot>::RunOrAttach(
                this, &NativeWinGetHelper::EnumerateLocalWinGetPackages, key, std::chrono::seconds(reuseSeconds));
        }
    } catch (const LocalPackageEnumerationException& failure) {
        // The collected failures are reported in this caller's own scope, since the run that met
        // them may have been started by another caller. After that the original error is rethrown
        // without its wrapper, because ShouldFallbackToCli decides by the type and message of that
        // original error.
        for (const auto& reported : failure.Failures()) {
            PackageListingScope::ReportIncomplete(reported);
        }
        std::rethrow_exception(failure.Error());
    }
    // A successful enumeration can still carry failures, for example ones reported while it was
    // running. Reporting them again here marks this listing as incomplete although packages are
    // returned.
    for (const auto& reported : snapshot.Failures) {
        PackageListingScope::ReportIncomplete(reported);
    }
    return snapshot.Packages;
}

// Runs the enumeration with a failure tracker in place and returns the packages together with what
// the tracker collected. When the enumeration throws, the collected failures travel in a
// LocalPackageEnumerationException, so GetCachedLocalWinGetPackages can report them in either
// case.
LocalPackageSnapshot NativeWinGetHelper::EnumerateLocalWinGetPackages(const LocalEnumerationKey&) {
    // Reports of this flow only; shared by the listings through the snapshot or the exception.
    auto failures = std::make_shared<std::vector<std::exception_ptr>>();
    // The callback holds its own references to the list and the mutex, so both stay valid for as
    // long as the callback exists. The lock is needed because reports may arrive from more than
    // one thread.
    auto failuresMutex = std::make_shared<std::mutex>();
    std::vector<CatalogPackagePtr> packages;
    try {
        const auto tracking =
            PackageListingScope::TrackFailures([failures, failuresMutex](const std::exception_ptr& e) {
                std::lock_guard lock(*failuresMutex);
                failures->push_back(e);
            });
        if (options_.LocalPackages) {
            // This path counts itself as in flight because GetLocalWinGetPackages, which does its
            // own counting, is not called. Each path therefore raises the count once.
            const EnumerationInFlight inFlight(activeLocalEnumerations_);
            packages = options_.LocalPackages();
        } else {
            packages = GetLocalWinGetPackages();
        }
    } catch (...) {
        std::lock_guard lock(*failuresMutex);
        // With nothing collected, the original exception passes on unchanged, so the wrapper
        // appears only when it has failures to carry.
        if (failures->empty()) {
            throw;
        }
        throw LocalPackageEnumerationException(std::current_exception(), *failures);
    }
    // The tracker has gone out of scope by now. The lock is held until the returned snapshot has
    // been built, so the list is copied under the mutex.
    std::lock_guard lock(*failuresMutex);
    return {std::move(packages), *failures};
}

// Makes one full pass: touch the installed index, pick the catalogs that connect, search them with
// fallbacks, then unpack the matches. The order matters, since the index has to be invalidated
// before a catalog is opened for the search. The task log is closed with 0 on success and 1 on a
// failed search.
std::vector<NativeWinGetHelper::CatalogPackagePtr> NativeWinGetHelper::GetLocalWinGetPackages() {
    const EnumerationInFlight inFlight(activeLocalEnumerations_);

    const auto log = NewLog(LoggableTaskType::OtherTask);
    log->Log("OtherTask: GetWinGetLocalPackages");
    InvalidateInstalledIndexCache(*log);
    const auto catalogs = GetReachableLocalCatalogReferences(*log);
    // The helper receives the reachable catalogs, a test for online-only ones, the search, a
    // success test and a callback for failed attempts. A failed status is thus logged along with
    // the phase that follows, and the search can be tried again with other catalogs. An exception
    // from FindInstalledPackages is not turned into a status here.
    const auto result = NativeLocalCatalogs::FindWithFallbacks<CatalogReferencePtr, D::FindPackagesResult>(
        catalogs, [](const CatalogReferencePtr& catalog) { return IsOnlineOnlyCatalog(*catalog); },
        [&](const std::vector<CatalogReferencePtr>& chosen) { return FindInstalledPackages(chosen, *log); },
        [](const D::FindPackagesResult& found) { return found.Status == D::FindPackagesResultStatus::Ok; },
        [&](const D::FindPackagesResult& failed, std::string_view phase) {
            const std::string text = "WinGet could not search its catalogs for installed packages (" +
                                     DescribeFailure(failed) + "); listing them again " + std::string(phase);
            log->Error(text);
            Logger::Warn(text, "GetLocalWinGetPackages");
        });
    // This is the status left after the fallbacks. The text differs from CompositeConnectFailure,
    // so ShouldFallbackToCli answers false for this error and the listing fails instead of
    // switching to the CLI.
    if (result.Status != D::FindPackagesResultStatus::Ok) {
        const std::string text = "WinGet could not list installed packages: " + DescribeFailure(result);
        log->Error(text);
        log->Close(1);
        // Zero means that WinGet supplied no extended code, so there is no HRESULT to attach and
        // the plain error is thrown.
        if (result.ExtendedErrorCode == 0) {
            throw InvalidOperationError(text);
        }
        // The ComError is thrown and caught at once because throw_with_nested captures the
        // exception being handled. The caller sees an InvalidOperationError with the readable
        // text, and the HRESULT stays available in the nested error.
        try {
            throw Core::ComError("WinGet's search failed with " + Platform::HResultHex(result.ExtendedErrorCode) + ".",
                                 result.ExtendedErrorCode);
        } catch (const Core::ComError&) {
            std::throw_with_nested(InvalidOperationError(text));
        }
    }
    std::vector<CatalogPackagePtr> packages;
    for (const auto& match : result.Matches) {
        packages.push_back(match.CatalogPackage);
    }
    log->Close(0);
    return packages;
}

// Writes a value under the current user's uninstall key and deletes it again, which raises a
// registry change without leaving the value behind. This is best effort: a standard exception is
// logged and the enumeration continues with whatever index WinGet has.
void NativeWinGetHelper::InvalidateInstalledIndexCache(Logging::NativeTaskLogger& log) {
    try {
        const auto registry = Platform::CurrentRegistry();
        const std::string path = Platform::RegistryPathInView(Platform::RegistryHive::CurrentUser,
                                                              Platform::RegistryView::Registry64, UninstallKeyPath);
        // A missing key is left missing. Creating it just to signal a change would alter the
        // user's registry.
        if (!registry->KeyExists(Platform::RegistryHive::CurrentUser, path)) {
            log.Log("No per-user uninstall key found; skipping WinGet installed index invalidation");
            return;
        }
        // The process id is merely something to write; the value is removed in the next step.
        registry->SetNumber(Platform::RegistryHive::CurrentUser, path, InvalidationValueName,
                            static_cast<std::uint32_t>(Platform::CurrentProcessId()));
        // Already gone is fine: only the change notification matters.
        registry->DeleteValue(Platform::RegistryHive::CurrentUser, path, InvalidationValueName);
    } catch (const std::exception& error) {
        const std::string text = "Could not invalidate the WinGet installed index: " + std::string(error.what());
        log.Error(text);
        Logger::Warn(text, "InvalidateInstalledIndexCache");
    }
}

// Keeps the catalogs that pass a connection test of their own, so that one unreachable source can
// be left out of the combined search. Each outcome is logged by catalog name, and an unreachable
// catalog also gets a warning in the application log.
std::vector<NativeWinGetHelper::CatalogReferencePtr> NativeWinGetHelper::GetReachableLocalCatalogReferences(
    Logging::NativeTaskLogger& log) {
    return NativeLocalCatalogs::SelectReachableCatalogs<CatalogReferencePtr>(
        winGetManager_->GetPackageCatalogs(), [](const CatalogReferencePtr& catalog) { return catalog->Info().Name; },
        [&](const CatalogReferencePtr& catalog) { return TryConnectLocalCatalog(catalog, log); },
        [&](const std::string& name) { log.Log("Catalog " + name + " is reachable for local package enumeration"); },
        [&](const std::string& name) {
            const std::string text = NativeLocalCatalogs::UnreachableMessage(name);
            log.Error(text);
            Logger::Warn(text, "GetReachableLocalCatalogReferences");
        });
}

bool NativeWinGetHelper::TryConnectLocalCatalog(const CatalogReferencePtr& catalog, Logging::NativeTaskLogger& log) {
    // The probe uses a composite holding this one catalog, built the same way as the one for the
    // real search. A failure can then be blamed on a single catalog, which a composite of several
    // would not show.
    const auto composite = CreateLocalCompositeCatalog({catalog}, log);
    const auto connected = Require(composite, "composite catalog")->Connect();
    if (connected.Status == D::ConnectResultStatus::Ok) {
        return true;
    }
    log.Error("WinGet: Catalog " + catalog->Info().Name + " failed local catalog connection with status " +
              StatusName(connected.Status) + ".");
    return false;
}

// Serves both the single-catalog probe and the full search, so a setting changed here affects
// both. The references are modified in place before they are added to the options.
NativeWinGetHelper::CatalogReferencePtr NativeWinGetHelper::CreateLocalCompositeCatalog(
    const std::vector<CatalogReferencePtr>& catalogs, Logging::NativeTaskLogger& log) {
    auto options = factory_->CreateInstance<D::CreateCompositePackageCatalogOptions>();
    for (const auto& catalog : catalogs) {
        // Agreements have to be accepted before connecting, or the connection can end with
        // SourceAgreementsNotAccepted.
        catalog->SetAcceptSourceAgreements(true);
        DisableBackgroundUpdate(*catalog, log);
        log.Log("Adding catalog " + catalog->Info().Name + " to composite catalog");
        options.Catalogs.push_back(catalog);
    }
    // The search covers installed packages only. The added catalogs serve to match those packages
    // with their sources, not to bring in packages that are not installed.
    options.SearchBehavior = D::CompositeSearchBehavior::LocalCatalogs;
    return winGetManager_->CreateCompositePackageCatalog(options);
}

// Sets the interval to zero so that connecting does not start a background source update. A
// catalog that throws on this call is still used with WinGet's own interval, and the log says so.
void NativeWinGetHelper::DisableBackgroundUpdate(D::IPackageCatalogReference& catalog, Logging::NativeTaskLogger& log) {
    try {
        catalog.SetPackageCatalogBackgroundUpdateInterval(std::chrono::nanoseconds::zero());
    } catch (const std::exception& error) {
        log.Log("Catalog " + catalog.Info().Name + " keeps WinGet's background update: " + Core::ErrorTypeName(error) +
                ": " + error.what());
    }
}

// Signals failure in two ways. A search that ran but did not succeed is returned as a status,
// which the fallbacks can act on; a failed connection or a throwing FindPackages becomes an
// InvalidOperationError with the CompositeConnectFailure text, which sends the listings to the
// CLI.
D::FindPackagesResult NativeWinGetHelper::FindInstalledPackages(const std::vector<CatalogReferencePtr>& catalogs,
                                                                Logging::NativeTaskLogger& log) {
    // With no catalogs to combine, WinGet's own installed-packages catalog is searched alone, so
    // installed software can still be listed without matching it to a source.
    const auto reference = catalogs.empty()
                               ? winGetManager_->GetLocalPackageCatalog(D::LocalPackageCatalog::InstalledPackages)
                               : CreateLocalCompositeCatalog(catalogs, log);
    const auto connected = Require(reference, "installed-packages catalog")->Connect();
    // An Ok status without a catalog object counts as a failed connection too, since the search
    // below dereferences that object.
    if (connected.Status != D::ConnectResultStatus::Ok || !connected.PackageCatalog) {
        log.Error("Failed to connect to installedSearchCatalogRef. Aborting.");
        log.Close(1);
        throw InvalidOperationError(std::string(NativeLocalCatalogs::CompositeConnectFailure));
    }
    auto options = factory_->CreateInstance<D::FindPackagesOptions>();
    auto filter = factory_->CreateInstance<D::PackageMatchFilter>();
    filter.Field = D::PackageMatchField::Id;
    filter.Option = D::PackageFieldMatchOption::StartsWithCaseInsensitive;
    filter.Value = "";
    options.Filters.push_back(std::move(filter));
    try {
        return connected.PackageCatalog->FindPackages(options);
    } catch (const std::exception& error) {
        log.Error("FindPackages native call failed: " + Core::ErrorTypeName(error) + ": " + error.what());
        log.Close(1);
        // The outer message must stay exactly this constant, because ShouldFallbackToCli compares
        // it. The native error remains nested inside.
        std::throw_with_nested(InvalidOperationError(std::string(NativeLocalCatalogs::CompositeConnectFailure)));
    }
}

// A catalog whose type cannot be read counts as not online-only, so a failed read does not single
// it out as a REST source.
bool NativeWinGetHelper::IsOnlineOnlyCatalog(const D::IPackageCatalogReference& catalog) {
    try {
        return Text::EqualsIgnoreCase(catalog.Info().Type, "Microsoft.Rest");
    } catch (const std::exception&) {
        return false;
    }
}

// Joins the status name with the extended code when there is one: a CatalogError with code 0 reads
// "CatalogError", and with another code the hexadecimal value follows after a comma.
std::string NativeWinGetHelper::DescribeFailure(const D::FindPackagesResult& result) {
    const std::string status = StatusName(result.Status);
    return result.ExtendedErrorCode == 0 ? status : status + ", " + Platform::HResultHex(result.ExtendedErrorCode);
}

// Answers true for errors that point to the COM back end itself, where the command line may still
// work. The exception is rethrown locally so that its type can be tested by the catch clauses;
// nested exceptions are not examined.
bool NativeWinGetHelper::ShouldFallbackToCli(const std::exception_ptr& failure) {
    if (!failure) {
        return false;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const Core::ComError&) {
        return true;
    } catch (const std::system_error& error) {
        // Other system errors, such as one from the generic category, are no reason to switch back
        // ends.
        return error.code().category() == Platform::ComResultCategory();
    } catch (const InvalidOperationError& error) {
        // An InvalidOperationError is used for several failures, so the exact text tells them
        // apart. Rewording the constant is harmless as long as the throwing code uses the same
        // constant.
        return std::string_view(error.what()) == NativeLocalCatalogs::CompositeConnectFailure;
    } catch (...) {
        return false;
    }
}

// Requires a non-null failure, since rethrow_exception on a null pointer is undefined; both
// callers pass the current exception. An exception not derived from std::exception is logged as
// "unknown error" with an empty message.
Interfaces::PackageList NativeWinGetHelper::FromCli(const std::exception_ptr& failure, bool updates) {
    std::string type = "unknown error";
    std::string message;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        type = Core::ErrorTypeName(error);
        message = error.what();
    } catch (...) {
    }
    Logger::Warn(std::string(updates ? "Native WinGet update enumeration failed with "
                                     : "Native WinGet installed-package enumeration failed with ") +
                     type + ": " + message + ". Falling back to system WinGet CLI.",
                 updates ? "GetAvailableUpdatesFromSystemCli" : "GetInstalledPackagesFromSystemCli");
    // The CLI's exceptions are not caught here, so a failure of the fallback reaches whoever asked
    // for the listing.
    const auto cli = options_.CliFallback(manager_);
    return updates ? cli->GetAvailableUpdates_UnSafe() : cli->GetInstalledPackages_UnSafe();
}

// --- Listings -----------------------------------------------------------------------------------

std::string NativeWinGetHelper::DescribePackage(const D::ICatalogPackage& package) {
    try {
        if (auto id = package.Id(); !IsBlank(id)) {
            return id;
        }
    } catch (const std::exception&) {
    }
    try {
        if (auto name = package.Name(); !IsBlank(name)) {
            return name;
        }
    } catch (const std::exception&) {
    }
    return "<unknown package>";
}

// Called from catch blocks to drop one package and let the loop continue. Besides logging, it
// reports the failure to the listing scope, so a shortened list is not mistaken for a complete
// one.
void NativeWinGetHelper::LogSkippedPackage(Logging::NativeTaskLogger& log, const D::ICatalogPackage& package,
                                           std::string_view phase, const std::exception_ptr& failure) {
    const std::string head = "Skipping WinGet package while " + std::string(phase) + ": " + DescribePackage(package);
    log.Error(head);
    log.Error(failure);
    Logger::Warn(head + ". " + Core::DescribeException(failure), "LogSkippedPackage");
    PackageListingScope::ReportIncomplete(failure);
}

// An empty result has two causes: the package has no installed version, or reading it failed. The
// second is also reported as incomplete, because an entry that may matter for the superseded check
// is then missing.
std::optional<InstalledEntry> NativeWinGetHelper::ReadInstalledEntry(const D::ICatalogPackage& package) {
    try {
        const auto installed = package.InstalledVersion();
        if (!installed) {
            return std::nullopt;
        }
        return InstalledEntry{installed->DisplayName(), installed->Publisher(), installed->Version()};
    } catch (const std::exception& error) {
        Logger::Debug("Could not read the installed entry of " + DescribePackage(package) + ": " + error.what(),
                      "ReadInstalledEntry");
        PackageListingScope::ReportIncomplete(error);
        return std::nullopt;
    }
}

// The result can be shorter than the input and its positions do not match the packages, so it must
// not be indexed by package.
std::vector<InstalledEntry> NativeWinGetHelper::ReadInstalledEntries(const std::vector<CatalogPackagePtr>& packages) {
    std::vector<InstalledEntry> entries;
    for (const auto& package : packages) {
        if (auto entry = ReadInstalledEntry(*package)) {
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

// Looks for an install with the same display name and publisher whose version is at least the
// given one. With 2.0 offered, an entry at 1.5 compares below zero and is passed over, while one
// at 2.0 or 2.1 is returned. The first match wins, not the highest.
std::optional<InstalledEntry> NativeWinGetHelper::FindInstallAtOrAbove(const Interfaces::IPackageManager& manager,
                                                                       const InstalledEntry& own,
                                                                       std::string_view version,
                                                                       const std::vector<InstalledEntry>& entries) {
    // Two blank names or publishers would compare as equal and link unrelated programs, and an
    // unknown version cannot be ordered, so these cases give no match.
    if (IsBlank(own.DisplayName) || IsBlank(own.Publisher) || Bookkeeping::IsUnknownVersion(version)) {
        return std::nullopt;
    }
    for (const auto& entry : entries) {
        if (!Text::EqualsIgnoreCase(entry.DisplayName, own.DisplayName) ||
            !Text::EqualsIgnoreCase(entry.Publisher, own.Publisher) || Bookkeeping::IsUnknownVersion(entry.Version)) {
            continue;
        }
        // CompareVersions may give no order at all; such an entry is skipped and not taken as
        // equal.
        if (const auto order = manager.CompareVersions(entry.Version, version); order && *order >= 0) {
            return entry;
        }
    }
    return std::nullopt;
}

// Hides an update when the same program is already installed at the offered version or later under
// another entry. The entries include the package's own, but an installed version below the offered
// one fails the comparison, so it does not hide its own update. Without a readable installed entry
// the answer is false and the update stays.
bool NativeWinGetHelper::IsSupersededByAnotherInstall(const D::ICatalogPackage& package,
                                                      std::string_view offeredVersion,
                                                      const std::vector<InstalledEntry>& entries,
                                                      Logging::NativeTaskLogger& log) {
    const auto own = ReadInstalledEntry(package);
    if (!own) {
        return false;
    }
    const auto found = FindInstallAtOrAbove(manager_, *own, offeredVersion, entries);
    if (!found) {
        return false;
    }
    log.Log("Skipping the update of " + DescribePackage(package) + " from " + own->Version + " to " +
            std::string(offeredVersion) + ", since " + found->DisplayName + " " + found->Version + " from " +
            found->Publisher + " is already installed");
    return true;
}

// Strict comparison: 1.2 against 1.3 gives true, while 1.3 against 1.3 gives false. An unknown
// installed version, a blank candidate or versions without an order also give false, so
// uncertainty does not produce an update.
bool NativeWinGetHelper::IsNewerVersion(const Interfaces::IPackageManager& manager, std::string_view installed,
                                        std::string_view candidate) {
    if (Bookkeeping::IsUnknownVersion(installed) || IsBlank(candidate)) {
        return false;
    }
    const auto order = manager.CompareVersions(installed, candidate);
    return order && *order < 0;
}

// Looks for a newer version with an applicable installer on a package for which WinGet reports no
// update. Null means that there is nothing to offer; the checks run from cheap comparisons to the
// installer query, which is reached last.
std::shared_ptr<D::IPackageVersionInfo> NativeWinGetHelper::TryGetReinstallOnlyUpdate(const D::ICatalogPackage& package,
                                                                                      Logging::NativeTaskLogger& log) {
    try {
        const auto installed = package.InstalledVersion();
        if (!installed) {
            return nullptr;
        }
        const auto versions = package.AvailableVersions();
        const std::string channel = installed->Channel();
        // Takes the first version on the installed channel as the candidate, which relies on the
        // list being ordered newest first. Other channels are ignored, so a stable install is not
        // offered a version from a different channel.
        const auto candidate = std::find_if(versions.begin(), versions.end(), [&](const D::PackageVersionId& id) {
            return Text::EqualsIgnoreCase(id.Channel, channel);
        });
        if (candidate == versions.end() || !IsNewerVersion(manager_, installed->Version(), candidate->Version)) {
            return nullptr;
        }
        const auto info = package.GetPackageVersionInfo(*candidate);
        const auto catalog = info ? info->PackageCatalog() : nullptr;
        if (!catalog) {
            return nullptr;
        }
        const std::string catalogName = catalog->Info().Name;
        const std::string id = package.Id();
        // The version found must belong to the same package id. If WinGet matched the install to a
        // different package, installing that version would replace one product with another, so it
        // is logged and dropped.
        if (IsBlank(id) || !Text::EqualsIgnoreCase(id, info->Id())) {
            log.Log("Not listing " + DescribePackage(package) + " as an update that needs a reinstall: its newest " +
                    "version " + candidate->Version + " belongs to " + info->Id() + " on " + catalogName + ", not to " +
                    id);
            return nullptr;
        }
        const auto options = factory_->CreateInstance<D::InstallOptions>();
        return info->GetApplicableInstaller(options) ? info : nullptr;
    } catch (const std::exception& error) {
        // In a listing-only flow the error goes on to the loop in GetAvailableUpdates_UnSafe,
        // which logs and skips the package. Otherwise it is noted at debug level here; both ways
        // report the listing as incomplete.
        if (PackageListingScope::IsListingOnly()) {
            throw;
        }
        Logger::Debug("Could not check whether " + DescribePackage(package) +
                          " has an update that needs a reinstall: " + error.what(),
                      "TryGetReinstallOnlyUpdate");
        PackageListingScope::ReportIncomplete(error);
        return nullptr;
    }
}

// Turns the shared snapshot into packages that carry no update. Only a failure to get the snapshot
// can lead to the CLI; once it is there, a package that throws is skipped by itself.
Interfaces::PackageList NativeWinGetHelper::GetInstalledPackages_UnSafe() {
    const auto log = NewLog(LoggableTaskType::ListInstalledPackages);
    std::vector<CatalogPackagePtr> snapshot;
    try {
        snapshot = GetCachedLocalWinGetPackages(LocalSnapshotReuseSeconds);
    } catch (...) {
        const auto failure = std::current_exception();
        if (ShouldFallbackToCli(failure)) {
            return FromCli(failure, false);
        }
        throw;
    }
    // Each package keeps a shared reference to the manager, so the manager must itself be owned by
    // a shared_ptr or this call throws.
    const std::shared_ptr<Interfaces::IPackageManager> self = manager_.shared_from_this();
    Interfaces::PackageList packages;
    for (const auto& catalogPackage : snapshot) {
        try {
            const auto installed = Require(catalogPackage->InstalledVersion(), "installed version");
            const std::string localId = installed->Id();
            // Games installed by a launcher are recognised by their local id before a catalog is
            // consulted. They keep that local id and the launcher as source, even when WinGet
            // matches them to a catalog package.
            std::shared_ptr<Interfaces::IManagerSource> source = manager_.GetLauncherGameSource(localId);
            std::string id = localId;
            if (!source) {
                id = catalogPackage->Id();
                const auto versions = catalogPackage->AvailableVersions();
                // No available version means that no catalog matched the install, so it gets a
                // local source derived from its id.
                if (versions.empty()) {
                    source = manager_.GetLocalSource(id);
                } else {
                    // One version is enough to learn the catalog, and its name decides the source.
                    const auto info = Require(catalogPackage->GetPackageVersionInfo(versions.front()), "version");
                    const auto catalog = Require(info->PackageCatalog(), "catalog");
                    source = SourceOf(catalog->Info().Name);
                }
            }
            const std::string reported = installed->Version();
            // The resolved version is what the package shows, but the unknown flag is set from the
            // reported one. A package whose version had to be filled in is therefore still marked
            // as unknown.
            const std::string version = Bookkeeping::ResolveReportedInstalledVersion(id, reported);
            const std::string name = catalogPackage->Name();
            log->Log("Found package " + name + " " + id + " on source " + source->Name());
            // The installed version is passed for both the current and the new version, and the
            // update flag is then cleared, so this listing offers no upgrade.
            auto package = std::make_shared<Packages::Package>(name, id, version, version, source, self);
            package->SetOffersUpdate(false);
            package->SetVersionIsUnknown(Bookkeeping::IsUnknownVersion(reported));
            // The native object and the local id are stored for later operations on this package.
            // This comes before the push_back, which moves the pointer away.
            NativePackageHandler::AddPackage(*package, catalogPackage);
            NativePackageHandler::AddLocalIdentifier(*package, localId);
            packages.push_back(std::move(package));
        } catch (...) {
            LogSkippedPackage(*log, *catalogPackage, "listing installed packages", std::current_exception());
        }
    }
    log->Close(0);
    return packages;
}

// Works in two stages. The loop lists the updates that WinGet itself reports and sets aside those
// that need a reinstall; after it, the set-aside ones are checked for a superseding install and
// handed to AddReinstallOnlyUpdates. The snapshot stays alive throughout, since both stages read
// from it.
Interfaces::PackageList NativeWinGetHelper::GetAvailableUpdates_UnSafe() {
    const auto log = NewLog(LoggableTaskType::ListUpdates);
    std::vector<CatalogPackagePtr> snapshot;
    try {
        snapshot = GetCachedLocalWinGetPackages(LocalSnapshotReuseSeconds);
    } catch (...) {
        const auto failure = std::current_exception();
        if (ShouldFallbackToCli(failure)) {
            return FromCli(failure, true);
        }
        throw;
    }
    // Reading the installed entries costs calls for every package, so it happens on first use and
    // is shared by both stages. If the reading throws, call_once leaves the flag unset and the
    // next use tries again.
    std::once_flag entriesOnce;
    std::vector<InstalledEntry> entries;
    const auto installedEntries = [&]() -> const std::vector<InstalledEntry>& {
        std::call_once(entriesOnce, [&] { entries = ReadInstalledEntries(snapshot); });
        return entries;
    };

    const std::shared_ptr<Interfaces::IPackageManager> self = manager_.shared_from_this();
    Interfaces::PackageList packages;
    std::vector<Candidate> candidates;
    for (const auto& catalogPackage : snapshot) {
        try {
            const auto installed = catalogPackage->InstalledVersion();
            const auto launcher = manager_.GetLauncherGameSource(installed ? installed->Id() : "");
            if (!catalogPackage->IsUpdateAvailable()) {
                // A launcher's game is not considered for a reinstall either, since the launcher
                // looks after its updates.
                if (!launcher) {
                    if (auto version = TryGetReinstallOnlyUpdate(*catalogPackage, *log)) {
                        // Candidates wait until the loop is done, so the setting and the pins are
                        // read once for the whole group and not per package.
                        candidates.emplace_back(catalogPackage, std::move(version));
                    }
                }
                continue;
            }
            const std::string id = catalogPackage->Id();
            if (launcher) {
                log->Log("Skipping the update of " + id + ", since it was installed by " + launcher->Name());
                continue;
            }
            const auto available = catalogPackage->DefaultInstallVersion();
            if (!available) {
                Logger::Warn("WinGet package " + id +
                                 " has IsUpdateAvailable=true but DefaultInstallVersion is null, skipping",
                             "GetAvailableUpdates_UnSafe");
                continue;
            }
            const auto catalog = available->PackageCatalog();
            if (!catalog) {
                Logger::Warn("WinGet package " + id +
                                 " has a DefaultInstallVersion with null PackageCatalog or Info, "
                                 "skipping",
                             "GetAvailableUpdates_UnSafe");
                continue;
            }
            const std::string offered = available->Version();
            // Checked before a package is built, so an update hidden by another install leaves no
            // bookkeeping or native handler entry behind.
            if (IsSupersededByAnotherInstall(*catalogPackage, offered, installedEntries(), *log)) {
                continue;
            }
            const auto source = SourceOf(catalog->Info().Name);
            // The installed version may have been null until now. Requiring it here turns that
            // case into a skipped package and covers the later use of its id.
            const std::string reported = Require(installed, "installed version")->Version();
            const std::string version = Bookkeeping::ResolveReportedInstalledVersion(id, reported);
            auto package =
                std::make_shared<Packages::Package>(catalogPackage->Name(), id, version, offered, source, self);
            package->SetVersionIsUnknown(Bookkeeping::IsUnknownVersion(reported));
            // The check needs the finished package with both versions, yet it must come before the
            // native handler is filled, so a skipped package registers nothing.
            if (Bookkeeping::IsStuckUpgradeLoop(*package)) {
                continue;
            }
            NativePackageHandler::AddPackage(*package, catalogPackage);
            NativePackageHandler::AddLocalIdentifier(*package, installed->Id());
            log->Log("Found package " + package->Name() + " " + id + " on source " + source->Name() +
                     ", from version " + version + " to version " + offered);
            packages.push_back(std::move(package));
        } catch (...) {
            LogSkippedPackage(*log, *catalogPackage, "listing available updates", std::current_exception());
        }
    }
    // The candidate's version is one more call to the server: a candidate that cannot be read is
    // skipped like any other package, never the whole listing.
    std::erase_if(candidates, [&](const Candidate& candidate) {
        try {
            // Returning true removes the candidate, either because another install supersedes it
            // or, in the handler below, because it could not be read.
            return IsSupersededByAnotherInstall(*candidate.first, candidate.second->Version(), installedEntries(),
                                                *log);
        } catch (...) {
            LogSkippedPackage(*log, *candidate.first, "listing updates that need a reinstall",
                              std::current_exception());
            return true;
        }
    });
    AddReinstallOnlyUpdates(candidates, packages, *log);
    log->Close(0);
    return packages;
}

// Appends to the list that the caller has already filled, and may leave it untouched. The checks
// that rule out the whole group come first, then each candidate is handled by itself.
void NativeWinGetHelper::AddReinstallOnlyUpdates(const std::vector<Candidate>& candidates,
                                                 Interfaces::PackageList& result, Logging::NativeTaskLogger& log) {
    // Returning early avoids reading the pins when there is nothing to filter.
    if (candidates.empty()) {
        return;
    }
    if (Core::SettingsEngine::Settings::Get(Core::SettingsEngine::Settings::K::UseAgentBroker)) {
        log.Log("Updates that need a reinstall are not listed while operations go through the Vestrel Agent");
        return;
    }
    const auto pins = WinGetPins::Read(options_.PinReader);
    // Unreadable pins are not treated as an empty set, because a package the user has pinned could
    // then be offered. The whole group is left out instead.
    if (!pins) {
        log.Error("Could not read the WinGet pins, so updates that need a reinstall are not listed");
        return;
    }
    const std::shared_ptr<Interfaces::IPackageManager> self = manager_.shared_from_this();
    for (const auto& [catalogPackage, candidate] : candidates) {
        try {
            // A package is compared under all its known identifiers, since a pin may name the
            // catalog id or an identifier of the installed program.
            if (WinGetPins::IsPinned(*pins, NativeLocalCatalogs::GetPinIdentifiers(*catalogPackage))) {
                continue;
            }
            const auto source = SourceOf(Require(candidate->PackageCatalog(), "catalog")->Info().Name);
            const std::string id = catalogPackage->Id();
            const auto installed = Require(catalogPackage->InstalledVersion(), "installed version");
            const std::string reported = installed->Version();
            const std::string version = Bookkeeping::ResolveReportedInstalledVersion(id, reported);
            const std::string offered = candidate->Version();
            auto package =
                std::make_shared<Packages::Package>(catalogPackage->Name(), id, version, offered, source, self);
            package->SetVersionIsUnknown(Bookkeeping::IsUnknownVersion(reported));
            package->SetIsReinstallOnly(true);
            // The reinstall mark is already set when this check runs, so the bookkeeping sees the
            // package as it would be listed.
            if (Bookkeeping::IsStuckUpgradeLoop(*package)) {
                continue;
            }
            NativePackageHandler::AddPackage(*package, catalogPackage);
            NativePackageHandler::AddLocalIdentifier(*package, installed->Id());
            log.Log("Found package " + package->Name() + " " + id + " on source " + source->Name() + ", from version " +
                    version + " to version " + offered + ", which needs a reinstall");
            result.push_back(std::move(package));
        } catch (...) {
            LogSkippedPackage(log, *catalogPackage, "listing updates that need a reinstall", std::current_exception());
        }
    }
}

// Collects the catalog id, the installed id, the product codes and the package family names, in
// that order. Equal values are kept, which is harmless for a membership test. Read errors are not
// caught here and make the caller skip the package.
std::vector<std::string> NativeLocalCatalogs::GetPinIdentifiers(const D::ICatalogPackage& package) {
    std::vector<std::string> identifiers{package.Id()};
    // Without an installed version, the catalog id alone is returned.
    if (const auto installed = package.InstalledVersion()) {
        identifiers.push_back(installed->Id());
        for (auto& code : installed->ProductCodes()) {
            identifiers.push_back(std::move(code));
        }
        for (auto& family : installed->PackageFamilyNames()) {
            identifiers.push_back(std::move(family));
        }
    }
    return identifiers;
}

} // namespace Lumapak::PackageEngine::WinGet
