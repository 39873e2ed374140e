/*
 * Finds out before sending whether the broker would refuse a request, and explains each reason in
 * a translated sentence. Validate runs the checks in turn and gathers all issues instead of
 * stopping at the first, so the user can correct everything at once. The tables say which managers
 * a restriction applies to, the name and character rules answer yes or no, and the check methods
 * turn a "no" into an issue. Scope, architecture and commands are taken from the request builder,
 * so they are judged as they would be sent. An empty result means that no issue was found.
 */
#include "Lumapak/PackageEngine/AgentBroker/BrokerRequestValidator.h"

#include "Lumapak/Core/Processes/CommandLineSafety.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/AgentBroker/BrokerRequestBuilder.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Operations/ElevationRule.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Vestrel/Ilvane/Policy/Model/PolicySerializer.h"
#include "Vestrel/Ilvane/Policy/Model/SemanticVersionPattern.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace Lumapak::PackageEngine::AgentBroker {

namespace Text = Core::Text;
using Core::CoreTools::Translate;
using M = Vestrel::Ilvane::Policy::Api::ManagerName;
using Packages::InstallOptions;

namespace {

// These limits are compared with string sizes and so count bytes, not characters: a letter that
// takes two bytes in UTF-8 counts twice.
constexpr std::size_t kMaxIdBytes = 256;
constexpr std::size_t kMaxVersionBytes = 128;
constexpr std::size_t kMaxArgumentBytes = 512;
// What the sentences show of the batch-unsafe characters (CR, LF and NUL are left out).
constexpr std::string_view kBatchUnsafeShown = "\" % ! ^ & | < >";

using Lumapak::Core::Text::IsBlank;

bool IsOneOf(M manager, std::initializer_list<M> managers) {
    return std::find(managers.begin(), managers.end(), manager) != managers.end();
}

bool HoldsBatchUnsafeCharacter(std::string_view text) {
    // The length of 11 is given because the set ends with a NUL. Without it the view would stop
    // before that character, and NUL would go unnoticed.
    return text.find_first_of(std::string_view("\"%!^&|<>\r\n\0", 11)) != std::string_view::npos;
}

bool HoldsAnyOf(std::string_view text, std::string_view characters) {
    return text.find_first_of(characters) != std::string_view::npos;
}

// Empty text passes, since no character fails the test. Rules that need some text have to check
// for emptiness themselves. The plain function pointer allows only lambdas without captures.
bool AllOf(std::string_view text, bool (*accepted)(char)) { return std::all_of(text.begin(), text.end(), accepted); }

bool IsLetterDigitOr(char c, std::string_view others) {
    return Text::IsAsciiLetterOrDigit(c) || others.find(c) != std::string_view::npos;
}

// Works on code points, because white space outside ASCII takes several bytes in UTF-8 and a
// search byte by byte would miss it.
bool HoldsWhiteSpace(std::string_view text) {
    const auto points = Text::ToCodePoints(text);
    return std::any_of(points.begin(), points.end(), [](char32_t c) { return Text::IsWhiteSpace(c); });
}

} // namespace

// The base class is initialised before issues_, so the text is joined while the list is still
// whole and the list is moved only afterwards.
BrokerRequestValidationException::BrokerRequestValidationException(std::vector<std::string> issues)
    : Core::InvalidOperationError(Text::Join(issues, "\r\n")), issues_(std::move(issues)) {}

// ---- Manager tables --------------------------------------------------------------------------

bool BrokerRequestValidator::ManagerRejectsElevation(ManagerName manager) {
    return IsOneOf(manager, {M::Bun, M::Cargo, M::Npm, M::Pip, M::Scoop, M::Vcpkg});
}

// For these managers a single argument that is not blank is already an issue. The checks of each
// argument are made for the other managers only.
bool BrokerRequestValidator::ManagerRejectsCustomParameters(ManagerName manager) {
    return IsOneOf(
        manager, {M::PowerShell, M::PowerShell7, M::Bun, M::Cargo, M::Chocolatey, M::Dotnet, M::Npm, M::Pip, M::Vcpkg});
}

