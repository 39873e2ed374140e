#pragma once
// Scoop's install, update and uninstall arguments, and the verdict on a finished command: Scoop's
// own hints ("Try again with the --global (or -g) flag instead", "requires admin rights", "Can't
// shim") ask for one automatic retry in machine scope or with administrator rights, and never for
// elevation while the settings prohibit it.

#include "Lumapak/PackageEngine/ManagerClasses/BasePkgOperationHelper.h"

namespace Lumapak::PackageEngine::Scoop {

class Scoop;

class ScoopPkgOperationHelper final : public ManagerClasses::BasePkgOperationHelper {
public:
    explicit ScoopPkgOperationHelper(Scoop& manager);

    using BasePkgOperationHelper::GetOperationParameters;
    using BasePkgOperationHelper::GetOperationResult;

protected:
    // The verb, the specifier (with "@<version>" for an install at a chosen version), "--force"
    // for an update of a pinned install, "--global" for machine scope (which also asks for
    // administrator rights), the custom arguments, "--purge" or "--skip-hash-check", and for an
    // install the architecture.
    std::vector<std::string> GetOperationParameters(const Interfaces::PackagePtr& package,
                                                    const Packages::InstallOptions& options,
                                                    Enums::OperationType operation) override;
    Enums::OperationVeredict GetOperationResult(const Interfaces::PackagePtr& package, Enums::OperationType operation,
                                                const std::vector<std::string>& outputLines,
                                                std::int32_t returnCode) override;

private:
    Scoop& scoop_;
};

} // namespace Lumapak::PackageEngine::Scoop
