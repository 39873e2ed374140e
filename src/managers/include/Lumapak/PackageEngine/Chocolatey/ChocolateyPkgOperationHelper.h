#pragma once
// choco.exe's operations: the argument items of an install, upgrade or uninstall, and the verdict
// on a finished run (restart codes, the no-op upgrade, the retry with elevation) with the
// explanation of an upgrade that changed nothing.

#include "Lumapak/PackageEngine/ManagerClasses/BasePkgOperationHelper.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Lumapak::PackageEngine::Chocolatey {

class Chocolatey;

enum class NoOpUpdate {
    // Not an update that upgraded nothing.
    No = 0,
    // Nothing upgraded: the package already has the newest version its sources offer.
    AlreadyNewest = 1,
    // Nothing upgraded although a newer version was wanted.
    Missed = 2,
};

class ChocolateyPkgOperationHelper final : public ManagerClasses::BasePkgOperationHelper {
public:
    explicit ChocolateyPkgOperationHelper(Chocolatey& manager);
    using BasePkgOperationHelper::GetOperationParameters;
    using BasePkgOperationHelper::GetOperationResult;

    // "Chocolatey did not update {0}: ..." for a missed upgrade; none otherwise.
    std::optional<std::string> GetFailureExplanation(const Interfaces::PackagePtr& package,
                                                     Enums::OperationType operation,
                                                     const std::vector<std::string>& outputLines,
                                                     std::int32_t returnCode,
                                                     const Packages::InstallOptions& options) override;

    NoOpUpdate ClassifyNoOpUpdate(const Interfaces::PackagePtr& package, Enums::OperationType operation,
                                  const std::vector<std::string>& outputLines, std::int32_t returnCode,
                                  const std::optional<Packages::InstallOptions>& options) const;
    // The last "upgraded N/M packages" line says N is 0.
    static bool UpgradedNothing(const std::vector<std::string>& outputLines);
    // The version of the last "<id> v<version> is the latest version available" line of the package.
    static std::optional<std::string> LatestAvailableVersion(const std::vector<std::string>& outputLines,
                                                             std::string_view id);

protected:
    std::vector<std::string> GetOperationParameters(const Interfaces::PackagePtr& package,
                                                    const Packages::InstallOptions& options,
                                                    Enums::OperationType operation) override;
    Enums::OperationVeredict GetOperationResult(const Interfaces::PackagePtr& package, Enums::OperationType operation,
                                                const std::vector<std::string>& outputLines,
                                                std::int32_t returnCode) override;
    Enums::OperationVeredict GetOperationResult(const Interfaces::PackagePtr& package, Enums::OperationType operation,
                                                const std::vector<std::string>& outputLines, std::int32_t returnCode,
                                                const Packages::InstallOptions& options) override;

private:
    Chocolatey& choco_;
};

} // namespace Lumapak::PackageEngine::Chocolatey
