#pragma once
// The Windows PowerShell module manager's helpers: the helper script's named arguments and the
// verdict on its run (one elevated retry, one without the scope parameter, one allowing command
// conflicts, each only after a failed run), and the repositories from PowerShell's table.

#include "Lumapak/PackageEngine/ManagerClasses/BasePkgOperationHelper.h"
#include "Lumapak/PackageEngine/Managers/BaseSourceHelper.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Lumapak::PackageEngine::PowerShell {

class PowerShell;

class PowerShellPkgOperationHelper final : public ManagerClasses::BasePkgOperationHelper {
public:
    explicit PowerShellPkgOperationHelper(PowerShell& manager);
    using BasePkgOperationHelper::GetOperationParameters;
    using BasePkgOperationHelper::GetOperationResult;

protected:
    // "-Name", "-Action", "-Scope", "-InstalledVersion", "-Version" and "-Repository", each with
    // its value, then "-NoScope" and "-AllowClobber" when a retry set them. Raises
    // InvalidOperationError when the scope is not exactly "user" or "machine" (an install without
    // one is "user") or the repository name would be read as an option, and InvalidDataError for
    // another operation than install, update and uninstall.
    std::vector<std::string> GetOperationParameters(const Interfaces::PackagePtr& package,
                                                    const Packages::InstallOptions& options,
                                                    Enums::OperationType operation) override;
    Enums::OperationVeredict GetOperationResult(const Interfaces::PackagePtr& package, Enums::OperationType operation,
                                                const std::vector<std::string>& outputLines,
                                                std::int32_t returnCode) override;

private:
    PowerShell& powershell_;
};

class PowerShellSourceHelper final : public Managers::BaseSourceHelper {
public:
    explicit PowerShellSourceHelper(PowerShell& manager);

protected:
    std::vector<std::shared_ptr<Interfaces::IManagerSource>> GetSources_UnSafe() override;

private:
    PowerShell& powershell_;
};

} // namespace Lumapak::PackageEngine::PowerShell
