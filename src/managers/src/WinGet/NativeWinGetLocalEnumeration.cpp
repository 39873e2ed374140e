// The COM back end's local enumeration: the installed packages of the local composite catalog,
// shared by every listing that asks while one runs, with the catalogs that cannot be reached left
// out and the fall-back to winget.exe when the COM API fails.

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Tasks/TaskRecycler.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"
#include "Lumapak/PackageEngine/WinGet/NativeWinGetHelper.h"
#include "Lumapak/PackageEngine/WinGet/WinGet.h"
#include "Lumapak/Platform/ComActivation.h"
#include "Lumapak/Platform/HResultText.h"
#include "Lumapak/Platform/ProcessToken.h"
#include "Lumapak/Platform/Registry.h"
#include "NativeWinGetInternal.h"

#include <mutex>
#include <system_error>

namespace Lumapak::PackageEngine::WinGet {

using NativeWinGetInternal::Require;

namespace {

namespace D = Platform::Deployment;
namespace Text = Core::Text;
using Core::InvalidOperationError;
using Core::Logging::Logger;
using Listing::PackageListingScope;
using Logging::LoggableTaskType;

// A status that matches no case leaves the switch and is returned as its number, so a value of 7
// would appear in the log as "7" instead of being lost.
std::string StatusName(D::ConnectResultStatus status) {
    switch (status) {
    case D::ConnectResultStatus::Ok: return "Ok";
    case D::ConnectResultStatus::CatalogError: return "CatalogError";
    case D::ConnectResultStatus::SourceAgreementsNotAccepted: return "SourceAgreementsNotAccepted";
    }
    return std::to_string(static_cast<std::int32_t>(status));
}

// This overload serves the search step, while the one above serves the connection step.
// DescribeFailure uses this one to build the text of both log entries and exceptions.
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

// Counts one local enumeration as in flight while it lives; fast repair reads the count.
class EnumerationInFlight {
public:
    // Keeps a reference to the counter, so the counter must outlive this object. The increment
    // here is matched by the destructor, which also runs when an enumeration ends with an
    // exception.
    explicit EnumerationInFlight(std::atomic<std::int32_t>& count) : count_(count) { count_.fetch_add(1); }
    ~EnumerationInFlight() { count_.fetch_sub(1); }
    // A copy would run the destructor a second time for one increment and leave the count too low.
    EnumerationInFlight(const EnumerationInFlight&) = delete;
    EnumerationInFlight& operator=(const EnumerationInFlight&) = delete;

private:
    std::atomic<std::int32_t>& count_;
};

} // namespace

// --- Local enumeration --------------------------------------------------------------------------

std::vector<NativeWinGetHelper::CatalogPackagePtr> NativeWinGetHelper::GetCachedLocalWinGetPackages(
    std::int32_t reuseSeconds) {
    // A change in either number makes a different key. The enumeration itself ignores the key's
    // value. It is handed to the recycler as the run's argument, so that a listing asking after an
    // index refresh does not present the same argument as one that asked before it.
    const LocalEnumerationKey key{WinGet::IndexRefreshCount(), manager_.InstalledListingGeneration()};
    LocalPackageSnapshot snapshot;
    try {
        // A listing-only scope runs its own enumeration on the spot and bypasses the recycler, so
        // reuseSeconds has no effect on it.
        if (PackageListingScope::IsListingOnly()) {
            snapshot = EnumerateLocalWinGetPackages(key);
        } else {
            snapshot = Core::Tasks::TaskRecycler<LocalPackageSnapshot>::RunOrAttach(
                this, &NativeWinGetHelper::EnumerateLocalWinGetPackages, key, std::chrono::seconds(reuseSeconds));
        }
    } catch (const LocalPackageEnumerationException& failure) {
        // The failures were collected by the flow that ran the enumeration, which may belong to
        // another listing. They are replayed here so that the caller that merely attached also
        // learns its listing is incomplete.
        for (const auto& reported : failure.Failures()) {
            PackageListingScope::ReportIncomplete(reported);
        }
        // Unwraps the exception and throws the original error. ShouldFallbackToCli decides by
        // exception type and text, so callers need the original and not the wrapper that carried
        // the failures.
        std::rethrow_exception(failure.Error());
    }
    // Success can also carry failures: the packages were listed, but something was reported on the
    // way. Each caller gets these reports along with the packages.
    for (const auto& reported : snapshot.Failures) {
        PackageListingScope::ReportIncomplete(reported);
    }
    return snapshot.Packages;
}

// Gathers two things for every sharer: the packages, and the failures reported while they were
// being listed. On success both travel in the snapshot. On an exception the failures travel in
// LocalPackageEnumerationException, or the exception passes unchanged if nothing had been
// reported.
LocalPackageSnapshot NativeWinGetHelper::EnumerateLocalWinGetPackages(const LocalEnumerationKey&) {
    // Reports of this flow only; shared by the listings through the snapshot or the exception.
    auto failures = std::make_shared<std::vector<std::exception_ptr>>();
    auto failuresMutex = std::make_shared<std::mutex>();
    std::vector<CatalogPackagePtr> packages;
    try {
        // Tracking lasts until the end of the try block. It has therefore ended, by normal exit or
        // by unwinding, before either the handler or the code below reads the collected failures.
        // The callback holds its own shared references to the list and mutex, so it does not
        // depend on this frame's locals.
        const auto tracking =
            PackageListingScope::TrackFailures([failures, failuresMutex](const std::exception_ptr& e) {
                std::lock_guard lock(*failuresMutex);
                failures->push_back(e);
            });
        // A supplied LocalPackages function replaces the COM enumeration. It is counted here
        // because GetLocalWinGetPackages does its own counting; moving the counter above this test
        // would count the COM path twice.
        if (options_.LocalPackages) {
            const EnumerationInFlight inFlight(activeLocalEnumerations_);
            packages = options_.LocalPackages();
        } else {
            packages = GetLocalWinGetPackages();
        }
    } catch (...) {
        // With no reports to pass on, the original exception continues as it is. Otherwise it is
        // wrapped with a copy of the reports, and GetCachedLocalWinGetPackages takes the wrapper
        // apart again.
        std::lock_guard lock(*failuresMutex);
        if (failures->empty()) {
            throw;
        }
        throw LocalPackageEnumerationException(std::current_exception(), *failures);
    }
    std::lock_guard lock(*failuresMutex);
    return {std::move(packages), *failures};
}

std::vector<NativeWinGetHelper::CatalogPackagePtr> NativeWinGetHelper::GetLocalWinGetPackages() {
    // Declared first so that the registry step, the connection probes and the search are all
    // counted as one enumeration in flight.
    const EnumerationInFlight inFlight(activeLocalEnumerations_);

    const auto log = NewLog(LoggableTaskType::OtherTask);
    log->Log("OtherTask: GetWinGetLocalPackages");
    // Comes before the first connection, so that the change notification precedes every catalog
    // opened for this listing.
    InvalidateInstalledIndexCache(*log);
    const auto catalogs = GetReachableLocalCatalogReferences(*log);
    // The four callbacks tell which catalogs are online-only, run one search over a chosen set,
    // judge its status, and report a failed attempt with the phase that follows. Only a returned
    // status is judged by the third callback; an exception from FindInstalledPackages is not a
    // result and never reaches it.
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
    // The fallbacks can run out without success, so the returned result needs its own check before
    // its matches are read.
    if (result.Status != D::FindPackagesResultStatus::Ok) {
        const std::string text = "WinGet could not list installed packages: " + DescribeFailure(result);
        log->Error(text);
        log->Close(1);
        // An extended code of zero means there is no HRESULT to attach, so the error is thrown
        // without a nested cause.
        if (result.ExtendedErrorCode == 0) {
            throw InvalidOperationError(text);
        }
        // The COM error is thrown and caught at once because std::throw_with_nested attaches the
        // exception being handled at that moment. The outer error carries the readable text and
        // the nested one keeps the HRESULT for code that unwraps it.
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

// Writes a value under the per-user uninstall key and deletes it again, which raises a registry
// change without leaving anything behind. The step is best effort: a failure is logged as a
// warning and the enumeration goes on.
void NativeWinGetHelper::InvalidateInstalledIndexCache(Logging::NativeTaskLogger& log) {
    try {
        const auto registry = Platform::CurrentRegistry();
        const std::string path = Platform::RegistryPathInView(Platform::RegistryHive::CurrentUser,
                                                              Platform::RegistryView::Registry64, UninstallKeyPath);
        // The key is tested first and not created, since writing to a missing one would leave a
        // new key in the user's registry.
        if (!registry->KeyExists(Platform::RegistryHive::CurrentUser, path)) {
            log.Log("No per-user uninstall key found; skipping WinGet installed index invalidation");
            return;
        }
        // The process id is merely a number at hand. It is the act of writing that counts, and
        // nothing here reads the value back.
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

std::vector<NativeWinGetHelper::CatalogReferencePtr> NativeWinGetHelper::GetReachableLocalCatalogReferences(
    Logging::NativeTaskLogger& log) {
    // Each catalog is tried on its own, and those that cannot connect are left out with a warning
    // naming them. One failing catalog therefore does not have to spoil the composite that is
    // later built from the rest.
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

// Connects a composite made of this catalog alone, so a bad status can be pinned to it. The
// composite is built by the same method as the real one and so goes through the same options. An
// unsuccessful status gives false, while an exception passes to the caller.
bool NativeWinGetHelper::TryConnectLocalCatalog(const CatalogReferencePtr& catalog, Logging::NativeTaskLogger& log) {
    const auto composite = CreateLocalCompositeCatalog({catalog}, log);
    const auto connected = Require(composite, "composite catalog")->Connect();
    if (connected.Status == D::ConnectResultStatus::Ok) {
        return true;
    }
    log.Error("WinGet: Catalog " + catalog->Info().Name + " failed local catalog connection with status " +
              StatusName(connected.Status) + ".");
    return false;
}

NativeWinGetHelper::CatalogReferencePtr NativeWinGetHelper::CreateLocalCompositeCatalog(
    const std::vector<CatalogReferencePtr>& catalogs, Logging::NativeTaskLogger& log) {
    auto options = factory_->CreateInstance<D::CreateCompositePackageCatalogOptions>();
    for (const auto& catalog : catalogs) {
        // Agreements are accepted on the reference before the composite is created from it;
        // otherwise the connection could come back with SourceAgreementsNotAccepted.
        catalog->SetAcceptSourceAgreements(true);
        DisableBackgroundUpdate(*catalog, log);
        log.Log("Adding catalog " + catalog->Info().Name + " to composite catalog");
        options.Catalogs.push_back(catalog);
    }
    // With LocalCatalogs the search starts from what is installed on the machine, and the added
    // catalogs serve to match those packages to their sources. Searching the remote catalogs
    // themselves would return packages that are not installed.
    options.SearchBehavior = D::CompositeSearchBehavior::LocalCatalogs;
    return winGetManager_->CreateCompositePackageCatalog(options);
}

// Asks for a zero interval so that connecting does not set off a background update of the catalog.
// A refusal is only logged, and the catalog is still used with its own setting.
void NativeWinGetHelper::DisableBackgroundUpdate(D::IPackageCatalogReference& catalog, Logging::NativeTaskLogger& log) {
    try {
        catalog.SetPackageCatalogBackgroundUpdateInterval(std::chrono::nanoseconds::zero());
    } catch (const std::exception& error) {
        log.Log("Catalog " + catalog.Info().Name + " keeps WinGet's background update: " + Core::ErrorTypeName(error) +
                ": " + error.what());
    }
}

D::FindPackagesResult NativeWinGetHelper::FindInstalledPackages(const std::vector<CatalogReferencePtr>& catalogs,
                                                                Logging::NativeTaskLogger& log) {
    // With no catalog left, the installed-packages catalog is opened directly. Packages are then
    // still listed, though without a remote catalog to match them to.
    const auto reference = catalogs.empty()
                               ? winGetManager_->GetLocalPackageCatalog(D::LocalPackageCatalog::InstalledPackages)
                               : CreateLocalCompositeCatalog(catalogs, log);
    const auto connected = Require(reference, "installed-packages catalog")->Connect();
    // An Ok status without a catalog object counts as a failure too, because the catalog is
    // dereferenced below.
    if (connected.Status != D::ConnectResultStatus::Ok || !connected.PackageCatalog) {
        log.Error("Failed to connect to installedSearchCatalogRef. Aborting.");
        log.Close(1);
        // The message must stay exactly this constant. ShouldFallbackToCli compares the whole
        // text, so adding a detail such as the status would silently turn off the move to
        // winget.exe.
        throw InvalidOperationError(std::string(NativeLocalCatalogs::CompositeConnectFailure));
    }
    auto options = factory_->CreateInstance<D::FindPackagesOptions>();
    auto filter = factory_->CreateInstance<D::PackageMatchFilter>();
    filter.Field = D::PackageMatchField::Id;
    filter.Option = D::PackageFieldMatchOption::StartsWithCaseInsensitive;
    filter.Value = "";
    options.Filters.push_back(std::move(filter));
    // A native call that throws is given the same constant message as a failed connection, which
    // makes it eligible for the CLI as well. The original error stays nested and its details go to
    // the log.
    try {
        return connected.PackageCatalog->FindPackages(options);
    } catch (const std::exception& error) {
        log.Error("FindPackages native call failed: " + Core::ErrorTypeName(error) + ": " + error.what());
        log.Close(1);
        std::throw_with_nested(InvalidOperationError(std::string(NativeLocalCatalogs::CompositeConnectFailure)));
    }
}

// A catalog whose information cannot be read is treated as not online-only, so a failing property
// read does not end the enumeration.
bool NativeWinGetHelper::IsOnlineOnlyCatalog(const D::IPackageCatalogReference& catalog) {
    try {
        return Text::EqualsIgnoreCase(catalog.Info().Type, "Microsoft.Rest");
    } catch (const std::exception&) {
        return false;
    }
}

// A CatalogError with an extended code of zero reads "CatalogError". With any other code the
// HRESULT in hexadecimal follows after a comma.
std::string NativeWinGetHelper::DescribeFailure(const D::FindPackagesResult& result) {
    const std::string status = StatusName(result.Status);
    return result.ExtendedErrorCode == 0 ? status : status + ", " + Platform::HResultHex(result.ExtendedErrorCode);
}

// Looks only at the outermost exception and does not unwrap nested causes. COM errors qualify by
// type, system errors only when their code belongs to the COM category, and InvalidOperationError
// only with the exact connection message. A null pointer or any other exception gives false, so
// unrelated errors are not hidden behind a second listing.
bool NativeWinGetHelper::ShouldFallbackToCli(const std::exception_ptr& failure) {
    if (!failure) {
        return false;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const Core::ComError&) {
        return true;
    } catch (const std::system_error& error) {
        return error.code().category() == Platform::ComResultCategory();
    } catch (const InvalidOperationError& error) {
        return std::string_view(error.what()) == NativeLocalCatalogs::CompositeConnectFailure;
    } catch (...) {
        return false;
    }
}

// The failure must not be null, because rethrowing a null exception pointer is undefined. It is
// rethrown only to read its type and message for the warning. An exception not derived from
// std::exception is logged as "unknown error" with an empty message.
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
    // The back end is obtained from the options at the time of need and used for this one listing.
    // An error from it goes straight to the caller, since there is no further fallback here.
    const auto cli = options_.CliFallback(manager_);
    return updates ? cli->GetAvailableUpdates_UnSafe() : cli->GetInstalledPackages_UnSafe();
}

} // namespace Lumapak::PackageEngine::WinGet