// The request builder asks this too, and names no version for Scoop and Vcpkg.
bool BrokerRequestValidator::ManagerAcceptsVersion(ManagerName manager) {
    return !IsOneOf(manager, {M::Scoop, M::Vcpkg});
}

// The managers whose versions CheckVersion can judge by their characters or form. For others that
// accept a version, it passes the text, and the request builder sends only a version the user
// chose.
bool BrokerRequestValidator::ManagerHasKnownVersionRules(ManagerName manager) {
    return IsOneOf(manager, {M::Winget, M::PowerShell, M::PowerShell7, M::Bun, M::Cargo, M::Chocolatey, M::Dotnet,
                             M::Npm, M::Pip});
}

// For these managers Validate also applies the general identifier and version patterns on top of
// the manager's own rules.
bool BrokerRequestValidator::ManagerCommandLineIsShellInterpreted(ManagerName manager) {
    return IsOneOf(manager, {M::PowerShell, M::PowerShell7, M::Npm, M::Scoop});
}

// For these managers identifiers, install locations and custom arguments must not hold characters
// that a batch script would interpret. No manager is both here and in the shell-interpreted table.
bool BrokerRequestValidator::RunsThroughBatchScript(ManagerName manager) {
    return IsOneOf(manager, {M::Winget, M::Bun, M::Cargo, M::Chocolatey, M::Vcpkg});
}

// ---- Issue builders --------------------------------------------------------------------------

std::string BrokerRequestValidator::InvalidIdIssue(std::string_view displayName, std::string_view id) {
    // The placeholders are filled in a different order from the parameters: the identifier is {0}
    // and the manager's name {1}. RegistryNameIssue has them the other way round.
    return Translate("The package identifier \"{0}\" contains characters that the Vestrel Agent does not accept for "
                     "{1} packages.",
                     id, displayName);
}

std::string BrokerRequestValidator::InvalidVersionIssue(std::string_view displayName, std::string_view version) {
    return Translate("The version \"{0}\" contains characters that the Vestrel Agent does not accept for {1} packages.",
                     version, displayName);
}

std::string BrokerRequestValidator::RegistryNameIssue(std::string_view displayName, std::string_view id) {
    return Translate("The {0} package identifier \"{1}\" is not accepted by the Vestrel Agent: packages must be "
                     "referenced by their registry name, such as \"name\" or \"@scope/name\", and not by a URL, a Git "
                     "repository or a local path.",
                     displayName, id);
}

// ---- Character and name rules ----------------------------------------------------------------

bool BrokerRequestValidator::IsPackageIdCharacter(char c) { return IsLetterDigitOr(c, "#$%+,-./:@[]_{}"); }

// Besides limiting length and characters, this refuses names that stand for something other than
// one package: "packages.config" and "tool.nupkg" are files, and "all" means every package. The
// test for empty text comes first, as front() needs a character.
bool BrokerRequestValidator::IsNuGetStylePackageId(std::string_view id) {
    if (id.empty() || id.size() > 100 || id.front() == '-' || id.front() == '.') {
        return false;
    }
    if (!AllOf(id, [](char c) { return IsLetterDigitOr(c, "-._"); })) {
        return false;
    }
    return !Text::EndsWithIgnoreCase(id, ".config") && !Text::EndsWithIgnoreCase(id, ".nupkg") &&
           !Text::EqualsIgnoreCase(id, "all");
}

// IsBlank comes first, so front() is never called on empty text. The length of 3 keeps the
// trailing NUL in the set.
bool BrokerRequestValidator::IsSinglePackageName(std::string_view id) {
    return !IsBlank(id) && !HoldsAnyOf(id, "*?[]") && id.front() != '-' &&
           !HoldsAnyOf(id, std::string_view("\r\n\0", 3));
}

