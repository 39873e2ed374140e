#pragma once
// The base of every manager's operation helper: it refuses command lines that a tool or a shell
// would misread, applies the update's version rules, logs the arguments, recognises a refused
// elevation prompt, and gives the defaults of the operation hooks. A manager supplies its
// arguments (GetOperationParameters) and its reading of a tool's result (GetOperationResult); a
// manager that overrides one overload of either names the other with a using-declaration
// (`using BasePkgOperationHelper::GetOperationParameters;`), so it stays visible.

#include "Lumapak/PackageEngine/Interfaces/IPackageOperationHelper.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Lumapak::PackageEngine::ManagerClasses {

class BasePkgOperationHelper : public Interfaces::IPackageOperationHelper {
public:
    // The manager owns its helpers and outlives them.
    explicit BasePkgOperationHelper(Interfaces::IPackageManager& manager) : manager_(manager) {}
    BasePkgOperationHelper(const BasePkgOperationHelper&) = delete;
    BasePkgOperationHelper& operator=(const BasePkgOperationHelper&) = delete;

    // The manager's arguments for the operation, without the empty ones, each meant as one argv
    // item of the tool (never joined into one text). For an update, a Version that came from a file
    // is dropped and a pinned row's offered version put in its place first. Raises
    // InvalidOperationError, before asking the manager, when an update or removal asks for another
    // scope than the installation's, when the row's override scope no longer matches it, when the
    // identifier or the Version would be read as an option, when a non-empty Version is not a valid
    // package version, and, where a shell reads the command line, when the identifier is not a
    // valid package identifier or a custom argument holds a character the shell would reinterpret
    // (also when the call arguments are passed as a vector: the shell still reads them).
    std::vector<std::string> GetParameters(const Interfaces::PackagePtr& package,
                                           const Packages::InstallOptions& options,
                                           Enums::OperationType operation) final;
    // Canceled when the elevation tool's refused-consent code came with its refusal as the last
    // output line, or with no output at all from a run through the elevation tool; otherwise the
    // manager's GetOperationResult.
    Enums::OperationVeredict GetResult(const Interfaces::PackagePtr& package, Enums::OperationType operation,
                                       const std::vector<std::string>& outputLines, std::int32_t returnCode,
                                       const Packages::InstallOptions& options, bool ranThroughElevationTool) final;

    // Defaults of the hooks: no variables, nothing to change, no explanation, no refusal, not
    // refused.
    std::map<std::string, std::string> GetEnvironment(const Interfaces::PackagePtr& package,
                                                      const Packages::InstallOptions& options,
                                                      Enums::OperationType operation) override;
    void ApplyElevationRequirements(const Interfaces::PackagePtr& package, Packages::InstallOptions& options,
                                    Enums::OperationType operation) override;
    void ApplyOperationOverrides(const Interfaces::PackagePtr& package, Packages::InstallOptions& options,
                                 Enums::OperationType operation) override;
    std::optional<std::string> GetFailureExplanation(const Interfaces::PackagePtr& package,
                                                     Enums::OperationType operation,
                                                     const std::vector<std::string>& outputLines,
                                                     std::int32_t returnCode,
                                                     const Packages::InstallOptions& options) override;
    std::optional<std::string> GetReinstallRefusal(const Interfaces::PackagePtr& package,
                                                   const Packages::InstallOptions& options) override;
    bool UpdateWasRefusedByPublisher(const std::vector<std::string>& outputLines, std::int32_t returnCode) override;

    // The raw custom arguments of the options for the operation: those of Update or Uninstall, and
    // those of Install for every other type.
    static const std::vector<std::string>& CustomArgumentsFor(const Packages::InstallOptions& options,
                                                              Enums::OperationType operation);

protected:
    Interfaces::IPackageManager& Manager() const noexcept { return manager_; }

    // The manager's command-line arguments for the operation, verb included. Called only with
    // options that passed GetParameters' checks; empty items are dropped afterwards.
    virtual std::vector<std::string> GetOperationParameters(const Interfaces::PackagePtr& package,
                                                            const Packages::InstallOptions& options,
                                                            Enums::OperationType operation) = 0;
    // The same with a manager-defined flag, which GetParameters passes as false; by default the
    // three-argument form.
    virtual std::vector<std::string> GetOperationParameters(const Interfaces::PackagePtr& package,
                                                            const Packages::InstallOptions& options,
                                                            Enums::OperationType operation, bool flag);
    // The manager's verdict on a finished attempt.
    virtual Enums::OperationVeredict GetOperationResult(const Interfaces::PackagePtr& package,
                                                        Enums::OperationType operation,
                                                        const std::vector<std::string>& outputLines,
                                                        std::int32_t returnCode) = 0;
    // The same with the operation's options; by default the four-argument form.
    virtual Enums::OperationVeredict GetOperationResult(const Interfaces::PackagePtr& package,
                                                        Enums::OperationType operation,
                                                        const std::vector<std::string>& outputLines,
                                                        std::int32_t returnCode,
                                                        const Packages::InstallOptions& options);

private:
    Interfaces::IPackageManager& manager_;
};

} // namespace Lumapak::PackageEngine::ManagerClasses
