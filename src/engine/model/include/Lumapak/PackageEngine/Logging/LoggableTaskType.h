#pragma once

#include <cstdint>

namespace Lumapak::PackageEngine::Logging {

// What a manager's task logger records.
enum class LoggableTaskType : std::int32_t {
    InstallManagerDependency = 0,
    FindPackages = 1,
    ListUpdates = 2,
    ListInstalledPackages = 3,
    RefreshIndexes = 4,
    ListSources = 5,
    LoadPackageDetails = 6,
    LoadPackageVersions = 7,
    OtherTask = 8,
};

} // namespace Lumapak::PackageEngine::Logging