// Accepts a registry name or an alias for one. Both sides of an alias have to be registry names,
// which keeps out URLs and Git references that also contain a colon.
bool BrokerRequestValidator::IsNpmPackageId(std::string_view id) {
    if (id.find('%') != std::string_view::npos) {
        return false;
    }
    const auto colon = id.find(':');
    // An identifier that starts with a colon has no alias name. It is tested as a plain name and
    // fails there, because a colon is not allowed in one.
    if (colon == std::string_view::npos || colon == 0) {
        return IsNpmRegistryName(id);
    }
    // An alias: "<name>:<registry name>[@<version>]".
    auto target = id.substr(colon + 1);
    if (const auto at = target.rfind('@'); at != std::string_view::npos && at != 0) {
        target = target.substr(0, at);
    }
    return IsNpmRegistryName(id.substr(0, colon)) && IsNpmRegistryName(target);
}

bool BrokerRequestValidator::IsNpmRegistryName(std::string_view name) {
    if (name.empty() || name.size() > 214) {
        return false;
    }
    // npm reads names with these endings as archive files and not as names in the registry.
    if (Text::EndsWithIgnoreCase(name, ".tgz") || Text::EndsWithIgnoreCase(name, ".tar") ||
        Text::EndsWithIgnoreCase(name, ".tar.gz")) {
        return false;
    }
    if (name.front() != '@') {
        return IsNpmNamePart(name);
    }
    const auto scoped = name.substr(1);
    const auto slash = scoped.find('/');
    // "@demo/ui" is split into "demo" and "ui". "@demo" fails for want of a slash, and "@a/b/c"
    // fails because its second part, "b/c", still holds one.
    return slash != std::string_view::npos && IsNpmNamePart(scoped.substr(0, slash)) &&
           IsNpmNamePart(scoped.substr(slash + 1));
}

// Refusing a leading period also keeps out "." and "..", and refusing a leading hyphen keeps out
// anything that looks like an option.
bool BrokerRequestValidator::IsNpmNamePart(std::string_view part) {
    return !part.empty() && part.front() != '-' && part.front() != '.' && part.front() != '_' &&
           AllOf(part, [](char c) { return IsLetterDigitOr(c, "-._~"); });
}

bool BrokerRequestValidator::IsCrateName(std::string_view name) {
    return !name.empty() && name.size() <= 64 && name.front() != '-' &&
           AllOf(name, [](char c) { return IsLetterDigitOr(c, "-_"); });
}

// Both ends must be a letter or digit, so "-r" and "name-" are refused, while a name of one letter
// passes as its own first and last character.
bool BrokerRequestValidator::IsPythonDistributionName(std::string_view name) {
    return !name.empty() && Text::IsAsciiLetterOrDigit(name.front()) && Text::IsAsciiLetterOrDigit(name.back()) &&
           AllOf(name, [](char c) { return IsLetterDigitOr(c, "-._"); });
}

// Takes one option per argument. Bare words are refused because Scoop would read them as further
// app names, and white space because it could split one argument into several.
bool BrokerRequestValidator::IsAcceptedScoopParameter(std::string_view argument) {
    if (argument == "--" || argument.empty() || argument.front() != '-' || HoldsWhiteSpace(argument)) {
        return false;
    }
    const std::string lower = Text::ToLowerInvariant(argument);
    // The search starts after the hyphen and the text is in lower case: "-k" passes, but "-kg" and
    // "-G" do not.
    if (!lower.starts_with("--")) {
        // A group of short options: -a selects every app, -g the global scope.
        return lower.find_first_of("ag", 1) == std::string::npos;
    }
    // The name ends at "=", if there is one: in "--arch=64bit" the sign is at position 6, so the
    // four characters from position 2 give "arch". The view points into lower, which therefore has
    // to outlive it.
    const std::string_view name = std::string_view(lower).substr(
        2, lower.find('=') == std::string::npos ? std::string::npos : lower.find('=') - 2);
    return name != "all" && name != "arch" && name != "global";
}

