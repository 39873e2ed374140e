// Search and version lists: both ask the managers while holding the scan gate, so they never
// overlap a scan, a package run or an initialisation.

#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageDetailsHelper.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

#include <algorithm>

namespace VKZ::UpdateManager::Core {

namespace Runtime = Lumapak::Core::Runtime;

namespace {

// Hits each manager contributes at most.
constexpr std::size_t MaxHitsPerManager = 100;

} // namespace

VkzWorkspace::Task<std::vector<InventoryRow>> VkzWorkspace::SearchAsync(std::string query,
                                                                        std::optional<std::string> managerFilter,
                                                                        CancellationToken token) {
    if (Lumapak::Core::Text::Trim(query).empty()) {
        return Runtime::FromResult(std::vector<InventoryRow>{});
    }
    return Runtime::Run([this, query = std::move(query), filter = std::move(managerFilter), token] {
        const auto gate = TakeScanGate(token);
        std::vector<ManagerEntry> entries;
        {
            const auto lock = LockList();
            entries = managers_;
        }
        std::vector<InventoryRow> rows;
        for (const auto& [manager, label] : entries) {
            if (!manager->IsReady() || (filter && manager->Id() != *filter)) {
                continue;
            }
            const auto hits =
                Runtime::Run([manager = manager, &query] { return manager->FindPackages(query); }, token).Get();
            const auto kept = std::min(hits.size(), MaxHitsPerManager);
            for (std::size_t i = 0; i < kept; ++i) {
                rows.emplace_back(hits[i], label, false);
            }
        }
        return rows;
    });
}

VkzWorkspace::Task<std::vector<std::string>> VkzWorkspace::GetVersionsAsync(InventoryRow row, CancellationToken token) {
    return Runtime::Run([this, row = std::move(row), token] {
        const auto gate = TakeScanGate(token);
        const auto& package = row.Package();
        return Runtime::Run([package] { return package->Manager()->DetailsHelper()->GetVersions(package); }, token)
            .Get();
    });
}

} // namespace VKZ::UpdateManager::Core
