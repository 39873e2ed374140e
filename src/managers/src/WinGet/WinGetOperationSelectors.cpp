/*
 * Turns a package row and its options into the parts of a winget command line that choose what is
 * acted on: the identifier or name, the scope and the architecture. Nothing is stored here; the
 * answers follow from the arguments and from the overrides kept on the package. The caller passes
 * in the local identifier it knows, and DropsArchAndScope is asked first by both the scope and the
 * architecture method, so the two constraints disappear together. Values that would not fit on a
 * command line are either refused with an exception or answered with no value.
 */
#include "Lumapak/PackageEngine/WinGet/WinGetOperationSelectors.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Processes/CommandLineSafety.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/WinGet/WinGetCutMark.h"

namespace Lumapak::PackageEngine::WinGet {

namespace {

using Enums::OperationType;
using Packages::InstallOptions;

using WinGetCutMark::IsCut;
using WinGetCutMark::WithoutCutMarks;

// The comparison is exact and case-sensitive: "user" passes, while "User" or an empty text gives
// no value and so no argument.
std::optional<std::string> OneOf(const std::string& text, std::initializer_list<std::string_view> allowed) {
    for (const auto value : allowed) {
        if (text == value) {
            return text;
        }
    }
    return std::nullopt;
}

} // namespace

// The check comes before the escaping because quotes only keep a value in one piece; a quoted
// value that looks like an option would still be read as one. Throws InvalidOperationError, so
// callers get either a usable argument or no command at all.
std::string WinGetOperationSelectors::Selector(std::string_view value, std::string_view label) {
    if (!Core::CoreTools::IsOptionSafeIdentifier(value, true)) {
        throw Core::InvalidOperationError("Refusing to build a WinGet command line for the package " +
                                          std::string(label) + " \"" + std::string(value) +
                                          "\": it would be read as a command-line option.");
    }
    return Core::CoreTools::EscapeCommandLineArgument(value);
}

// Prefers the identifier, then the name, and takes the first one that is not cut short, because
// --exact can only match a complete value.
std::string WinGetOperationSelectors::GetIdNamePiece(const Interfaces::IPackage& package) {
    if (!IsCut(package.Id())) {
        return "--id " + Selector(package.Id(), "identifier") + " --exact";
    }
    if (!IsCut(package.Name())) {
        return "--name " + Selector(package.Name(), "name") + " --exact";
    }
    // Both texts are cut, so what is left of the identifier is only a part of it. It goes without
    // --exact, which could not match.
    return "--id " + Selector(WithoutCutMarks(package.Id()), "identifier");
}

// Gives the local identifier only if it would select differently from the catalog one and can
// stand on a command line. An unusable one yields no value here, where Selector would throw.
std::optional<std::string> WinGetOperationSelectors::GetFallbackIdentifier(
    const Interfaces::IPackage& package, const std::optional<std::string>& knownLocalId) {
    if (!knownLocalId || *knownLocalId == package.Id() ||
        !Core::CoreTools::IsOptionSafeIdentifier(*knownLocalId, true)) {
        return std::nullopt;
    }
    return knownLocalId;
}

// True when an earlier verdict asked for it, when the row can only be reinstalled and is not being
// uninstalled, or when the package is selected by its local identifier.
bool WinGetOperationSelectors::DropsArchAndScope(const Interfaces::IPackage& package, OperationType operation,
                                                 const std::optional<std::string>& knownLocalId) {
    const auto& overrides = package.Overrides();
    if (overrides.WG_DropArchAndScope) {
        return true;
    }
    if (package.IsReinstallOnly() && operation != OperationType::Uninstall) {
        return true;
    }
    // The flag alone is not enough. Without a usable local identifier GetSelectorPiece goes back
    // to the catalog one, and the constraints must then stay.
    return operation != OperationType::Install && overrides.WG_UseLocalId &&
           GetFallbackIdentifier(package, knownLocalId).has_value();
}

// An override on the package replaces the option even when its value is not accepted: override
// "global" with option "user" gives no scope, not "user".
std::optional<std::string> WinGetOperationSelectors::GetEffectiveScope(const Interfaces::IPackage& package,
                                                                       const InstallOptions& options,
                                                                       OperationType operation,
                                                                       const std::optional<std::string>& knownLocalId) {
    if (DropsArchAndScope(package, operation, knownLocalId)) {
        return std::nullopt;
    }
    const auto& scope = package.Overrides().Scope;
    return OneOf(scope ? *scope : options.Get(InstallOptions::Text::InstallationScope), {"user", "machine"});
}

// The 64-bit signs are tested first and win over 32-bit ones: name "Tool (64-bit)" with identifier
// "Vendor.Tool.x86" gives x64. Only the identifier is lowercased; the name must contain the text
// exactly as written.
std::optional<std::string> WinGetOperationSelectors::GetUpdateArchitectureOverride(
    const Interfaces::IPackage& package) {
    const std::string id = Core::Text::ToLowerInvariant(package.Id());
    if (package.Name().find("64-bit") != std::string::npos || id.find("x64") != std::string::npos) {
        return "x64";
    }
    if (package.Name().find("32-bit") != std::string::npos || id.find("x86") != std::string::npos) {
        return "x86";
    }
    return std::nullopt;
}

// With updateOverrideCounts an architecture read from the name or identifier goes before the
// option. Without it only the option is used, which suits callers whose options already went
// through ApplyOperationOverrides.
std::optional<std::string> WinGetOperationSelectors::GetEffectiveArchitecture(
    const Interfaces::IPackage& package, const InstallOptions& options, bool updateOverrideCounts,
    OperationType operation, const std::optional<std::string>& knownLocalId) {
    if (DropsArchAndScope(package, operation, knownLocalId)) {
        return std::nullopt;
    }
    std::optional<std::string> forced;
    if (updateOverrideCounts) {
        forced = GetUpdateArchitectureOverride(package);
    }
    return OneOf(forced ? *forced : options.Get(InstallOptions::Text::Architecture), {"x86", "x64", "arm64"});
}

// An empty new version, or one equal to the installed version, means that the row offers no
// update.
bool WinGetOperationSelectors::IsUpdateRow(const Interfaces::IPackage& package) {
    return !package.NewVersion().empty() && package.NewVersion() != package.Version();
}

} // namespace Lumapak::PackageEngine::WinGet