// Slashes are turned into backslashes first, so "C:/Apps/Tool" is judged like "C:\Apps\Tool".
// Relative paths, drive-relative ones such as "C:Apps" and network paths such as "\\server\share"
// fail the test of the first three characters.
bool BrokerRequestValidator::IsPlainLocalDrivePath(std::string_view path) {
    std::string text(path);
    std::replace(text.begin(), text.end(), '/', '\\');
    if (text.size() < 3 || !Text::IsAsciiLetter(text[0]) || text[1] != ':' || text[2] != '\\') {
        return false;
    }
    const std::string_view rest = std::string_view(text).substr(3);
    // The drive's colon is already cut off, so any further colon is refused along with the
    // wildcards and quotes.
    if (Core::CoreTools::HoldsControlCharacter(rest) || HoldsAnyOf(rest, "\"*|:<>?")) {
        return false;
    }
    for (const auto& part : Text::Split(rest, '\\')) {
        // Doubled or trailing backslashes give empty parts. They are harmless here, but have to be
        // skipped before back() and front() are called.
        if (part.empty()) {
            continue;
        }
        // The test for a final period also catches the segments "." and "..", so they need no
        // check of their own.
        if (part.back() == '.' || part.back() == ' ' || part.front() == ' ') {
            return false;
        }
    }
    return true;
}

bool BrokerRequestValidator::IsCanonicalSemanticVersion(std::string_view version) {
    // The form, and each of the three leading numbers within 64 unsigned bits.
    return Vestrel::Ilvane::Policy::Model::IsSemanticVersion(version) &&
           Vestrel::Ilvane::Policy::Model::PolicySerializer::SemanticVersionCoreFitsUInt64(version);
}

// ---- Checks ----------------------------------------------------------------------------------

std::optional<std::string> BrokerRequestValidator::CheckPackageId(ManagerName manager, std::string_view displayName,
                                                                  std::string_view id) {
    // The length is tested first, so that an overlong identifier is reported as such and not by
    // its characters.
    if (id.size() > kMaxIdBytes) {
        return Translate("The package identifier \"{0}\" is longer than the Vestrel Agent accepts (at most {1} bytes).",
                         id, kMaxIdBytes);
    }
    // This character set holds for every manager. The rules in the switch only narrow it further.
    if (id.empty() || !AllOf(id, &IsPackageIdCharacter)) {
        return InvalidIdIssue(displayName, id);
    }
    switch (manager) {
    case M::PowerShell:
    case M::PowerShell7:
        // The general set lets "[" and "]" through but not "*" or "?", so "a[b]" gets this message
        // while "a*" has already been refused above.
        if (HoldsAnyOf(id, "*?[]")) {
            return Translate("The {0} package identifier \"{1}\" is not accepted by the Vestrel Agent: module names "
                             "cannot contain wildcard characters (* ? [ ]).",
                             displayName, id);
        }
        break;
    case M::Bun:
        // Unlike npm, Bun gets the registry name test alone, so an alias such as "ui:@demo/ui" is
        // refused here.
        if (!IsNpmRegistryName(id)) {
            return RegistryNameIssue(displayName, id);
        }
        break;
    case M::Npm:
        if (!IsNpmPackageId(id)) {
            return RegistryNameIssue(displayName, id);
        }
        break;
    case M::Cargo:
        if (!IsCrateName(id)) {
            return InvalidIdIssue(displayName, id);
        }
        break;
    case M::Pip:
        if (!IsPythonDistributionName(id)) {
            return InvalidIdIssue(displayName, id);
        }
        break;
    case M::Chocolatey:
        if (!IsNuGetStylePackageId(id)) {
            return Translate("The Chocolatey package identifier \"{0}\" is not accepted by the Vestrel Agent. "
                             "Identifiers can only contain letters, digits, periods, hyphens and underscores, and "
                             "cannot name a package file or every package.",
                             id);
        }
        break;
    case M::Scoop:
        if (!IsSinglePackageName(id)) {
            return Translate("The {0} package identifier \"{1}\" is not accepted by the Vestrel Agent: it must name a "
                             "single package, without wildcard characters (* ? [ ]) or a leading hyphen.",
                             displayName, id);
        }
        break;
    default: break;
    }
    // Of the characters the general set allows, "%" is the one that is unsafe in a batch script. A
    // Winget identifier such as "a%b" gets this far and is stopped here.
    if (RunsThroughBatchScript(manager) && HoldsBatchUnsafeCharacter(id)) {
        return InvalidIdIssue(displayName, id);
    }
    return std::nullopt;
}

