#pragma once
// Builds a manager's command lines and reads the outcome of its operations.

#include "Lumapak/PackageEngine/Enums.h"
#include "Lumapak/PackageEngine/Interfaces/Forward.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Lumapak::PackageEngine::Interfaces {

class IPackageOperationHelper {
public:
    virtual ~IPackageOperationHelper() = default;

    // The final argument list of the operation.
    virtual std::vector<std::string> GetParameters(const PackagePtr& package, const Packages::InstallOptions& options,
                                                   Enums::OperationType operation) = 0;
    // The verdict of one attempt; an automatic retry changes the package's overrides and answers
    // AutoRetry.
    virtual Enums::OperationVeredict GetResult(const PackagePtr& package, Enums::OperationType operation,
                                               const std::vector<std::string>& outputLines, std::int32_t returnCode,
                                               const Packages::InstallOptions& options) = 0;
    virtual void ApplyElevationRequirements(const PackagePtr& package, Packages::InstallOptions& options,
                                            Enums::OperationType operation) = 0;
    // Adjusts the options in place.
    virtual void ApplyOperationOverrides(const PackagePtr& package, Packages::InstallOptions& options,
                                         Enums::OperationType operation) = 0;
    virtual std::optional<std::string> GetFailureExplanation(const PackagePtr& package, Enums::OperationType operation,
                                                             const std::vector<std::string>& outputLines,
                                                             std::int32_t returnCode,
                                                             const Packages::InstallOptions& options) = 0;
    virtual std::optional<std::string> GetReinstallRefusal(const PackagePtr& package,
                                                           const Packages::InstallOptions& options) = 0;
    virtual bool UpdateWasRefusedByPublisher(const std::vector<std::string>& outputLines, std::int32_t returnCode) = 0;
};

} // namespace Lumapak::PackageEngine::Interfaces
