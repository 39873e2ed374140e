#pragma once
// dotnet's tool operations: the argument items of an install, update or uninstall (global, in a
// tool manifest or in a tool folder) and the verdict on a finished run, which is its exit code.

#include "Lumapak/PackageEngine/ManagerClasses/BasePkgOperationHelper.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Lumapak::PackageEngine::DotNet {

class DotNet;

class DotNetPkgOperationHelper final : public ManagerClasses::BasePkgOperationHelper {
public:
    explicit DotNetPkgOperationHelper(DotNet& manager);
    using BasePkgOperationHelper::GetOperationParameters;
    using BasePkgOperationHelper::GetOperationResult;

protected:
    // Raises InvalidDataError for another kind than install, update and uninstall, and
    // FileNotFoundError for a local-scope operation without an existing manifest.
    std::vector<std::string> GetOperationParameters(const Interfaces::PackagePtr& package,
                                                    const Packages::InstallOptions& options,
                                                    Enums::OperationType operation) override;
    Enums::OperationVeredict GetOperationResult(const Interfaces::PackagePtr& package, Enums::OperationType operation,
                                                const std::vector<std::string>& outputLines,
                                                std::int32_t returnCode) override;

private:
    DotNet& dotnet_;
};

} // namespace Lumapak::PackageEngine::DotNet
