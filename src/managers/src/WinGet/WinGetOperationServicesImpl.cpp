// The WinGet manager's answers to the package operations' questions, taken from its operation
// helper.

#include "Lumapak/PackageEngine/Operations/WinGetOperationServices.h"
#include "Lumapak/PackageEngine/WinGet/WinGet.h"
#include "Lumapak/PackageEngine/WinGet/WinGetOperationResults.h"
#include "Lumapak/PackageEngine/WinGet/WinGetPkgOperationHelper.h"
#include "WinGetOperationState.h"

#include <mutex>

namespace Lumapak::PackageEngine::WinGet {

namespace {

using Helper = WinGetPkgOperationHelper;

// Holds no state, so one constant instance can serve every caller. Most answers are passed on to
// the static rules in WinGetOperationResults and the helper.
class WinGetAnswers final : public Operations::IWinGetOperationServices {
public:
    bool IsWinGetManager(const Interfaces::IPackageManager& manager) const override {
        // Casting the address gives null for another kind of manager, where casting the reference
        // would throw.
        return dynamic_cast<const WinGet*>(&manager) != nullptr;
    }
    bool ReportedDifferentInstallTechnology(const std::vector<std::string>& outputLines) const override {
        return WinGetOperationResults::ReportedDifferentInstallTechnology(outputLines);
    }
    bool ReportedApplicationCurrentlyRunning(std::int32_t exitCode) const override {
        return WinGetOperationResults::ReportedApplicationCurrentlyRunning(exitCode);
    }
    std::optional<std::string> GetEffectiveUpdateLocation(const Interfaces::IPackage& package,
                                                          const Packages::InstallOptions& options) const override {
        // This overload looks up the portable entry itself on each call, whereas building the
        // parameters reuses an entry already found.
        return Helper::GetEffectiveUpdateLocation(package, options);
    }
    bool ReportedUpdateNotApplicable(const Interfaces::IPackageManager& manager,
                                     const std::vector<std::string>& outputLines,
                                     std::int32_t exitCode) const override {
        // For a manager other than WinGet the last argument is false, so its output is ignored and
        // only the exit code counts.
        return WinGetOperationResults::ReportedUpdateNotApplicable(outputLines, exitCode,
                                                                   UsesBuiltInCoreExecutable(manager));
    }
    bool IsUncheckedNotApplicableUpdate(const Interfaces::IPackage& package) const override {
        return WinGetOperationResults::HasTransientNotApplicableMark(package);
    }
    bool UsesBuiltInCoreExecutable(const Interfaces::IPackageManager& manager) const override {
        const auto* winget = dynamic_cast<const WinGet*>(&manager);
        return winget != nullptr && winget->UsesTamselExecutable();
    }
};

} // namespace

// Callers arriving at the same time wait until the first one has finished, so none goes on before
// the answers are in place. If that first call throws, the flag stays unset and the next call
// tries again.
void InstallWinGetOperationServices() {
    static std::once_flag once;
    std::call_once(once, [] { Operations::WinGetOperationServices::Install(std::make_shared<const WinGetAnswers>()); });
}

} // namespace Lumapak::PackageEngine::WinGet
