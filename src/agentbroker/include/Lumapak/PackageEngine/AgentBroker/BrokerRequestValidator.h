#pragma once
// The checks a package operation must pass before it is sent to the package broker: the rules the
// broker enforces per manager for identifiers, versions, source names, install locations, custom
// arguments, elevation, scope and the options a manager cannot honour. Every problem is one
// translated sentence for the user; nothing stops at the first. The manager tables also decide
// what the request builder sends (source URL, version). Stateless; callable from any thread.

#include "Lumapak/Core/Errors.h"
#include "Lumapak/PackageEngine/Enums.h"
#include "Lumapak/PackageEngine/Interfaces/Forward.h"
#include "Vestrel/Ilvane/Policy/Api/BrokerEnums.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::AgentBroker {

// A request the broker would refuse; the message is the issues joined by CR LF, in order.
class BrokerRequestValidationException : public Core::InvalidOperationError {
public:
    explicit BrokerRequestValidationException(std::vector<std::string> issues);
    const char* TypeName() const noexcept override { return "BrokerRequestValidationException"; }
    const std::vector<std::string>& Issues() const noexcept { return issues_; }

private:
    std::vector<std::string> issues_;
};

class BrokerRequestValidator {
public:
    using ManagerName = Vestrel::Ilvane::Policy::Api::ManagerName;
    using OperationType = Enums::OperationType;

    // Every issue of the operation, each once (first occurrence kept), in the order found; empty
    // when the package's manager has no broker name. `customParameters` are the arguments that
    // will be sent; none means the operation's arguments from the options (the builder's rule).
    static std::vector<std::string> Validate(const Interfaces::IPackage& package,
                                             const Packages::InstallOptions& options, OperationType operation,
                                             const std::optional<std::string>& installLocation,
                                             const std::optional<std::vector<std::string>>& customParameters);

    // The translated labels of the options the request uses that the manager cannot honour, in a
    // fixed order.
    static std::vector<std::string> FindUnsupportedOptions(ManagerName manager, const Interfaces::IPackage& package,
                                                           const Packages::InstallOptions& options,
                                                           OperationType operation,
                                                           const std::optional<std::string>& installLocation);

    // One issue text each, or none.
    static std::optional<std::string> CheckPackageId(ManagerName manager, std::string_view displayName,
                                                     std::string_view id);
    static std::optional<std::string> CheckVersion(ManagerName manager, std::string_view displayName,
                                                   std::string_view version);
    // Only WinGet, both PowerShells and Chocolatey have a source-name rule.
    static std::optional<std::string> CheckSourceName(ManagerName manager, std::string_view displayName,
                                                      std::string_view sourceName);
    static std::optional<std::string> CheckInstallLocation(ManagerName manager, std::string_view location);
    static std::optional<std::string> CheckCustomParameter(ManagerName manager, std::string_view displayName,
                                                           std::string_view argument);

    // The operation's pre- or post-command as the builder would send it is not blank.
    static bool HasPrePostCommands(const Packages::InstallOptions& options, OperationType operation);

    // The manager tables.
    static bool ManagerRejectsElevation(ManagerName manager);
    static bool ManagerRejectsCustomParameters(ManagerName manager);
    static bool ManagerAcceptsSourceUrl(ManagerName manager) { return !ManagerRejectsCustomParameters(manager); }
    static bool ManagerAcceptsVersion(ManagerName manager);
    static bool ManagerHasKnownVersionRules(ManagerName manager);
    static bool ManagerCommandLineIsShellInterpreted(ManagerName manager);
    static bool RunsThroughBatchScript(ManagerName manager);

    // Character and name rules (letters and digits are ASCII ones).
    static bool IsPackageIdCharacter(char c);
    static bool IsNuGetStylePackageId(std::string_view id);
    static bool IsSinglePackageName(std::string_view id);
    static bool IsNpmPackageId(std::string_view id);
    static bool IsNpmRegistryName(std::string_view name);
    static bool IsNpmNamePart(std::string_view part);
    static bool IsCrateName(std::string_view name);
    static bool IsPythonDistributionName(std::string_view name);
    static bool IsAcceptedScoopParameter(std::string_view argument);
    static bool IsPlainLocalDrivePath(std::string_view path);
    // A complete SemVer 2.0 version whose three numbers each fit in 64 unsigned bits.
    static bool IsCanonicalSemanticVersion(std::string_view version);

    static std::string InvalidIdIssue(std::string_view displayName, std::string_view id);
    static std::string InvalidVersionIssue(std::string_view displayName, std::string_view version);
    static std::string RegistryNameIssue(std::string_view displayName, std::string_view id);
};

} // namespace Lumapak::PackageEngine::AgentBroker