// The order of the tests picks the most helpful message. Managers that take no version are
// answered first, then version ranges, then length, and only then the exact form.
std::optional<std::string> BrokerRequestValidator::CheckVersion(ManagerName manager, std::string_view displayName,
                                                                std::string_view version) {
    if (!ManagerAcceptsVersion(manager)) {
        return Translate("{0} packages always install the version provided by their source when the Vestrel Agent is "
                         "used, so a specific version cannot be selected.",
                         displayName);
    }
    // Has to come before the tests of form: otherwise "^1.2.0" for Bun would be reported as an
    // incomplete version and not as a range.
    if (IsOneOf(manager, {M::Bun, M::Cargo, M::Npm}) && HoldsAnyOf(version, "^<>")) {
        return Translate("Version ranges such as \"{0}\" cannot be sent to the Vestrel Agent for {1} packages. Select "
                         "a specific version instead.",
                         version, displayName);
    }
    if (version.size() > kMaxVersionBytes) {
        return Translate("The version \"{0}\" is longer than the Vestrel Agent accepts (at most {1} bytes).", version,
                         kMaxVersionBytes);
    }
    // Bun needs a complete semantic version, which is stricter than the character sets below, so
    // its answer is final here.
    if (manager == M::Bun) {
        if (!IsCanonicalSemanticVersion(version)) {
            return Translate("{0} package versions must be complete semantic versions, such as 1.2.3.", displayName);
        }
        return std::nullopt;
    }
    if (!ManagerHasKnownVersionRules(manager)) {
        return std::nullopt;
    }
    // Characters allowed beyond letters, digits and "+-._". PowerShell7 takes a space and Dotnet
    // does not, so "[1.0, 2.0)" passes for the first and fails for the second, which accepts
    // "[1.0,2.0)".
    std::string_view extra;
    switch (manager) {
    case M::PowerShell7: extra = "[](),* "; break;
    case M::Dotnet: extra = "[](),*"; break;
    case M::Cargo: extra = "=~*"; break;
    case M::Npm: extra = "~*"; break;
    case M::Pip: extra = "!"; break;
    default: break;
    }
    // An empty version fails, and so does one with a leading hyphen, which could be read as an
    // option. The emptiness test also has to precede front().
    const bool accepted =
        !version.empty() && version.front() != '-' && std::all_of(version.begin(), version.end(), [extra](char c) {
            return IsLetterDigitOr(c, "+-._") || extra.find(c) != std::string_view::npos;
        });
    if (!accepted) {
        return InvalidVersionIssue(displayName, version);
    }
    return std::nullopt;
}

// Only these four managers have a rule for source names. For them an empty name is an issue too,
// so a package without a source is refused.
std::optional<std::string> BrokerRequestValidator::CheckSourceName(ManagerName manager, std::string_view displayName,
                                                                   std::string_view sourceName) {
    if (!IsOneOf(manager, {M::Winget, M::PowerShell, M::PowerShell7, M::Chocolatey})) {
        return std::nullopt;
    }
    const bool accepted = !sourceName.empty() && sourceName.size() <= 128 &&
                          Text::IsAsciiLetterOrDigit(sourceName.front()) && sourceName.back() != ' ' &&
                          AllOf(sourceName, [](char c) { return IsLetterDigitOr(c, " -._"); });
    if (accepted) {
        return std::nullopt;
    }
    return Translate("The source name \"{0}\" contains characters that the Vestrel Agent does not accept for {1} "
                     "packages.",
                     sourceName, displayName);
}

