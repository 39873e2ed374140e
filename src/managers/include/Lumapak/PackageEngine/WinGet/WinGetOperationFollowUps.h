#pragma once
// What follows a finished WinGet operation: the second look for an upgrade winget called not
// applicable (through the built-in core), and the record of the installer hosts of what was
// installed.

#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/WinGet/WinGetOperationRecords.h"

#include "Vestrel/Tamsel/Core/CoreRecords.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Lumapak::PackageEngine::WinGet {

class WinGetOperationFollowUps {
public:
    // The re-check's answers.
    enum class RecheckAnswer : std::int32_t { TransientFailure = 0, SourcesIncomplete = 1, NoUpgrade = 2 };

    // Lists the package again through the built-in core's repository: an upgrade still offered is
    // a transient failure; none with source warnings, or a failed lookup, keeps the update listed
    // (SourcesIncomplete); none at all is NoUpgrade.
    static RecheckAnswer RecheckUpgrade(const Interfaces::PackagePtr& package);
    // The same over another data source (tests give a listing of their own).
    using ListFunction =
        std::function<::Vestrel::Tamsel::Core::ListResponse(const ::Vestrel::Tamsel::Core::ListQuery&)>;
    static RecheckAnswer RecheckUpgrade(const Interfaces::PackagePtr& package, const ListFunction& list);
    static ::Vestrel::Tamsel::Core::ListQuery CreateUpgradeRecheckQuery(const Interfaces::IPackage& package);
    // A core list match offers an upgrade: its AvailableVersion is set and not empty.
    static bool OffersUpgrade(const ::Vestrel::Tamsel::Core::ListMatch& match);
    // Starts RecordTrustedInstallerHosts on the thread pool when the package's manager is ready;
    // returns at once.
    static void QueueTrustedInstallerHostsRecordInBackground(const Interfaces::PackagePtr& package,
                                                             const PendingInstallerTrust& trust);
    // WinGetTrustedInstallerHosts[lower-case identifier] = the installer hosts of the version,
    // separated by single blanks; nothing for an unknown version or while
    // DisableInstallerHostChangeWarning is on. Failures are a warning.
    using HostLookup = std::function<std::optional<std::vector<std::string>>(
        const Interfaces::IPackage&, const std::string& version, const std::optional<std::string>& scope,
        const std::optional<std::string>& architecture)>;
    static void RecordTrustedInstallerHosts(const Interfaces::PackagePtr& package, const PendingInstallerTrust& trust,
                                            const HostLookup& hosts = {});
};

} // namespace Lumapak::PackageEngine::WinGet
