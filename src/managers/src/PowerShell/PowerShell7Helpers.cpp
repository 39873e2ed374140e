/*
 * Builds the words of a PowerShell 7 install, update or uninstall command, judges how the run
 * ended, and reads the configured repositories. GetOperationParameters and Classify share the same
 * scope rules, so the judgement matches the scope the command was built for. After a failure that
 * administrator rights could cure, Classify marks the package to run as administrator and asks for
 * a retry. AttemptRanElevated then recognises that mark, which limits this to one retry. The
 * quoting of values depends on whether the manager uses its operation launcher.
 */
#include "Lumapak/PackageEngine/PowerShell/PowerShell7Helpers.h"
#include "Lumapak/PackageEngine/PowerShell/PowerShellRunner.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Processes/CommandLineSafety.h"
#include "Lumapak/Core/Security/Elevation.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Regex.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/PowerShell/PowerShell7.h"
#include "Lumapak/PackageEngine/PowerShell/PowerShellRepositoryTable.h"

namespace Lumapak::PackageEngine::PowerShell {

namespace {

namespace Text = Core::Text;
using Core::SettingsEngine::Settings;
using Enums::OperationType;
using Enums::OperationVeredict;
using Packages::InstallOptions;

// Classify searches the output for this exact text, so it has to stay identical to the line that
// gets printed.
constexpr std::string_view AccessDeniedLine = "Lumapak: the operation was denied access to a path.";

// The pattern is built once, on first use. In "Parent directory 'C:\Modules\Pester' could not be
// deleted" the kind is "Parent directory" and the path is C:\Modules\Pester. Classify looks the
// groups up by these names, so they must be kept.
const Text::Regex& NotDeletedRegex() {
    static const Text::Regex pattern(
        R"((?<kind>Parent directory|Script metadata file|Script) '(?<path>[^']+)' could not be deleted)");
    return pattern;
}

bool Contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The value a custom argument list gives the scope: after the last scope parameter's ":", else the
// entry after it; none without a scope parameter.
std::optional<std::string> CustomScopeValue(const std::vector<std::string>& arguments) {
    // The walk runs backwards so that the last scope parameter wins. Testing i before decrementing
    // it ends the loop at zero without the unsigned index wrapping around, and handles an empty
    // list.
    for (std::size_t i = arguments.size(); i-- > 0;) {
        if (!PowerShell7PkgOperationHelper::IsScopeParameter(arguments[i])) {
            continue;
        }
        if (const auto colon = arguments[i].find(':'); colon != std::string::npos) {
            return arguments[i].substr(colon + 1);
        }
        // A scope parameter at the very end has no value and gives an empty string, not nullopt.
        // TargetsAllUsers then answers false instead of falling back to the scope in the options.
        return i + 1 < arguments.size() ? arguments[i + 1] : std::string();
    }
    return std::nullopt;
}

} // namespace

// --- Operations -------------------------------------------------------------------------------------

PowerShell7PkgOperationHelper::PowerShell7PkgOperationHelper(PowerShell7& manager)
    : BasePkgOperationHelper(manager), pwsh_(manager) {}

// PowerShell accepts shortened parameter names, so prefixes of "Scope" with at least two letters
// count, in any letter case. "-sc:AllUsers" is cut to "sc" and matches, while "-S" is too short
// and "-Scoped" too long. An entry without a leading dash is a value and never matches.
bool PowerShell7PkgOperationHelper::IsScopeParameter(std::string_view entry) {
    if (!entry.starts_with('-')) {
        return false;
    }
    auto name = entry.substr(1);
    if (const auto colon = name.find(':'); colon != std::string_view::npos) {
        name = name.substr(0, colon);
    }
    // The argument order is deliberate: the entry has to be a prefix of "Scope", not the other way
    // round.
    return name.size() >= 2 && name.size() <= 5 && Text::StartsWithIgnoreCase("Scope", name);
}

// An uninstall ignores the scope in the options and uses the one recorded on the package, because
// it has to act where the package is installed. For other operations the option wins unless it is
// empty. The result can be nullopt, which callers treat as the current user.
std::optional<std::string> PowerShell7PkgOperationHelper::ResolveScope(const Interfaces::IPackage& package,
                                                                       const InstallOptions& options,
                                                                       OperationType operation) {
    if (operation != OperationType::Uninstall && !options.Get(InstallOptions::Text::InstallationScope).empty()) {
        return options.Get(InstallOptions::Text::InstallationScope);
    }
    return package.Overrides().Scope;
}

// A custom scope argument is looked at first because GetOperationParameters adds no scope of its
// own when one is present. The two sources use different words: custom arguments say "AllUsers",
// while options and packages say "machine".
bool PowerShell7PkgOperationHelper::TargetsAllUsers(const Interfaces::IPackage& package, const InstallOptions& options,
                                                    OperationType operation) {
    if (const auto value = CustomScopeValue(options.EffectiveCustomArguments(operation))) {
        return Text::EqualsIgnoreCase(*value, "AllUsers");
    }
    return ResolveScope(package, options, operation) == std::optional<std::string>("machine");
}

bool PowerShell7PkgOperationHelper::IsLeftoverOnly(std::string_view kind, std::string_view path,
                                                   std::string_view packageId) {
    if (kind == "Script metadata file") {
        return true;
    }
    if (kind != "Parent directory") {
        return false;
    }
    // With a trailing separator left on, the last path component would be empty and could not
    // equal the package id.
    while (!path.empty() && (path.back() == '\\' || path.back() == '/')) {
        path.remove_suffix(1);
    }
    const auto separator = path.find_last_of("\\/");
    const auto last = separator == std::string_view::npos ? path : path.substr(separator + 1);
    return Text::EqualsIgnoreCase(last, packageId);
}

// True means that a retry as administrator has nothing to add: the run already had those rights,
// or the settings forbid elevation. An unset override does not equal true, and null options are
// simply skipped.
bool PowerShell7PkgOperationHelper::AttemptRanElevated(const Interfaces::IPackage& package,
                                                       const InstallOptions* options) {
    return package.Overrides().RunAsAdministrator == true ||
           (options != nullptr && options->Get(InstallOptions::Flag::RunAsAdministrator)) ||
           Settings::Get(Settings::K::ProhibitElevation) || Core::Security::IsAdministrator();
}

// Returns the cmdlet followed by its parameters, one word per entry. Through the launcher,
// installing Pester without a version for the current user gives Install-PSResource -Name Pester
// -Confirm:$false -Repository PSGallery -TrustRepository -AcceptLicense -Scope CurrentUser. Throws
// instead of building a command when the operation, the installed version or the repository name
// is unacceptable.
std::vector<std::string> PowerShell7PkgOperationHelper::GetOperationParameters(const Interfaces::PackagePtr& package,
                                                                               const InstallOptions& options,
                                                                               OperationType operation) {
    const auto properties = pwsh_.Properties();
    std::vector<std::string> parameters;
    switch (operation) {
    case OperationType::Install: parameters.push_back(properties.InstallVerb); break;
    case OperationType::Update: parameters.push_back(properties.UpdateVerb); break;
    case OperationType::Uninstall: parameters.push_back(properties.UninstallVerb); break;
    default: throw Core::InvalidDataError("Invalid package operation");
    }
    // Without the launcher PowerShell reads the words as one command text: every value that comes
    // from outside is a single-quoted literal there, so no character of it can end the value or
    // start another command. Through the launcher each word is bound as it is.
    const bool literal = !pwsh_.UsesOperationLauncher();
    const auto value = [literal](const std::string& text) {
        return literal ? Core::CoreTools::EscapePowerShellSingleQuoted(text) : text;
    };
    parameters.insert(parameters.end(), {"-Name", value(package->Id()), "-Confirm:$false"});
    // The first switch has already thrown for unknown operations, so the default branch here can
    // only be an uninstall.
    switch (operation) {
    case OperationType::Install:
        // With no version requested the parameter is left out and the cmdlet chooses. An update
        // never passes one, in line with the UpdateHonorsVersion capability being false.
        if (!options.Version().empty()) {
            parameters.insert(parameters.end(), {"-Version", value(options.Version())});
        }
        break;
    case OperationType::Update: parameters.emplace_back("-Force"); break;
    default:
        // The version comes from the installed package, not from the options. An invalid one stops
        // the operation, because leaving -Version out would no longer name the copy that was
        // selected.
        if (!Core::CoreTools::IsValidPackageVersion(package->Version())) {
            throw Core::InvalidOperationError("Refusing to build a " + pwsh_.Name() + " command line for package " +
                                              package->Id() + ": the installed version \"" + package->Version() +
                                              "\" is not a valid package version.");
        }
        parameters.insert(parameters.end(), {"-Version", value(package->Version())});
        break;
    }
    if (operation != OperationType::Uninstall) {
        // The repository name comes from the tool's own listing. A name the literal could not carry
        // unchanged (a double quote, a control character) or that reads as a parameter is refused
        // rather than altered into another repository's name.
        const std::string repository = package->Source() ? package->Source()->Name() : std::string();
        if (!Core::CoreTools::IsOptionSafeIdentifier(repository, true) || repository.find('"') != std::string::npos) {
            throw Core::InvalidOperationError("Refusing to build a " + pwsh_.Name() + " command line for package " +
                                              package->Id() + ": the repository name \"" + repository +
                                              "\" cannot be passed as one value.");
        }
        parameters.insert(parameters.end(), {"-Repository", value(repository), "-TrustRepository", "-AcceptLicense"});
        if (options.Get(InstallOptions::Flag::PreRelease)) {
            parameters.emplace_back("-Prerelease");
        }
    }
    auto custom = options.EffectiveCustomArguments(operation);
    // PowerShell rejects a parameter that is given twice, so the computed scope is added only if
    // the custom arguments contain none, not even in shortened form.
    if (std::none_of(custom.begin(), custom.end(), IsScopeParameter)) {
        const bool allUsers = ResolveScope(*package, options, operation) == std::optional<std::string>("machine");
        parameters.insert(parameters.end(), {"-Scope", allUsers ? "AllUsers" : "CurrentUser"});
    }
    for (auto& argument : custom) {
        parameters.push_back(std::move(argument));
    }
    return parameters;
}

// Without options Classify cannot see an administrator flag set there, and judges the scope by the
// package alone.
OperationVeredict PowerShell7PkgOperationHelper::GetOperationResult(const Interfaces::PackagePtr& package,
                                                                    OperationType operation,
                                                                    const std::vector<std::string>& outputLines,
                                                                    std::int32_t returnCode) {
    return Classify(package, operation, outputLines, returnCode, nullptr);
}

OperationVeredict PowerShell7PkgOperationHelper::GetOperationResult(const Interfaces::PackagePtr& package,
                                                                    OperationType operation,
                                                                    const std::vector<std::string>& outputLines,
                                                                    std::int32_t returnCode,
                                                                    const InstallOptions& options) {
    return Classify(package, operation, outputLines, returnCode, &options);
}

// Exit code 0 is final. For other codes the output decides between a harmless uninstall, a retry
// as administrator and a failure. A retry also changes the package that the caller passed in.
OperationVeredict PowerShell7PkgOperationHelper::Classify(const Interfaces::PackagePtr& package,
                                                          OperationType operation,
                                                          const std::vector<std::string>& outputLines,
                                                          std::int32_t returnCode, const InstallOptions* options) {
    if (returnCode == 0) {
        // A run that succeeded is done, whatever it mentions on the way.
        return OperationVeredict::Success;
    }
    const std::string text = Text::Join(outputLines, "\n");
    bool needsElevation = PowerShellRunner::AsksForAdministrator(text);
    if (operation == OperationType::Uninstall) {
        // Group numbers belong to the fixed pattern, so they are looked up once and kept.
        static const int kindGroup = NotDeletedRegex().GroupNumber("kind");
        static const int pathGroup = NotDeletedRegex().GroupNumber("path");
        int matches = 0;
        bool allLeftovers = true;
        // Each round searches the text after the previous match. A match 10 characters into the
        // rest and 60 long moves the position on by 70. The minimum step of 1 guarantees progress,
        // so the loop must end.
        for (std::size_t at = 0; at < text.size();) {
            const std::string_view rest = std::string_view(text).substr(at);
            const auto match = NotDeletedRegex().Match(rest);
            if (!match) {
                break;
            }
            ++matches;
            allLeftovers = allLeftovers && IsLeftoverOnly(match.Group(kindGroup).value_or(""),
                                                          match.Group(pathGroup).value_or(""), package->Id());
            const auto whole = *match.Group(0);
            at += static_cast<std::size_t>(whole.data() - rest.data()) + std::max<std::size_t>(whole.size(), 1);
        }
        // allLeftovers starts out true, so the count is needed as well; without it a failed
        // uninstall that printed no such message would pass as a success.
        if (matches > 0 && allLeftovers) {
            return OperationVeredict::Success;
        }
        // Something real was left behind in a machine-wide location, where administrator rights
        // can make the difference. In the user's scope the same output stays a failure.
        if (matches > 0 && package->Overrides().Scope == std::optional<std::string>("machine")) {
            needsElevation = true;
        }
    } else if (Contains(text, AccessDeniedLine)) {
        // A denied path leads to elevation only if the operation was aimed at all users. Missing
        // options are replaced by default ones, which leaves the package's own scope to decide.
        needsElevation =
            needsElevation || TargetsAllUsers(*package, options != nullptr ? *options : InstallOptions(), operation);
    }
    // Setting the override before returning is what makes the next attempt run elevated. If that
    // attempt fails too, AttemptRanElevated is true and the result is Failure, so the retries
    // cannot go on forever.
    if (needsElevation && !AttemptRanElevated(*package, options)) {
        package->Overrides().RunAsAdministrator = true;
        return OperationVeredict::AutoRetry;
    }
    return OperationVeredict::Failure;
}

// --- Repositories -----------------------------------------------------------------------------------

PowerShell7SourceHelper::PowerShell7SourceHelper(PowerShell7& manager) : BaseSourceHelper(manager), pwsh_(manager) {}

// Only standard output is handed to the table reader, which receives the manager along with the
// lines.
std::vector<std::shared_ptr<Interfaces::IManagerSource>> PowerShell7SourceHelper::GetSources_UnSafe() {
    const auto result = pwsh_.RunTool({"-NoProfile", "-Command", std::string(PowerShell7::RepositoryCommand)},
                                      Logging::LoggableTaskType::ListSources);
    return PowerShellRepositoryTable::Read(Text::SplitOutputLines(result.StandardOutput), pwsh_);
}

} // namespace Lumapak::PackageEngine::PowerShell
