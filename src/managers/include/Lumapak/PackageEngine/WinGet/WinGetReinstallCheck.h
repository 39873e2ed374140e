#pragma once
// What an uninstall that is to be followed by a reinstall would install again: the selectors the
// custom install arguments carry, and the version, scope and architecture that result. The
// refusal built on it is WinGetPkgOperationHelper::GetReinstallRefusal.

#include "Lumapak/PackageEngine/Packages/InstallOptions.h"

#include <optional>
#include <string>
#include <vector>

namespace Lumapak::PackageEngine::WinGet {

class WinGetReinstallCheck {
public:
    struct CustomInstallSelectors {
        std::vector<std::string> Blocking;
        std::optional<std::string> Version;
        std::optional<std::string> Scope;
        std::optional<std::string> Architecture;
        bool operator==(const CustomInstallSelectors&) const = default;
    };
    struct ReinstallTarget {
        std::vector<std::string> Blocking;
        std::string Version;
        std::optional<std::string> Scope;
        std::optional<std::string> Architecture;
        bool operator==(const ReinstallTarget&) const = default;
    };
    // The custom arguments split as a command line: "--version"/"-v", "--scope" and
    // "--architecture"/"-a" with their values ("name=value" or the next item that is no option),
    // and every option that selects another package or installer (--id, --name, --moniker,
    // --query/-q, --source/-s, --manifest/-m, --locale, --installer-type) as blocking.
    static CustomInstallSelectors ReadCustomInstallSelectors(const std::vector<std::string>& customArguments);
    // The install's target: the custom selectors over the options' version and the effective scope
    // and architecture; a custom version beside an explicit one or blank, a custom scope or
    // architecture beside an effective one or of an unknown value, blocks as well.
    static ReinstallTarget ResolveReinstallTarget(const Packages::InstallOptions& options,
                                                  const std::optional<std::string>& effectiveScope,
                                                  const std::optional<std::string>& effectiveArchitecture);
};

} // namespace Lumapak::PackageEngine::WinGet
