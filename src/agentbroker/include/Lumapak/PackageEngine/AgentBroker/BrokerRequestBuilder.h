#pragma once
// One package operation of the engine as the broker's package request, built only after the
// request validator found nothing to refuse; and the engine's names for operations, managers,
// scopes and architectures as the broker's message enumerations, which the validator shares, so a
// request is checked under exactly the values it is sent with. Stateless; callable from any thread.

#include "Lumapak/PackageEngine/Enums.h"
#include "Lumapak/PackageEngine/Interfaces/Forward.h"
#include "Vestrel/Ilvane/Policy/Api/BrokerEnums.h"
#include "Vestrel/Ilvane/Policy/Api/PackageRequests.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerClient.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::AgentBroker {

class BrokerRequestBuilder {
public:
    using RequestIdSource = std::function<std::string()>;

    // The request for the operation on the package: the id from `newRequestId` (by default the
    // client's random GUID in its hyphenated lower-case form), the current UTC
    // time, the mapped operation, manager, source (its URL only for managers that take one),
    // package (version and architecture where they apply) and options. The client context is left
    // at its presets: the client fills it. Raises, in this order: ArgumentError "Unsupported
    // manager for the broker: <name>"; BrokerRequestValidationException with every issue of the
    // validator; ArgumentError "Unsupported operation type: <name>" for an operation other than
    // install, update and uninstall.
    static Vestrel::Ilvane::Policy::Api::PackageRequest Build(
        const Interfaces::IPackage& package, const Packages::InstallOptions& options, Enums::OperationType operation,
        const std::optional<std::string>& installLocation,
        const RequestIdSource& newRequestId = Vestrel::Ilvane::Policy::Client::BrokerClient::GenerateRequestId);
    // An install whose overrides ask for PowerShell's allow-clobber switch, of a manager that is
    // Windows PowerShell to the broker: the automatic retry the broker cannot run.
    static bool IsUnsupportedAllowClobberRetry(const Interfaces::IPackage& package, Enums::OperationType operation);
    // The version to request: none for an uninstall and for managers that take no version; an
    // install's Version option as it is; otherwise (not for a pre-release install) the package's
    // version, or an update row's offered version, when it is known, safe as an option value and
    // passes the manager's version rules.
    static std::optional<std::string> ResolveVersion(Vestrel::Ilvane::Policy::Api::ManagerName manager,
                                                     const Interfaces::IPackage& package,
                                                     const Packages::InstallOptions& options,
                                                     Enums::OperationType operation);

    // Install, update and uninstall; any other type raises ArgumentError
    // "Unsupported operation type: <name>".
    static Vestrel::Ilvane::Policy::Api::Operation MapOperation(Enums::OperationType operation);
    // TryMapManagerName, else ArgumentError "Unsupported manager for the broker: <name>".
    static Vestrel::Ilvane::Policy::Api::ManagerName MapManagerName(std::string_view name);
    // The broker's manager for an engine manager name, compared whole after invariant lower-casing
    // ("pwsh" and ".net tool" are aliases); none for any other name.
    static std::optional<Vestrel::Ilvane::Policy::Api::ManagerName> TryMapManagerName(std::string_view name);
    // Whether an architecture is requested at all: never when the package's overrides drop
    // architecture and scope, never for an uninstall, and for Scoop only for an install.
    static bool ArchitectureApplies(Vestrel::Ilvane::Policy::Api::ManagerName manager,
                                    const Interfaces::IPackage& package, Enums::OperationType operation);
    // The scope to request: none when the overrides drop architecture and scope; otherwise the
    // overrides' scope when set, else the InstallationScope option, through MapScope.
    static std::optional<Vestrel::Ilvane::Policy::Api::Scope> ResolveScope(
        Vestrel::Ilvane::Policy::Api::ManagerName manager, const Interfaces::IPackage& package,
        const Packages::InstallOptions& options);
    // "user" is User; "machine" and "global" are Machine, except for pip, which then requests no
    // scope; empty and any other text give none. Letter case does not count.
    static std::optional<Vestrel::Ilvane::Policy::Api::Scope> MapScope(
        Vestrel::Ilvane::Policy::Api::ManagerName manager, std::string_view scope);
    // x86, x64, arm64 and neutral in any letter case; empty and any other text give none.
    static std::optional<Vestrel::Ilvane::Policy::Api::Architecture> MapArchitecture(std::string_view architecture);

    // The operation's custom arguments as the options grant them (InstallOptions::EffectiveCustomArguments):
    // none for an operation other than install, update or uninstall.
    static std::vector<std::string> GetCustomParameters(const Packages::InstallOptions& options,
                                                        Enums::OperationType operation);
    // The operation's granted pre- or post-command (InstallOptions::EffectiveCommand); none when it
    // is blank and for an operation other than install, update or uninstall.
    static std::optional<std::string> GetPreCommand(const Packages::InstallOptions& options,
                                                    Enums::OperationType operation);
    static std::optional<std::string> GetPostCommand(const Packages::InstallOptions& options,
                                                     Enums::OperationType operation);
};

} // namespace Lumapak::PackageEngine::AgentBroker
