#pragma once
// The PowerShell 7 resource manager's helpers: the resource commands' arguments with the scope
// rules, the verdict on a run (a removal that only left its own leftovers behind is done; one
// elevated retry after a failed run, where elevation is possible), and the repositories.

#include "Lumapak/PackageEngine/ManagerClasses/BasePkgOperationHelper.h"
#include "Lumapak/PackageEngine/Managers/BaseSourceHelper.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::PowerShell {

class PowerShell7;

class PowerShell7PkgOperationHelper final : public ManagerClasses::BasePkgOperationHelper {
public:
    explicit PowerShell7PkgOperationHelper(PowerShell7& manager);
    using BasePkgOperationHelper::GetOperationParameters;
    using BasePkgOperationHelper::GetOperationResult;

    // "-" and a prefix of "Scope" of at least two letters, ignoring case, up to an optional ":".
    static bool IsScopeParameter(std::string_view entry);
    // The option's scope for install and update when set; otherwise the row's scope.
    static std::optional<std::string> ResolveScope(const Interfaces::IPackage& package,
                                                   const Packages::InstallOptions& options,
                                                   Enums::OperationType operation);
    // The last scope parameter among the operation's custom arguments names "AllUsers"; without
    // one, the resolved scope is "machine".
    static bool TargetsAllUsers(const Interfaces::IPackage& package, const Packages::InstallOptions& options,
                                Enums::OperationType operation);
    // A removal message about the resource's own script metadata file or its own folder.
    static bool IsLeftoverOnly(std::string_view kind, std::string_view path, std::string_view packageId);
    // No elevated attempt is left: the row already ran elevated, the options ask for it, elevation
    // is prohibited, or the program runs as an administrator.
    static bool AttemptRanElevated(const Interfaces::IPackage& package, const Packages::InstallOptions* options);

protected:
    // Raises InvalidDataError for another operation than install, update and uninstall, and
    // InvalidOperationError for an uninstall whose installed version is not a valid version or a
    // repository name that would be read as an option.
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
    Enums::OperationVeredict Classify(const Interfaces::PackagePtr& package, Enums::OperationType operation,
                                      const std::vector<std::string>& outputLines, std::int32_t returnCode,
                                      const Packages::InstallOptions* options);

    PowerShell7& pwsh_;
};

class PowerShell7SourceHelper final : public Managers::BaseSourceHelper {
public:
    explicit PowerShell7SourceHelper(PowerShell7& manager);

protected:
    std::vector<std::shared_ptr<Interfaces::IManagerSource>> GetSources_UnSafe() override;

private:
    PowerShell7& pwsh_;
};

} // namespace Lumapak::PackageEngine::PowerShell
