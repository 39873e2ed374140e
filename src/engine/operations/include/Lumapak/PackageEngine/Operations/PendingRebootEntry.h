#pragma once
// One pending restart: a package whose operation asked for a restart, and when (in which boot)
// that was recorded.

#include <cstdint>
#include <string>

namespace Lumapak::PackageEngine::Operations {

struct PendingRebootEntry {
    std::string PackageId;
    std::string PackageName;
    // The Id of the package's manager.
    std::string ManagerName;
    std::string SourceName;
    // The offered version for an update, otherwise the installed one.
    std::string Version;
    // "install-package", "update-package", "uninstall-package" or empty.
    std::string Kind;
    // UTC, round-trip form with seven fraction digits and "Z".
    std::string RecordedAtUtc;
    // BootSession::GetId() when recorded.
    std::string BootId;
    // BootSession::GetUptimeTicks() when recorded.
    std::int64_t UptimeTicks = 0;

    bool operator==(const PendingRebootEntry&) const = default;
};

} // namespace Lumapak::PackageEngine::Operations
