/*
 * Translates a package, its install options and an operation into the request sent to the broker.
 * Build maps the manager, collects the custom arguments and has the validator examine everything;
 * only if no issue is found does it draw a request id and fill in the fields. The small mapping
 * and resolving methods decide what is sent and what is left out. The validator calls several of
 * them too, so that it judges the values the request would really carry. A change to one of them
 * therefore changes both the check and the request.
 */
#include "Lumapak/PackageEngine/AgentBroker/BrokerRequestBuilder.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Processes/CommandLineSafety.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/AgentBroker/BrokerRequestValidator.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"

#include <array>
#include <chrono>
#include <string>
#include <utility>

namespace Lumapak::PackageEngine::AgentBroker {

namespace Api = Vestrel::Ilvane::Policy::Api;
using Enums::OperationType;

// Operation types other than these three have no counterpart in the broker's interface and end in
// an exception.
Api::Operation BrokerRequestBuilder::MapOperation(OperationType operation) {
    switch (operation) {
    case OperationType::Install: return Api::Operation::Install;
    case OperationType::Update: return Api::Operation::Update;
    case OperationType::Uninstall: return Api::Operation::Uninstall;
    default: throw Core::ArgumentError("Unsupported operation type: " + Enums::ToString(operation));
    }
}

// For callers that cannot go on without a manager. Where an unknown manager is an ordinary answer,
// TryMapManagerName is used instead.
Api::ManagerName BrokerRequestBuilder::MapManagerName(std::string_view name) {
    if (const auto manager = TryMapManagerName(name)) {
        return *manager;
    }
    throw Core::ArgumentError("Unsupported manager for the broker: " + std::string(name));
}

std::optional<Api::ManagerName> BrokerRequestBuilder::TryMapManagerName(std::string_view name) {
    using M = Api::ManagerName;
    // The names must be in lower case, because the lookup lowers only its input. PowerShell7 and
    // Dotnet each have two names. The array size has to match the number of rows: a larger one
    // would add empty names, and an empty input would then match.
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

// Tells whether the request names an architecture at all. It never does for an uninstall or when
// the package's override drops it, and for Scoop it does so only on install. The validator asks
// the same question, so an architecture that would not be sent raises no complaint.
bool BrokerRequestBuilder::ArchitectureApplies(Api::ManagerName manager, const Interfaces::IPackage& package,
                                               OperationType operation) {
    if (package.Overrides().WG_DropArchAndScope || operation == OperationType::Uninstall) {
        return false;
    }
    return manager != Api::ManagerName::Scoop || operation == OperationType::Install;
}

// The package's overrides go before the user's options: an override of "machine" wins over an
// option of "user". An override that maps to no scope does not fall back to the option; the
// request then names none.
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

// "machine" and "global" mean the same here, in any letter case. Empty or unknown text names no
// scope, which leaves the choice to the broker's side.
std::optional<Api::Scope> BrokerRequestBuilder::MapScope(Api::ManagerName manager, std::string_view scope) {
    const std::string lower = Core::Text::ToLowerInvariant(scope);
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

// Anything else, including an empty text, gives nullopt and is left out of the request. Because
// "arm32" would vanish this way without a word, the validator reports it separately.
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

// Blanks alone count as no command. Any other command is returned as it is, with its outer blanks
// kept.
std::optional<std::string> CommandOf(const Packages::InstallOptions& options, OperationType operation, bool pre) {
    if (!IsPackageOperation(operation)) {
        return std::nullopt;
    }
    auto command = options.EffectiveCommand(operation, pre);
    if (Core::Text::Trim(command).empty()) {
        return std::nullopt;
    }
    return command;
}

} // namespace

// Blank arguments may still be in the list; Build and the validator each filter them out.
// Operations other than install, update and uninstall have none.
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

// True only for Windows PowerShell: a manager mapped to PowerShell7 gives false. An unknown
// manager name gives false too, since an empty optional equals no manager.
bool BrokerRequestBuilder::IsUnsupportedAllowClobberRetry(const Interfaces::IPackage& package,
                                                          OperationType operation) {
    return operation == OperationType::Install && package.Overrides().PS_AllowClobber &&
           TryMapManagerName(package.Manager()->Name()) == Api::ManagerName::PowerShell;
}

// Chooses the version to name, or none. A version the user chose is sent as it is, while one taken
// from the package is only a suggestion: if it would not pass the checks it is dropped without an
// error. For example, a Bun update to "1.2" names no version, because Bun needs a complete one
// such as 1.2.3.
std::optional<std::string> BrokerRequestBuilder::ResolveVersion(Api::ManagerName manager,
                                                                const Interfaces::IPackage& package,
                                                                const Packages::InstallOptions& options,
                                                                OperationType operation) {
    using Validator = BrokerRequestValidator;
    if (operation == OperationType::Uninstall || !Validator::ManagerAcceptsVersion(manager)) {
        return std::nullopt;
    }
    if (operation == OperationType::Install) {
        // The user's own choice goes as it is; the validator has examined it.
        if (const auto& chosen = options.Version(); !chosen.empty()) {
            return chosen;
        }
        // With pre-releases wanted and no version chosen, none is named, so that the request is
        // not pinned to the version the package lists.
        if (options.Get(Packages::InstallOptions::Flag::PreRelease)) {
            return std::nullopt;
        }
    }
    // Stands after the user's choice on purpose: a chosen version is sent for Apt, but one taken
    // from the package is not, as no rules exist here to check it.
    if (!Validator::ManagerHasKnownVersionRules(manager)) {
        return std::nullopt;
    }
    std::optional<std::string> candidate;
    if (operation == OperationType::Install) {
        candidate = package.Version();
    } else if (operation == OperationType::Update && package.OffersUpdate()) {
        candidate = package.NewVersion();
    }
    if (!candidate || Core::Text::Trim(*candidate).empty() || Core::Text::EqualsIgnoreCase(*candidate, "Unknown") ||
        !Core::CoreTools::IsOptionSafeValue(*candidate)) {
        return std::nullopt;
    }
    // CheckVersion returns the issue it found, so a value here means that the version was refused.
    if (Validator::CheckVersion(manager, package.Manager()->DisplayName(), *candidate)) {
        return std::nullopt;
    }
    return candidate;
}

// Throws ArgumentError for an unknown manager and BrokerRequestValidationException with every
// issue found. The package must have a manager, which is dereferenced at once.
Api::PackageRequest BrokerRequestBuilder::Build(const Interfaces::IPackage& package,
                                                const Packages::InstallOptions& options, OperationType operation,
                                                const std::optional<std::string>& installLocation,
                                                const RequestIdSource& newRequestId) {
    using Packages::InstallOptions;
    const auto& packageManager = *package.Manager();
    const auto manager = MapManagerName(packageManager.Name());
    std::vector<std::string> parameters;
    // Blank arguments are dropped and the rest stay untrimmed. This same list goes to the
    // validator and into the request, so what is checked is what is sent.
    for (auto& parameter : GetCustomParameters(options, operation)) {
        if (!Core::Text::Trim(parameter).empty()) {
            parameters.push_back(std::move(parameter));
        }
    }
    // Validation comes before any field is filled, so a refused operation does not use up a
    // request id.
    if (auto issues = BrokerRequestValidator::Validate(package, options, operation, installLocation, parameters);
        !issues.empty()) {
        throw BrokerRequestValidationException(std::move(issues));
    }

    Api::PackageRequest request;
    request.RequestId = newRequestId();
    // The time is cut to the resolution of Ticks and given in UTC, hence the offset of zero
    // minutes.
    request.CreatedAt = Core::Text::DateTimeOffset(
        std::chrono::time_point_cast<Core::Text::Ticks>(Core::Runtime::Clock::Current().UtcNow()),
        std::chrono::minutes(0));
    request.Operation = MapOperation(operation);
    request.Manager = manager;

    const auto& source = package.Source();
    // The name is always set, and is empty for a package without a source. The URL is set only
    // when the manager accepts one and it is not empty.
    request.Source.Name = source ? source->Name() : std::string();
    if (source && BrokerRequestValidator::ManagerAcceptsSourceUrl(manager)) {
        if (auto url = source->Url(); !url.empty()) {
            request.Source.Url = std::move(url);
        }
    }

    const bool uninstall = operation == OperationType::Uninstall;
    request.Package.Id = package.Id();
    request.Package.Version = ResolveVersion(manager, package, options, operation);
    if (ArchitectureApplies(manager, package, operation)) {
        request.Package.Architecture = MapArchitecture(options.Get(InstallOptions::Text::Architecture));
    }

    auto& sent = request.Options;
    sent.Scope = ResolveScope(manager, package, options);
    sent.Interactive = options.Get(InstallOptions::Flag::InteractiveInstallation);
    // Skipping the hash check and pre-releases have no meaning for an uninstall, so both are sent
    // as false even if the stored options turn them on.
    sent.SkipHashCheck = !uninstall && options.Get(InstallOptions::Flag::SkipHashCheck);
    sent.PreRelease = !uninstall && options.Get(InstallOptions::Flag::PreRelease);
    if (installLocation && !Core::Text::Trim(*installLocation).empty()) {
        sent.CustomInstallLocation = *installLocation;
    }
    sent.CustomParameters.assign(parameters.begin(), parameters.end());
    sent.PreOperationCommand = GetPreCommand(options, operation);
    sent.PostOperationCommand = GetPostCommand(options, operation);
    const auto& kill = options.Get(InstallOptions::List::KillBeforeOperation);
    sent.KillBeforeOperation.assign(kill.begin(), kill.end());
    // Sent only for an update; on install or uninstall the stored option has no effect.
    sent.UninstallPrevious =
        operation == OperationType::Update && options.Get(InstallOptions::Flag::UninstallPreviousVersionsOnUpdate);
    sent.NoUpgrade = false;

    request.IncludeCommandPreview = false;
    request.CaptureOutput = true;
    return request;
}

} // namespace Lumapak::PackageEngine::AgentBroker
