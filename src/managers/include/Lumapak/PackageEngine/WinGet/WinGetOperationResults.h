#pragma once
// What winget's exit code (an HRESULT) and output of a finished operation say, and the package's
// upgrade bookkeeping the verdict reads. The verdict itself is WinGetPkgOperationHelper's.

#include "Lumapak/PackageEngine/Interfaces/IPackage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Lumapak::PackageEngine::WinGet {

class WinGetOperationResults {
public:
    // A line carries winget's "install technology is different" sentence, in English or one of the
    // ten languages winget speaks (ignoring case).
    static bool ReportedDifferentInstallTechnology(const std::vector<std::string>& outputLines);
    // 0x8A150101, 0x8A150103 and 0x8A150111.
    static bool ReportedApplicationCurrentlyRunning(std::int32_t exitCode);
    // 0x8A15002B; with the core executable also a line saying no applicable installer or upgrade
    // was found.
    static bool ReportedUpdateNotApplicable(const std::vector<std::string>& outputLines, std::int32_t exitCode,
                                            bool coreExecutable);
    // Not 0x8A15002B and a line saying no applicable upgrade was found.
    static bool ReportedNoUpgradeCandidate(const std::vector<std::string>& outputLines, std::int32_t exitCode);
    // The package's last not-applicable answer looked transient (the re-check kept the update).
    static bool HasTransientNotApplicableMark(const Interfaces::IPackage& package);
    static bool IsStuckUpgradeLoop(const Interfaces::IPackage& package);
};

} // namespace Lumapak::PackageEngine::WinGet
