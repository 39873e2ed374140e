#pragma once
// The arguments of installing, updating and removing a global npm package, and the verdict on
// npm's exit code.

#include "Lumapak/PackageEngine/ManagerClasses/BasePkgOperationHelper.h"

#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Npm {

class NpmPkgOperationHelper final : public ManagerClasses::BasePkgOperationHelper {
public:
    // The manager owns its helpers and outlives them.
    explicit NpmPkgOperationHelper(Interfaces::IPackageManager& manager) : BasePkgOperationHelper(manager) {}

    // The install specifier: "<id>[@<version>]", for an alias "<installed>@npm:<package>[@<version>]".
    // Raises InvalidOperationError for a non-empty version that is not a valid package version.
    std::string ResolveInstallSpec(std::string_view id, std::string_view version) const;
    // The options' Version when it is not empty, else the package's version.
    static std::string ResolveRequestedVersion(const Interfaces::IPackage& package,
                                               const Packages::InstallOptions& options);

protected:
    using BasePkgOperationHelper::GetOperationParameters;
    using BasePkgOperationHelper::GetOperationResult;
    // Verb, specifier (or installed name for a removal), "--global", "--include dev" for
    // pre-releases, then the custom arguments. Raises InvalidOperationError for a user-scope request
    // (only global packages are managed) and InvalidDataError for an operation of no known kind.
    std::vector<std::string> GetOperationParameters(const Interfaces::PackagePtr& package,
                                                    const Packages::InstallOptions& options,
                                                    Enums::OperationType operation) override;
    // Success for exit code 0, else failure.
    Enums::OperationVeredict GetOperationResult(const Interfaces::PackagePtr& package, Enums::OperationType operation,
                                                const std::vector<std::string>& outputLines,
                                                std::int32_t returnCode) override;
};

} // namespace Lumapak::PackageEngine::Npm