// The general path rule comes first. It still lets "&", "%", "!" and "^" through, so "C:\R&D" is a
// good path for Dotnet but is refused below for Winget.
std::optional<std::string> BrokerRequestValidator::CheckInstallLocation(ManagerName manager,
                                                                        std::string_view location) {
    if (!IsPlainLocalDrivePath(location)) {
        return Translate("The install location \"{0}\" is not accepted by the Vestrel Agent. Use a full path on a "
                         "local drive, such as C:\\Apps\\MyApp, without \".\" or \"..\" segments, names ending with a "
                         "period or a space, or special characters.",
                         location);
    }
    if (RunsThroughBatchScript(manager) && HoldsBatchUnsafeCharacter(location)) {
        return Translate("The install location \"{0}\" cannot contain any of the following characters when the "
                         "Vestrel Agent is used: {1}",
                         location, kBatchUnsafeShown);
    }
    return std::nullopt;
}

// Judges one argument on its own. Validate calls this only for managers that accept custom
// arguments, and Winget is the only one of those that runs through a batch script.
std::optional<std::string> BrokerRequestValidator::CheckCustomParameter(ManagerName manager,
                                                                        std::string_view displayName,
                                                                        std::string_view argument) {
    if (argument.size() > kMaxArgumentBytes) {
        return Translate("The custom argument \"{0}\" is longer than the Vestrel Agent accepts (at most {1} bytes).",
                         argument, kMaxArgumentBytes);
    }
    if (RunsThroughBatchScript(manager) && HoldsBatchUnsafeCharacter(argument)) {
        return Translate("The custom argument \"{0}\" cannot contain any of the following characters when the Vestrel "
                         "Agent is used: {1}",
                         argument, kBatchUnsafeShown);
    }
    if (manager == M::Scoop && !IsAcceptedScoopParameter(argument)) {
        return Translate(
            "The {0} custom argument \"{1}\" is not accepted by the Vestrel Agent. Only single options are "
            "allowed, and options that select every app, the architecture or the global scope are not.",
            displayName, argument);
    }
    return std::nullopt;
}

// Asks the request builder's own getters, so a command made of blanks counts as none here as well.
bool BrokerRequestValidator::HasPrePostCommands(const InstallOptions& options, OperationType operation) {
    return BrokerRequestBuilder::GetPreCommand(options, operation).has_value() ||
           BrokerRequestBuilder::GetPostCommand(options, operation).has_value();
}

