/*
 * Answers questions about a package that need more than its own data: whether an installed row
 * already covers its new version, and whether its updates are ignored. The ignored-update calls
 * run through Runtime::Run and use StorageKey as their key. They log standard exceptions and give
 * a neutral result instead of a failed task, so callers cannot tell an error from a plain no.
 */
#include "Lumapak/PackageEngine/PackageLoader/PackageRowOperations.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/PackageEngine/IgnoredUpdates/IgnoredUpdatesDatabase.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/PackageLoader/InstalledPackagesLoader.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

#include <utility>

namespace Lumapak::PackageEngine::PackageLoader {

namespace Runtime = Core::Runtime;
using Core::Logging::Logger;
using Core::SettingsEngine::Settings;
using IgnoredUpdates::IgnoredUpdatesDatabase;

bool PackageRowOperations::NewerVersionIsInstalled(const Interfaces::IPackage& package) {
    const auto installed = InstalledPackagesLoader::Instance();
    if (!installed) {
        return false;
    }
    // Several installed rows can match, and one at or above the new version is enough: for an
    // offered 2.0, rows 1.9 and 2.0 give true. Versions that cannot be compared do not count as
    // newer.
    for (const auto& row : installed->GetEquivalentPackages(&package)) {
        const auto comparison = package.Manager()->CompareVersions(row->Version(), package.NewVersion());
        if (comparison && *comparison >= 0) {
            return true;
        }
    }
    return false;
}

Runtime::Task<void> PackageRowOperations::RemoveFromIgnoredUpdatesAsync(Interfaces::PackagePtr package) {
    // The task owns its pointer to the package, so the caller may drop its own before the work
    // runs.
    return Runtime::Run([package = std::move(package)] {
        try {
            // The database entry goes first. If removing it throws, the installed rows keep their
            // tags and still agree with what is stored.
            IgnoredUpdatesDatabase::Remove(package->StorageKey());
            if (const auto installed = InstalledPackagesLoader::Instance()) {
                for (const auto& row : installed->GetEquivalentPackages(package.get())) {
                    row->SetTag(Enums::RowTag::None);
                }
            }
        } catch (const std::exception& error) {
            Logger::Error("Could not remove package " + package->Id() + " from ignored updates",
                          "RemoveFromIgnoredUpdatesAsync");
            Logger::Error(error, "RemoveFromIgnoredUpdatesAsync");
        }
    });
}

Runtime::Task<bool> PackageRowOperations::HasUpdatesIgnoredAsync(Interfaces::PackagePtr package, std::string version) {
    return Runtime::Run([package = std::move(package), version = std::move(version)] {
        try {
            return IgnoredUpdatesDatabase::HasUpdatesIgnored(package->StorageKey(), version);
        } catch (const std::exception& error) {
            Logger::Error("Could not check whether package " + package->Id() + " has updates ignored",
                          "HasUpdatesIgnoredAsync");
            Logger::Error(error, "HasUpdatesIgnoredAsync");
            // A failed look-up counts as not ignored, so an error leaves an update visible instead
            // of hiding it.
            return false;
        }
    });
}

Runtime::Task<std::string> PackageRowOperations::GetIgnoredUpdatesVersionAsync(Interfaces::PackagePtr package) {
    return Runtime::Run([package = std::move(package)] {
        try {
            const auto ignored = Settings::getDictionary(Settings::K::IgnoredPackageUpdates);
            if (!ignored) {
                // Empty text stands for no dictionary, no entry or a failed read. Every return has
                // to be a std::string, because the lambda's return type is deduced and the paths
                // must agree.
                return std::string();
            }
            const auto found = ignored->find(package->StorageKey());
            return found == ignored->end() ? std::string() : found->second;
        } catch (const std::exception& error) {
            Logger::Error("Could not retrieve the ignored updates version for package " + package->Id(),
                          "GetIgnoredUpdatesVersionAsync");
            Logger::Error(error, "GetIgnoredUpdatesVersionAsync");
            return std::string();
        }
    });
}

} // namespace Lumapak::PackageEngine::PackageLoader
