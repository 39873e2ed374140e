#pragma once
// Builds a manager's command lines and reads the outcome of its operations.

#include "Lumapak/PackageEngine/Enums.h"
#include "Lumapak/PackageEngine/Interfaces/Forward.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Lumapak::PackageEngine::Interfaces {

class IPackageOperationHelper {
public:
    virtual ~IPackageOperationHelper() = default;

    // The final argument list of the operation. Callers pass each item to the tool as one argv item
    // of its own (after the manager's call arguments), never joined into one text.
    virtual std::vector<std::string> GetParameters(const PackagePtr& package, const Packages::InstallOptions& options,
                                                   Enums::OperationType operation) = 0;
    // Variables the operation's child gets in its environment, each replacing every spelling of its
    // name there. The values may be secrets (a proxy address with credentials, registered with the
    // log redaction): callers never log them and never put them on a command line.
    virtual std::map<std::string, std::string> GetEnvironment(const PackagePtr& package,
                                                              const Packages::InstallOptions& options,
                                                              Enums::OperationType operation) = 0;
    // The verdict of one attempt; an automatic retry changes the package's overrides and answers
    // AutoRetry. `ranThroughElevationTool` tells whether the attempt's process was the elevation
    // tool running the manager's tool: only then does its refused-consent code with no output mean
    // that the user refused the prompt.
    virtual Enums::OperationVeredict GetResult(const PackagePtr& package, Enums::OperationType operation,
                                               const std::vector<std::string>& outputLines, std::int32_t returnCode,
                                               const Packages::InstallOptions& options,
                                               bool ranThroughElevationTool) = 0;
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
