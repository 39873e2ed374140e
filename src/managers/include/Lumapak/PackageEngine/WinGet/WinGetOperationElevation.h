#pragma once
// When a WinGet operation must run with administrator rights, must not, or is refused: the COM
// API's installer facts, and the command aliases of a portable package this process could not
// recreate. The hooks in effect (WinGetPkgOperationHelper::ScopedHooks) answer the questions
// about the machine.

#include "Lumapak/PackageEngine/Enums.h"
#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/WinGet/WinGetOperationRecords.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace Lumapak::PackageEngine::WinGet {

class WinGetOperationElevation {
public:
    // From the COM API's installer facts: required or self-elevating forces administrator rights;
    // prohibited refuses (OperationPreconditionException) when elevated or when the options ask
    // for administrator rights, else forbids them; a system-wide installer forces them. Any other
    // failure is logged and changes nothing.
    static void ApplyInstallerElevationRequirements(const Interfaces::PackagePtr& package,
                                                    const Packages::InstallOptions& options,
                                                    Enums::OperationType operation);
    // Forces administrator rights for an install or update of a portable package whose command
    // aliases this process could not recreate; never over a decision already made, never for an
    // uninstall or a brokered operation. Failures are a warning.
    static void ApplyPortableLinkElevation(const Interfaces::PackagePtr& package, Enums::OperationType operation,
                                           const std::optional<PortableArpEntry>& entry);
    static bool PortableUpdateNeedsElevation(
        const std::optional<PortableArpEntry>& entry,
        const std::function<std::optional<std::filesystem::path>(const PortableArpEntry&)>& linksDirectoryFinder,
        const std::function<bool(const std::filesystem::path&)>& probe, const std::function<bool()>& canElevate);
    // The first existing directory holding a link whose target (resolved against the directory)
    // lies inside the entry's install location (ignoring case), or none.
    static std::optional<std::filesystem::path> FindLinksDirectoryPointingInto(
        const PortableArpEntry& entry, const std::vector<std::filesystem::path>& directories);
    // Whether a symbolic link can be made beside the links directory: in a probe folder of its own,
    // removed afterwards in every case.
    static bool ProbeSymlinkCreation(const std::filesystem::path& linksDirectory);
    // Where WinGet keeps portable packages' command aliases: the user's LocalApplicationData/
    // Microsoft/WinGet/Links, or ProgramFiles/WinGet/Links then ProgramFilesX86/WinGet/Links.
    static std::vector<std::filesystem::path> PortableLinksDirectories(bool machineScope);
    // UseAgentBroker is on and the package's source is not virtual.
    static bool OperationIsBrokered(const Interfaces::IPackage& package);
};

} // namespace Lumapak::PackageEngine::WinGet
