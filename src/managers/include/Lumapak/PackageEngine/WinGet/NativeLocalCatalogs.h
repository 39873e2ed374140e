#pragma once
// The records and rules of the COM back end's local package listing: which catalogs join the
// local composite catalog, how a failed local search is narrowed down, the snapshot several
// listings share, and the identifiers a package is tested against the pins with.

#include "Lumapak/Core/Errors.h"
#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"
#include "Lumapak/Platform/PackageDeploymentApi.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::WinGet {

// One program of the installed-software inventory as the update listing compares it; a text WinGet
// does not give is empty. Ordinal equality.
struct InstalledEntry {
    std::string DisplayName;
    std::string Publisher;
    std::string Version;
    bool operator==(const InstalledEntry&) const = default;
};

// One local enumeration: the packages in search-result order and the failures that made it
// incomplete (catalogs skipped, searches retried), which every listing sharing it reports again.
struct LocalPackageSnapshot {
    std::vector<std::shared_ptr<Platform::Deployment::ICatalogPackage>> Packages;
    std::vector<std::exception_ptr> Failures;
    bool operator==(const LocalPackageSnapshot&) const = default;
};

// An enumeration that failed after it had reported failures: both travel to every sharing listing.
class LocalPackageEnumerationException : public Core::Error {
public:
    static constexpr std::string_view Message = "WinGet local package enumeration failed after omitting catalogs.";
    LocalPackageEnumerationException(std::exception_ptr error, std::vector<std::exception_ptr> failures)
        : Core::Error(std::string(Message)), error_(std::move(error)), failures_(std::move(failures)) {}
    // The failure itself, raised again unchanged by the listings.
    const std::exception_ptr& Error() const noexcept { return error_; }
    const std::vector<std::exception_ptr>& Failures() const noexcept { return failures_; }
    const char* TypeName() const noexcept override { return "LocalPackageEnumerationException"; }

private:
    std::exception_ptr error_;
    std::vector<std::exception_ptr> failures_;
};

class NativeLocalCatalogs {
public:
    static constexpr std::string_view CompositeConnectFailure = "WinGet: Failed to connect to composite catalog.";
    static constexpr std::string_view OmittedOnlineOnly =
        "WinGet local package enumeration omitted online-only catalogs after a failed search.";
    static constexpr std::string_view OmittedSources =
        "WinGet local package enumeration omitted its source catalogs after a failed search.";
    static constexpr std::string_view WithoutOnlineOnlyPhase = "without its online-only catalogs";
    static constexpr std::string_view InstalledAlonePhase = "from the installed-packages catalog alone";

    static std::string UnreachableMessage(std::string_view name) {
        return "Skipping unavailable WinGet catalog " + std::string(name) + " while loading local packages";
    }

    // The catalogs the test reaches, in order. Each unreachable one goes to `onUnreachable` and is
    // reported incomplete; none reachable raises InvalidOperationError CompositeConnectFailure.
    template <class C>
    static std::vector<C> SelectReachableCatalogs(const std::vector<C>& catalogs,
                                                  const std::function<std::string(const C&)>& nameOf,
                                                  const std::function<bool(const C&)>& isReachable,
                                                  const std::function<void(const std::string&)>& onReachable = {},
                                                  const std::function<void(const std::string&)>& onUnreachable = {}) {
        std::vector<C> reachable;
        for (const auto& catalog : catalogs) {
            const std::string name = nameOf(catalog);
            if (isReachable(catalog)) {
                if (onReachable) {
                    onReachable(name);
                }
                reachable.push_back(catalog);
                continue;
            }
            if (onUnreachable) {
                onUnreachable(name);
            }
            Listing::PackageListingScope::ReportIncomplete(
                std::make_exception_ptr(Core::InvalidOperationError(UnreachableMessage(name))));
        }
        if (reachable.empty()) {
            throw Core::InvalidOperationError(std::string(CompositeConnectFailure));
        }
        return reachable;
    }

    // Searches all catalogs; after a failure, again without the online-only ones (when that drops
    // any), then with none (the installed-packages catalog alone), each retry announced to
    // `onRetry` and reported incomplete. Never raises for a failed search: the last result is
    // returned and the caller judges it.
    template <class C, class R>
    static R FindWithFallbacks(const std::vector<C>& catalogs, const std::function<bool(const C&)>& isOnlineOnly,
                               const std::function<R(const std::vector<C>&)>& search,
                               const std::function<bool(const R&)>& succeeded,
                               const std::function<void(const R&, std::string_view)>& onRetry = {}) {
        R result = search(catalogs);
        if (succeeded(result)) {
            return result;
        }
        std::vector<C> offline;
        for (const auto& catalog : catalogs) {
            if (!isOnlineOnly(catalog)) {
                offline.push_back(catalog);
            }
        }
        if (offline.size() < catalogs.size()) {
            if (onRetry) {
                onRetry(result, offline.empty() ? InstalledAlonePhase : WithoutOnlineOnlyPhase);
            }
            Listing::PackageListingScope::ReportIncomplete(
                std::make_exception_ptr(Core::InvalidOperationError(std::string(OmittedOnlineOnly))));
            result = search(offline);
            if (succeeded(result)) {
                return result;
            }
        }
        if (offline.empty()) {
            return result;
        }
        if (onRetry) {
            onRetry(result, InstalledAlonePhase);
        }
        Listing::PackageListingScope::ReportIncomplete(
            std::make_exception_ptr(Core::InvalidOperationError(std::string(OmittedSources))));
        return search({});
    }

    // The package's identifier; with an installed version also that version's identifier, its
    // product codes and its family names, in this order.
    static std::vector<std::string> GetPinIdentifiers(const Platform::Deployment::ICatalogPackage& package);
};

} // namespace Lumapak::PackageEngine::WinGet