// Returns a translated label for each requested option that the manager cannot honour through the
// broker. Validate joins them into one sentence, so the labels are phrases and not sentences.
std::vector<std::string> BrokerRequestValidator::FindUnsupportedOptions(
    ManagerName manager, const Interfaces::IPackage& package, const InstallOptions& options, OperationType operation,
    const std::optional<std::string>& installLocation) {
    // Scope and architecture are resolved as the request would carry them. An option that an
    // override drops, or that does not apply to the operation, is therefore not reported.
    const auto scope = BrokerRequestBuilder::ResolveScope(manager, package, options);
    const auto& architecture = options.Get(InstallOptions::Text::Architecture);
    const bool architectureRequested = BrokerRequestBuilder::ArchitectureApplies(manager, package, operation) &&
                                       BrokerRequestBuilder::MapArchitecture(architecture).has_value();
    const bool uninstall = operation == OperationType::Uninstall;
    // Each row pairs a condition with the label to show when it holds. All the conditions are
    // evaluated while the array is built, so each one has to guard its own access, as the row for
    // the install location does. The row order is the order of the labels in the message.
    const std::pair<bool, std::string_view> rows[] = {
        {scope == Vestrel::Ilvane::Policy::Api::Scope::Machine &&
             IsOneOf(manager, {M::Bun, M::Cargo, M::Dotnet, M::Npm, M::Pip, M::Scoop, M::Vcpkg}),
         "installing for all users"},
        {scope == Vestrel::Ilvane::Policy::Api::Scope::User && manager == M::Chocolatey,
         "installing for the current user only"},
        {architectureRequested && (IsOneOf(manager, {M::Bun, M::Cargo, M::Npm, M::Pip, M::Vcpkg}) ||
                                   (manager == M::Chocolatey && Text::EqualsIgnoreCase(architecture, "arm64"))),
         "choosing the architecture"},
        {!uninstall && options.Get(InstallOptions::Flag::PreRelease) &&
             IsOneOf(manager, {M::Bun, M::Cargo, M::Npm, M::Scoop, M::Vcpkg}),
         "pre-release versions"},
        {options.Get(InstallOptions::Flag::InteractiveInstallation) &&
             IsOneOf(manager, {M::Bun, M::Cargo, M::Dotnet, M::Npm, M::Pip, M::Scoop, M::Vcpkg}),
         "interactive installation"},
        {!uninstall && options.Get(InstallOptions::Flag::SkipHashCheck) &&
             IsOneOf(manager, {M::Bun, M::Cargo, M::Dotnet, M::Npm, M::Pip, M::Vcpkg}),
         "skipping the hash check"},
        {installLocation && !IsBlank(*installLocation) &&
             IsOneOf(manager, {M::Bun, M::Chocolatey, M::Npm, M::Pip, M::Scoop, M::Vcpkg}),
         "a custom install location"},
        {operation == OperationType::Update && options.Get(InstallOptions::Flag::UninstallPreviousVersionsOnUpdate) &&
             !IsOneOf(manager, {M::Winget, M::PowerShell, M::PowerShell7}),
         "uninstalling previous versions"},
        {!options.Get(InstallOptions::List::KillBeforeOperation).empty() && manager == M::Cargo,
         "closing apps before the operation"},
        {manager == M::Cargo && HasPrePostCommands(options, operation), "pre-operation and post-operation commands"},
    };
    std::vector<std::string> labels;
    for (const auto& [applies, label] : rows) {
        if (applies) {
            labels.push_back(Translate(label));
        }
    }
    return labels;
}

