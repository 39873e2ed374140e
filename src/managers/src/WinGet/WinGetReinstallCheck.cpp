// What an uninstall that is to be followed by a reinstall would install again, and the refusal of
// one whose reinstall the COM API says cannot happen or that custom arguments make uncheckable.

#include "Lumapak/PackageEngine/WinGet/WinGetReinstallCheck.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/WinGet/WinGetPkgOperationHelper.h"
#include "Lumapak/Platform/CommandLine.h"
#include "WinGetOperationState.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace Lumapak::PackageEngine::WinGet {

using Enums::OperationType;
using Packages::InstallOptions;
using Helper = WinGetPkgOperationHelper;
namespace Text = Core::Text;

namespace {

// Names are lower-cased before they are looked up here, so each entry has to be lower case. A
// match ends up in Blocking and leads to a refusal. The array size is spelled out and must grow
// with the list.
constexpr std::array<std::string_view, 11> BlockingOptions{
    "--id",       "--name", "--moniker", "--query",         "-q", "--source", "-s",
    "--manifest", "-m",     "--locale",  "--installer-type"};

using Lumapak::Core::Text::IsBlank;

} // namespace

// The list is joined with blanks and split again by Windows quoting rules, so an option and its
// value may share one entry or sit in two. When a version, scope or architecture option is
// repeated, the last value wins, while Blocking keeps every hit, duplicates included.
WinGetReinstallCheck::CustomInstallSelectors WinGetReinstallCheck::ReadCustomInstallSelectors(
    const std::vector<std::string>& customArguments) {
    CustomInstallSelectors selectors;
    const auto arguments = Platform::SplitWindowsArguments(Text::Join(customArguments, " "));
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string argument(Text::Trim(arguments[i]));
        if (!argument.starts_with("-")) {
            continue;
        }
        std::string name = argument;
        std::string value;
        // Both "--version=1.2" and "--version 1.2" give the name "--version" and the value "1.2".
        // In the second form the index moves past the value so that it is not read as an argument
        // of its own. With neither form the value stays empty, yet the selector still counts as
        // given.
        if (const auto equals = argument.find('='); equals != std::string::npos && equals > 0) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size() && !Text::Trim(arguments[i + 1]).starts_with("-")) {
            // A valueless flag ("--force") never swallows the option after it.
            value = arguments[++i];
        }
        name = Text::ToLowerInvariant(name);
        if (name == "--version" || name == "-v") {
            selectors.Version = value;
        } else if (name == "--scope") {
            selectors.Scope = value;
        } else if (name == "--architecture" || name == "-a") {
            selectors.Architecture = value;
        } else if (std::find(BlockingOptions.begin(), BlockingOptions.end(), name) != BlockingOptions.end()) {
            selectors.Blocking.push_back(name);
        }
    }
    return selectors;
}

// A custom selector is accepted only where the options leave that choice open, otherwise its name
// goes into Blocking. The other fields are filled in even then, so callers must look at Blocking
// before they use the target.
WinGetReinstallCheck::ReinstallTarget WinGetReinstallCheck::ResolveReinstallTarget(
    const InstallOptions& options, const std::optional<std::string>& effectiveScope,
    const std::optional<std::string>& effectiveArchitecture) {
    auto custom = ReadCustomInstallSelectors(options.Get(InstallOptions::List::CustomParameters_Install));
    ReinstallTarget target;
    target.Blocking = std::move(custom.Blocking);
    // A version in the options together with a custom one blocks even when both are equal. A blank
    // custom version blocks too, because it names nothing to look up.
    if (custom.Version && (!options.Version().empty() || IsBlank(*custom.Version))) {
        target.Blocking.emplace_back("--version");
    }
    if (custom.Scope) {
        custom.Scope = Text::ToLowerInvariant(*custom.Scope);
        // "Machine" passes after lower-casing. A bare "--scope" has an empty value, matches
        // neither name and blocks.
        if (effectiveScope || (*custom.Scope != "machine" && *custom.Scope != "user")) {
            target.Blocking.emplace_back("--scope");
        }
    }
    if (custom.Architecture) {
        custom.Architecture = Text::ToLowerInvariant(*custom.Architecture);
        const auto& a = *custom.Architecture;
        if (effectiveArchitecture || (a != "x86" && a != "x64" && a != "arm64")) {
            target.Blocking.emplace_back("--architecture");
        }
    }
    // An empty version here means that no particular version was requested, and
    // GetReinstallRefusal chooses its message by that.
    target.Version = custom.Version ? *custom.Version : options.Version();
    target.Scope = custom.Scope ? custom.Scope : effectiveScope;
    target.Architecture = custom.Architecture ? custom.Architecture : effectiveArchitecture;
    return target;
}

// Returns the message to show when the uninstall must not start, or nullopt when nothing speaks
// against it.
std::optional<std::string> Helper::GetReinstallRefusal(const Interfaces::PackagePtr& package,
                                                       const InstallOptions& options) {
    const auto targets = OperationState::CurrentHooks().InstallTargets;
    // Without a way to check, nothing is refused, not even custom arguments that would otherwise
    // block.
    if (!targets->CanCheckInstallTargets()) {
        return std::nullopt;
    }
    // Both are resolved for an install, not an uninstall, since the question is what the later
    // installation would select.
    const auto scope = GetEffectiveScope(*package, options, OperationType::Install);
    const auto architecture = GetEffectiveArchitecture(*package, options, false, OperationType::Install);
    const auto target = WinGetReinstallCheck::ResolveReinstallTarget(options, scope, architecture);
    // This comes before the lookup because a blocked target may not describe what would really be
    // installed, so an answer about it would prove nothing.
    if (!target.Blocking.empty()) {
        return Core::CoreTools::Translate(
            "{0} was not uninstalled: its custom install parameters ({1}) change which package or installer would be "
            "installed again, which Lumapak cannot check beforehand. Remove them, or uninstall and install it "
            "separately.",
            package->Name(), Text::Join(target.Blocking, ", "));
    }
    const auto installable =
        targets->CanInstallExactVersion(*package, target.Version, target.Scope, target.Architecture);
    // The answer has three states: only a definite false refuses, while a missing answer lets the
    // uninstall go ahead.
    if (!installable || *installable) {
        return std::nullopt;
    }
    const std::string sourceName = package->Source() ? package->Source()->Name() : "";
    if (target.Version.empty()) {
        return Core::CoreTools::Translate(
            "{0} was not uninstalled: {1} could not be found on {2}, so it could not have "
            "been installed again afterwards. Reload the package list.",
            package->Name(), package->Id(), sourceName);
    }
    return Core::CoreTools::Translate("{0} was not uninstalled: version {1} of {2} could not be found on {3}, so it "
                                      "could not have been installed again afterwards. Reload the package list.",
                                      package->Name(), target.Version, package->Id(), sourceName);
}

} // namespace Lumapak::PackageEngine::WinGet
