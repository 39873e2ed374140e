// Search and version lists: both ask the managers while holding the scan gate, so they never
// overlap a scan, a package run or an initialisation.

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageDetailsHelper.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "RedactedError.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace VKZ::UpdateManager::Core {

namespace Runtime = Lumapak::Core::Runtime;
using Lumapak::PackageEngine::Listing::PackageListingScope;

namespace {

// Hits each manager contributes at most.
constexpr std::size_t MaxHitsPerManager = 100;

} // namespace

// Turns the per-manager outcome of SearchEachAsync into all or nothing: if one manager failed, the
// task fails with the first failure in manager order and the rows the others found are dropped. A
// caller that wants partial results uses SearchEachAsync itself.
VkzWorkspace::Task<std::vector<InventoryRow>> VkzWorkspace::SearchAsync(std::string query,
                                                                        std::optional<std::string> managerFilter,
                                                                        CancellationToken token) {
    return SearchEachAsync(std::move(query), std::move(managerFilter), std::move(token))
        .Then(
            [](const Task<SearchOutcome>& search) {
                auto outcome = search.Get();
                if (outcome.FirstFailure) {
                    std::rethrow_exception(outcome.FirstFailure);
                }
                return std::move(outcome.Rows);
            },
            Runtime::TaskContinuation::Synchronous);
}

// Asks the ready managers one after another. A manager that fails is recorded in Failed and the
// loop goes on, while a cancellation ends the whole search.
VkzWorkspace::Task<VkzWorkspace::SearchOutcome> VkzWorkspace::SearchEachAsync(std::string query,
                                                                              std::optional<std::string> managerFilter,
                                                                              CancellationToken token) {
    // A blank query gets an empty outcome at once, without waiting for the gate. Trimming serves
    // this test only; the managers receive the query with its outer spaces.
    if (Lumapak::Core::Text::Trim(query).empty()) {
        return Runtime::FromResult(SearchOutcome{});
    }
    return RunTracked([this, query = std::move(query), filter = std::move(managerFilter), token] {
        const auto gate = TakeScanGate(token);
        std::vector<ManagerEntry> entries;
        {
            // The list is copied so that its lock is not held during the slow manager calls below.
            const auto lock = LockList();
            entries = managers_;
        }
        SearchOutcome outcome;
        for (const auto& [manager, label] : entries) {
            // The filter must equal the id exactly; one that matches no manager gives an empty
            // outcome, not a failure.
            if (!manager->IsReady() || (filter && manager->Id() != *filter)) {
                continue;
            }
            std::exception_ptr failure;
            try {
                // The query can be captured by reference because Get blocks this lambda, which
                // owns it, until the pool work is over.
                const auto hits = Runtime::Run(
                                      [manager = manager, &query, token] {
                                          const auto cancellation = PackageListingScope::CancelWith(token);
                                          bool incomplete = false;
                                          auto found = manager->FindPackages(query, incomplete);
                                          // A partial answer counts as a failure, so its hits are
                                          // dropped and never pass for a full result.
                                          if (incomplete) {
                                              throw Lumapak::Core::IoError(
                                                  "Die Paketsuche konnte nicht vollständig ausgeführt werden.");
                                          }
                                          return found;
                                      },
                                      token)
                                      .Get();
                // Of 250 hits the first 100 stay, in the manager's order; of 40 all stay.
                const auto kept = std::min(hits.size(), MaxHitsPerManager);
                for (std::size_t i = 0; i < kept; ++i) {
                    outcome.Rows.emplace_back(hits[i], label, false);
                }
            } catch (const Lumapak::Core::OperationCanceledError&) {
                // Must come before the catch-all, which would book the cancellation as this
                // manager's failure and go on to the next one.
                throw;
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                // Failed carries the redacted text for each manager, FirstFailure the exception
                // itself for SearchAsync to rethrow.
                outcome.Failed.push_back({manager, label, "Suche fehlgeschlagen", RedactedMessage(failure)});
                if (!outcome.FirstFailure) {
                    outcome.FirstFailure = failure;
                }
            }
        }
        return outcome;
    });
}

VkzWorkspace::Task<std::vector<std::string>> VkzWorkspace::GetVersionsAsync(InventoryRow row, CancellationToken token) {
    return RunTracked([this, row = std::move(row), token] {
        const auto gate = TakeScanGate(token);
        const auto& package = row.Package();
        // The capture copies the package pointer, so the pool work holds its own. A failure of
        // GetVersions reaches the caller through Get.
        return Runtime::Run([package] { return package->Manager()->DetailsHelper()->GetVersions(package); }, token)
            .Get();
    });
}

} // namespace VKZ::UpdateManager::Core