// Without customParameters the arguments are read from the options; Build passes the list it is
// going to send. An issue in one check does not stop the others.
std::vector<std::string> BrokerRequestValidator::Validate(
    const Interfaces::IPackage& package, const InstallOptions& options, OperationType operation,
    const std::optional<std::string>& installLocation,
    const std::optional<std::vector<std::string>>& customParameters) {
    const auto& packageManager = *package.Manager();
    const auto mapped = BrokerRequestBuilder::TryMapManagerName(packageManager.Name());
    // An unknown manager has no rules to check and gives no issues. Build does not rely on this,
    // since it has already thrown for such a manager.
    if (!mapped) {
        return {};
    }
    const ManagerName manager = *mapped;
    const std::string displayName = packageManager.DisplayName();
    // The user's version matters only for an install. For other operations it stays empty, and the
    // version checks below that need a text are skipped.
    const std::string version = operation == OperationType::Install ? options.Version() : std::string();
    const std::string& id = package.Id();
    std::vector<std::string> issues;
    // Takes the optional result of a check as it is, so that the calls below need no test of their
    // own.
    const auto add = [&issues](std::optional<std::string> issue) {
        if (issue) {
            issues.push_back(std::move(*issue));
        }
    };

    // Whether the manager quotes identifiers on its command line affects what counts as safe. An
    // identifier that fails here gets this one message, and the further identifier checks are
    // skipped.
    const bool idIsSafe =
        Core::CoreTools::IsOptionSafeIdentifier(id, packageManager.IdentifiersAreQuotedOnCommandLine());
    if (!idIsSafe) {
        add(Translate("The package identifier \"{0}\" would be read as a command-line option or split into several "
                      "arguments.",
                      id));
    }
    const bool versionIsSafe = Core::CoreTools::IsOptionSafeValue(version);
    if (!versionIsSafe) {
        add(Translate("The version \"{0}\" would be read as a command-line option.", version));
    }
    if (ManagerCommandLineIsShellInterpreted(manager)) {
        // CheckPackageId below may give the very same sentence for the same identifier. The
        // duplicate is removed at the end.
        if (idIsSafe && !Core::CoreTools::IsValidPackageIdentifier(id)) {
            add(InvalidIdIssue(displayName, id));
        }
        // Managers with known version rules are left to CheckVersion. Among the shell-interpreted
        // ones that leaves only Scoop.
        if (!version.empty() && !ManagerHasKnownVersionRules(manager) && versionIsSafe &&
            !Core::CoreTools::IsValidPackageVersion(version)) {
            add(InvalidVersionIssue(displayName, version));
        }
    }
    if (idIsSafe) {
        add(CheckPackageId(manager, displayName, id));
    }
    const auto& source = package.Source();
    add(CheckSourceName(manager, displayName, source ? source->Name() : std::string()));
    if (!version.empty() && versionIsSafe) {
        add(CheckVersion(manager, displayName, version));
    }
    // MapArchitecture does not know "arm32", so neither the table of unsupported options nor the
    // request would show it. Without this check the user's choice would be lost in silence.
    if (BrokerRequestBuilder::ArchitectureApplies(manager, package, operation) &&
        Text::EqualsIgnoreCase(options.Get(InstallOptions::Text::Architecture), "arm32")) {
        add(Translate("The {0} architecture cannot be requested through the Vestrel Agent.", "arm32"));
    }
    if (const auto labels = FindUnsupportedOptions(manager, package, options, operation, installLocation);
        !labels.empty()) {
        add(Translate("The Vestrel Agent does not support these options for {0} packages: {1}.", displayName,
                      Text::Join(labels, ", ")));
    }
    if (installLocation && !IsBlank(*installLocation)) {
        add(CheckInstallLocation(manager, *installLocation));
    }
    // Kept in a variable because it is needed twice: for managers that refuse elevation, and for
    // the rule on commands below.
    const bool elevated = Operations::ElevationRule::RequestsElevation(package, options);
    if (elevated && ManagerRejectsElevation(manager)) {
        add(Translate("{0} operations cannot run with administrator rights through the Vestrel Agent. Turn off \"Run "
                      "as admin\" for this package.",
                      displayName));
    }
    // Commands are refused if either condition holds, elevation or the machine-wide scope. The
    // scope is the resolved one, so an override can bring this about even when the user's option
    // says otherwise.
    if (HasPrePostCommands(options, operation) &&
        (elevated || BrokerRequestBuilder::ResolveScope(manager, package, options) ==
                         Vestrel::Ilvane::Policy::Api::Scope::Machine)) {
        add(Translate("Pre-operation and post-operation commands cannot be used through the Vestrel Agent when the "
                      "operation runs with administrator rights or for all users. Remove these commands, or turn off "
                      "\"Run as admin\" and the machine-wide scope."));
    }
    std::vector<std::string> arguments;
    // The conditional expression yields a vector of its own, a copy when customParameters is
    // given, and the loop keeps it alive until it ends.
    for (const auto& argument :
         customParameters ? *customParameters : BrokerRequestBuilder::GetCustomParameters(options, operation)) {
        if (!IsBlank(argument)) {
            arguments.push_back(argument);
        }
    }
    // One issue names all the arguments when the manager takes none. Otherwise each argument is
    // judged separately and can give an issue of its own.
    if (ManagerRejectsCustomParameters(manager)) {
        if (!arguments.empty()) {
            add(Translate("The Vestrel Agent does not accept custom arguments for {0} packages ({1}). Remove them from "
                          "the installation options of this package.",
                          displayName, Text::Join(arguments, " ")));
        }
    } else {
        for (const auto& argument : arguments) {
            add(CheckCustomParameter(manager, displayName, argument));
        }
    }

    // Removes repeated sentences and keeps the first of each in its place, so the order of the
    // checks is the order the user sees. The search costs quadratic time, which does not matter
    // for a list this short.
    std::vector<std::string> unique;
    for (auto& issue : issues) {
        if (std::find(unique.begin(), unique.end(), issue) == unique.end()) {
            unique.push_back(std::move(issue));
        }
    }
    return unique;
}

} // namespace Lumapak::PackageEngine::AgentBroker
