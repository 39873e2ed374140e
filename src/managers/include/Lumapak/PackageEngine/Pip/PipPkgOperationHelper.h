#pragma once
// The pip manager's operation helper: pip's arguments of an install, update and uninstall, the
// verdict of its exit code, and the explanation of an externally managed environment's refusal.

#include "Lumapak/PackageEngine/ManagerClasses/BasePkgOperationHelper.h"
#include "Lumapak/PackageEngine/Pip/PipToolAccess.h"

namespace Lumapak::PackageEngine::Pip {

class PipPkgOperationHelper final : public ManagerClasses::BasePkgOperationHelper {
public:
    PipPkgOperationHelper(Interfaces::IPackageManager& manager, PipToolAccess access);

    using BasePkgOperationHelper::GetFailureExplanation;
    // The translated explanation when an output line holds "externally-managed-environment".
    std::optional<std::string> GetFailureExplanation(const Interfaces::PackagePtr& package,
                                                     Enums::OperationType operation,
                                                     const std::vector<std::string>& outputLines,
                                                     std::int32_t returnCode,
                                                     const Packages::InstallOptions& options) override;

    // The proxy's variables (HTTP_PROXY and HTTPS_PROXY with the credentials, when there are any),
    // as the listings give them.
    std::map<std::string, std::string> GetEnvironment(const Interfaces::PackagePtr& package,
                                                      const Packages::InstallOptions& options,
                                                      Enums::OperationType operation) override;

protected:
    using BasePkgOperationHelper::GetOperationParameters;
    using BasePkgOperationHelper::GetOperationResult;
    // The manager's verb, the target ("<id>==<version>" as one item when a version is chosen),
    // "--no-input", "--no-color", "--no-cache", then "--yes" for an uninstall, or "--pre" and
    // "--user" as the options and the row's scope ask; "--break-system-packages" when the row's
    // overrides ask; the proxy's arguments (its credentials never: those reach pip only through the
    // child's environment) and the operation's custom arguments. Raises
    // InvalidDataError "Invalid package operation" for another type.
    std::vector<std::string> GetOperationParameters(const Interfaces::PackagePtr& package,
                                                    const Packages::InstallOptions& options,
                                                    Enums::OperationType operation) override;
    // Exit code 0 is success, any other failure.
    Enums::OperationVeredict GetOperationResult(const Interfaces::PackagePtr& package, Enums::OperationType operation,
                                                const std::vector<std::string>& outputLines,
                                                std::int32_t returnCode) override;

private:
    PipToolAccess access_;
};

} // namespace Lumapak::PackageEngine::Pip
