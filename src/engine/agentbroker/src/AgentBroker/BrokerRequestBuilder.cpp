/*
 * Translates the engine's terms for a package operation into those of the broker's API: operation,
 * manager, scope, architecture, custom parameters and the commands run before and after. Names are
 * matched without regard to case. An operation or manager that must be mapped but has no
 * counterpart throws an ArgumentError, whereas an unknown scope or architecture gives an empty
 * optional. The functions keep no state and can be called in any order.
 */
#include "Lumapak/PackageEngine/AgentBroker/BrokerRequestBuilder.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"

#include <array>
#include <string>
#include <utility>

namespace Lumapak::PackageEngine::AgentBroker {

namespace Api = Vestrel::Ilvane::Policy::Api;
using Enums::OperationType;

Api::Operation BrokerRequestBuilder::MapOperation(OperationType operation) {
    switch (operation) {
    case OperationType::Install: return Api::Operation::Install;
    case OperationType::Update: return Api::Operation::Update;
    case OperationType::Uninstall: return Api::Operation::Uninstall;
    // The broker handles three operations; any other is an error of the caller and not something
    // to leave out of the request.
    default: throw Core::ArgumentError("Unsupported operation type: " + Enums::ToString(operation));
    }
}

// For callers that cannot go on without a manager; TryMapManagerName gives the same answer but
// lets the caller test for support.
Api::ManagerName BrokerRequestBuilder::MapManagerName(std::string_view name) {
    if (const auto manager = TryMapManagerName(name)) {
        return *manager;
    }
    throw Core::ArgumentError("Unsupported manager for the broker: " + std::string(name));
}

std::optional<Api::ManagerName> BrokerRequestBuilder::TryMapManagerName(std::string_view name) {
    using M = Api::ManagerName;
    // Keys must be lower case, because they are compared with the lowered name. Several may lead
    // to one manager, as "pwsh" and "powershell7" do. The size has to match the entries: a larger
    // one would leave blank pairs at the end that an empty name would match.
    static constexpr std::array<std::pair<std::string_view, M>, 19> kNames{{
        {"winget", M::Winget},
        {"powershell", M::PowerShell},
        {"powershell7", M::PowerShell7},
        {"pwsh", M::PowerShell7},
        {"apt", M::Apt},
        {"bun", M::Bun},
        {"cargo", M::Cargo},
        {"chocolatey", M::Chocolatey},
        {"dnf", M::Dnf},
        {"dotnet", M::Dotnet},
        {".net tool", M::Dotnet},
        {"flatpak", M::Flatpak},
        {"homebrew", M::Homebrew},
        {"npm", M::Npm},
        {"pacman", M::Pacman},
        {"pip", M::Pip},
        {"scoop", M::Scoop},
        {"snap", M::Snap},
        {"vcpkg", M::Vcpkg},
    }};
    const std::string lower = Core::Text::ToLowerInvariant(name);
    for (const auto& [text, manager] : kNames) {
        if (lower == text) {
            return manager;
        }
    }
    return std::nullopt;
}

// Tells whether a request should state an architecture. Uninstall never does, nor does a package
// whose overrides drop it. Scoop does so only on install, so a Scoop update gives false where a
// Winget update gives true.
bool BrokerRequestBuilder::ArchitectureApplies(Api::ManagerName manager, const Interfaces::IPackage& package,
                                               OperationType operation) {
    if (package.Overrides().WG_DropArchAndScope || operation == OperationType::Uninstall) {
        return false;
    }
    return manager != Api::ManagerName::Scoop || operation == OperationType::Install;
}

// The first source that applies decides: the drop flag, then the package's own override, then the
// user's options. An override that maps to nothing still wins, so the options are not consulted as
// a fallback.
std::optional<Api::Scope> BrokerRequestBuilder::ResolveScope(Api::ManagerName manager,
                                                             const Interfaces::IPackage& package,
                                                             const Packages::InstallOptions& options) {
    const auto& overrides = package.Overrides();
    if (overrides.WG_DropArchAndScope) {
        return std::nullopt;
    }
    if (overrides.Scope) {
        return MapScope(manager, *overrides.Scope);
    }
    return MapScope(manager, options.Get(Packages::InstallOptions::Text::InstallationScope));
}

// Treats "global" as another word for machine. Empty or unknown text gives no scope instead of an
// error.
std::optional<Api::Scope> BrokerRequestBuilder::MapScope(Api::ManagerName manager, std::string_view scope) {
    const std::string lower = Core::Text::ToLowerInvariant(scope);
    // Tested before the special case for pip, so pip requests can still name the user scope.
    if (lower == "user") {
        return Api::Scope::User;
    }
    if (lower == "machine" || lower == "global") {
        // pip has no machine-wide form the broker could grant; the request then names no scope.
        if (manager == Api::ManagerName::Pip) {
            return std::nullopt;
        }
        return Api::Scope::Machine;
    }
    return std::nullopt;
}

// No value means the text is empty or unknown; no default architecture is chosen here.
std::optional<Api::Architecture> BrokerRequestBuilder::MapArchitecture(std::string_view architecture) {
    const std::string lower = Core::Text::ToLowerInvariant(architecture);
    if (lower == "x86") {
        return Api::Architecture::X86;
    }
    if (lower == "x64") {
        return Api::Architecture::X64;
    }
    if (lower == "arm64") {
        return Api::Architecture::Arm64;
    }
    if (lower == "neutral") {
        return Api::Architecture::Neutral;
    }
    return std::nullopt;
}

namespace {

bool IsPackageOperation(OperationType operation) {
    return operation == OperationType::Install || operation == OperationType::Update ||
           operation == OperationType::Uninstall;
}

// Shared by the pre and post getters, with pre selecting which command is read. Other operations
// return before the options are asked.
std::optional<std::string> CommandOf(const Packages::InstallOptions& options, OperationType operation, bool pre) {
    if (!IsPackageOperation(operation)) {
        return std::nullopt;
    }
    auto command = options.EffectiveCommand(operation, pre);
    // Trimming serves only the test for blank text: a command of spaces gives no value, while "
    // run " is returned with its spaces.
    if (Core::Text::Trim(command).empty()) {
        return std::nullopt;
    }
    return command;
}

} // namespace

// For an operation other than install, update or uninstall the list is empty, whereas MapOperation
// throws for the same input.
std::vector<std::string> BrokerRequestBuilder::GetCustomParameters(const Packages::InstallOptions& options,
                                                                   OperationType operation) {
    if (!IsPackageOperation(operation)) {
        return {};
    }
    // Only what the administrator granted, as every operation passes it.
    return options.EffectiveCustomArguments(operation);
}

std::optional<std::string> BrokerRequestBuilder::GetPreCommand(const Packages::InstallOptions& options,
                                                               OperationType operation) {
    return CommandOf(options, operation, true);
}

std::optional<std::string> BrokerRequestBuilder::GetPostCommand(const Packages::InstallOptions& options,
                                                                OperationType operation) {
    return CommandOf(options, operation, false);
}

} // namespace Lumapak::PackageEngine::AgentBroker
