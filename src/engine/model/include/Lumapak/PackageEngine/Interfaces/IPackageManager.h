#pragma once
// A package manager as every other part of the engine sees it. Held by std::shared_ptr.

#include "Lumapak/PackageEngine/Interfaces/Forward.h"
#include "Lumapak/PackageEngine/Managers/ManagerCapabilities.h"
#include "Lumapak/PackageEngine/Managers/ManagerProperties.h"
#include "Lumapak/PackageEngine/Managers/ManagerStatus.h"
#include "Lumapak/PackageEngine/Packages/InstallationContext.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::Interfaces {

class IPackageManager {
public:
    virtual ~IPackageManager() = default;

    // Copies on every read.
    virtual Managers::ManagerProperties Properties() const = 0;
    virtual Managers::ManagerCapabilities Capabilities() const = 0;
    // The status of the last initialisation; replaced as a whole, never changed in place.
    virtual std::shared_ptr<const Managers::ManagerStatus> Status() const = 0;
    virtual std::string Id() const = 0;
    // The installation target the manager works in.
    virtual Packages::InstallationContext ExecutionContext() const { return Packages::InstallationContext::Default(); }
    virtual std::string Name() const = 0;
    virtual std::string DisplayName() const = 0;
    virtual std::shared_ptr<Logging::ManagerLogger> TaskLogger() const = 0;
    virtual std::shared_ptr<IMultiSourceHelper> SourcesHelper() const = 0;
    virtual std::shared_ptr<IPackageDetailsHelper> DetailsHelper() const = 0;
    virtual std::shared_ptr<IPackageOperationHelper> OperationHelper() const = 0;
    // The text encoding of the tool's output as the process layer takes it: an ICU converter name
    // such as "UTF-8" or "ibm-850".
    virtual std::string OutputEncoding() const = 0;
    virtual bool CommandLineIsShellInterpreted() const = 0;
    virtual bool IdentifiersAreQuotedOnCommandLine() const = 0;
    // Negative when a is older, 0 when equal, positive when a is newer; none when the two cannot
    // be compared.
    virtual std::optional<std::int32_t> CompareVersions(std::string_view a, std::string_view b) const = 0;
    virtual bool CanUpdateToExactVersion() const = 0;

    // Never raises.
    virtual void Initialize() = 0;
    virtual bool IsReady() const = 0;

    // The listings block until they end and never raise for a failing tool: an empty or partial
    // list, the incomplete flag and the failure flags report it.
    virtual PackageList FindPackages(std::string_view query) = 0;
    virtual PackageList FindPackages(std::string_view query, bool& incomplete) = 0;
    virtual PackageList GetAvailableUpdates() = 0;
    virtual PackageList GetAvailableUpdates(bool& incomplete) {
        PackageList rows = GetAvailableUpdates();
        incomplete = LastUpdatesListingFailed();
        return rows;
    }
    virtual bool LastUpdatesListingFailed() const = 0;
    virtual void SetLastUpdatesListingFailed(bool value) = 0;
    virtual bool LastInstalledListingFailed() const = 0;
    virtual void SetLastInstalledListingFailed(bool value) = 0;
    virtual PackageList GetInstalledPackages() = 0;
    virtual PackageList GetInstalledPackages(bool& incomplete) {
        PackageList rows = GetInstalledPackages();
        incomplete = LastInstalledListingFailed();
        return rows;
    }
    virtual void InvalidateInstalledPackages() = 0;
};

} // namespace Lumapak::PackageEngine::Interfaces
