// The manager set and its initialisation: the candidates of the constructor table, the filter, the
// engine's three loaders over the kept managers and the detection of each, one after another,
// while both gates are held.

#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Managers/ManagerStatus.h"
#include "Lumapak/PackageEngine/PackageLoader/DiscoverablePackagesLoader.h"
#include "Lumapak/PackageEngine/PackageLoader/InstalledPackagesLoader.h"
#include "Lumapak/PackageEngine/PackageLoader/UpgradablePackagesLoader.h"
#include "RedactedError.h"
#include "VKZ/UpdateManager/Core/ManagerConstructorTable.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

namespace VKZ::UpdateManager::Core {

namespace Runtime = Lumapak::Core::Runtime;
namespace Loaders = Lumapak::PackageEngine::PackageLoader;

namespace {

// "Erkannt: <version>" for a ready manager, else the text for one missing or unusable.
std::string DetectionStatus(const Lumapak::PackageEngine::Interfaces::IPackageManager& manager) {
    if (!manager.IsReady()) {
        return "Fehlt oder ist inkompatibel";
    }
    const auto status = manager.Status();
    return "Erkannt: " + (status ? status->Version : std::string());
}

} // namespace

VkzWorkspace::Task<void> VkzWorkspace::InitializeAsync(std::optional<std::string> managerFilter) {
    return RunTracked([this, filter = std::move(managerFilter)] {
        // Released scan gate first when this scope ends, also on an error.
        const auto gates = TakeBothGates();

        std::vector<EnvironmentSelection> environments;
        {
            const auto state = LockState();
            environments = state->Environments;
        }
        // Every candidate is built, also those the filter then leaves out.
        auto candidates = ManagerConstructorTable::Current().Construct(environments);

        isFiltered_.store(filter.has_value());
        std::vector<ManagerEntry> entries;
        Loaders::AbstractPackageLoader::ManagerList managers;
        for (auto& candidate : candidates) {
            if (filter && candidate.Manager->Id() != *filter) {
                continue;
            }
            managers.push_back(candidate.Manager);
            entries.push_back({std::move(candidate.Manager), std::move(candidate.Environment)});
        }

        Loaders::DiscoverablePackagesLoader::Create(managers);
        Loaders::UpgradablePackagesLoader::Create(managers);
        Loaders::InstalledPackagesLoader::SetInstance(std::make_shared<Loaders::InstalledPackagesLoader>(managers));

        {
            const auto lock = LockList();
            managers_.clear();
            managerStates_.clear();
        }

        for (const auto& entry : entries) {
            ManagerState state{entry.Manager, entry.Environment, {}, std::nullopt};
            try {
                Runtime::Run([manager = entry.Manager] { manager->Initialize(); }).Get();
                state.Status = DetectionStatus(*entry.Manager);
            } catch (...) {
                state.Status = "Erkennung fehlgeschlagen";
                state.Error = RedactedMessage(std::current_exception());
            }
            {
                const auto lock = LockList();
                managers_.push_back(entry);
                managerStates_.push_back(std::move(state));
            }
            RaiseChanged();
        }
    });
}

} // namespace VKZ::UpdateManager::Core
