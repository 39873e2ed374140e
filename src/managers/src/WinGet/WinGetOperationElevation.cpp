// When a WinGet operation must run with administrator rights, must not, or is refused: the COM
// API's installer facts, and the command aliases of a portable package.

#include "Lumapak/PackageEngine/WinGet/WinGetOperationElevation.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Security/Elevation.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Guid.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Operations/OperationPreconditionException.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/WinGet/WinGetPkgOperationHelper.h"
#include "Lumapak/Platform/FileSystem.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/PathText.h"
#include "WinGetOperationState.h"

#include <system_error>

namespace fs = std::filesystem;

namespace Lumapak::PackageEngine::WinGet {

using Core::Logging::Logger;
using Core::SettingsEngine::Settings;
using Enums::OperationType;
using Packages::InstallOptions;
using Helper = WinGetPkgOperationHelper;
namespace Text = Core::Text;

namespace {

// Always throws, and the exception type matters: ApplyInstallerElevationRequirements lets this one
// through and swallows the others. The two sentences are translated separately, so the advice must
// be a text of its own.
[[noreturn]] void RefuseElevatedInstall(std::string_view advice) {
    throw Operations::OperationPreconditionException(
        Core::CoreTools::Translate("This package cannot be installed from an elevated context.") + " " +
        Core::CoreTools::Translate(advice));
}

// The full path without a trailing separator.
fs::path FullPath(const fs::path& path) {
    // A normalized path keeps a trailing separator as an empty file name, and taking the parent
    // removes it: "/a/b/" becomes "/a/b". The root is exempt and stays as it is. Unlike a call
    // with an error_code, this one can throw.
    auto full = fs::absolute(path).lexically_normal();
    if (!full.has_filename() && full.has_parent_path() && full != full.root_path()) {
        full = full.parent_path();
    }
    return full;
}

} // namespace

// The installer rules must run first, because the portable check leaves a package alone once they
// have set an override. A refusal thrown by them ends the whole preparation.
void Helper::ApplyElevationRequirements(const Interfaces::PackagePtr& package, InstallOptions& options,
                                        OperationType operation) {
    using Rules = WinGetOperationElevation;
    Rules::ApplyInstallerElevationRequirements(package, options, operation);
    // In these cases the portable check returns at once, so the entry is not looked up for
    // nothing.
    if (operation == OperationType::Uninstall || Rules::OperationIsBrokered(*package)) {
        Rules::ApplyPortableLinkElevation(package, operation, std::nullopt);
    } else {
        Rules::ApplyPortableLinkElevation(package, operation, OperationState::CurrentHooks().PortableEntry(*package));
    }
}

// A virtual source is never brokered, even with the setting on. A package without a source counts
// as brokered when the setting is on.
bool WinGetOperationElevation::OperationIsBrokered(const Interfaces::IPackage& package) {
    const auto& source = package.Source();
    return Settings::Get(Settings::K::UseAgentBroker) && !(source && source->IsVirtual());
}

// Turns the installer's facts into the package's administrator override. Requirements 1 and 3
// force it on, 2 forces it off or refuses the operation, and with other values only a system-wide
// scope forces it on. Without facts the override stays as it was.
void WinGetOperationElevation::ApplyInstallerElevationRequirements(const Interfaces::PackagePtr& package,
                                                                   const InstallOptions& options,
                                                                   OperationType operation) {
    try {
        const auto facts =
            OperationState::CurrentHooks().InstallTargets->GetInstallerFacts(*package, options, operation);
        if (!facts) {
            return;
        }
        auto& overrides = package->Overrides();
        switch (facts->ElevationRequirement) {
        case 1:
        case 3:
            Logger::Info("WinGet package " + package->Id() + " requires elevation, forcing administrator rights...",
                         "ApplyInstallerElevationRequirements");
            overrides.RunAsAdministrator = true;
            return;
        case 2:
            // Requirement 2 conflicts with elevation from either side: this process already has
            // it, or the user's options ask for it. Both are refused before anything is started.
            if (Core::CoreTools::IsAdministrator()) {
                RefuseElevatedInstall("Please run Lumapak as a regular user and try again.");
            }
            if (options.Get(InstallOptions::Flag::RunAsAdministrator)) {
                RefuseElevatedInstall("Please check the installation options for this package and try again");
            }
            // An explicit false is not the same as no value: it also stops
            // ApplyPortableLinkElevation from raising the rights afterwards.
            overrides.RunAsAdministrator = false;
            return;
        default: break;
        }
        // Reached only when the requirement did not settle the matter, since the cases above
        // return.
        if (facts->SystemScope) {
            Logger::Info("WinGet package " + package->Id() +
                             " is installed on a system-wide scope, forcing administrator rights...",
                         "ApplyInstallerElevationRequirements");
            overrides.RunAsAdministrator = true;
        }
    } catch (const Operations::OperationPreconditionException&) {
        // Without this handler the one below would swallow the refusal and the operation would go
        // ahead.
        throw;
    } catch (...) {
        // Other failures are only logged. The operation continues with the override as it stood
        // when the exception came.
        Logger::Error("Recovered from fatal WinGet exception:", "ApplyInstallerElevationRequirements");
        Logger::Error(std::current_exception(), "ApplyInstallerElevationRequirements");
    }
}

// Can only raise the rights, never lower them.
void WinGetOperationElevation::ApplyPortableLinkElevation(const Interfaces::PackagePtr& package,
                                                          OperationType operation,
                                                          const std::optional<PortableArpEntry>& entry) {
    // The test is whether an override exists and not whether it is true, so a false set by the
    // installer rules is respected too.
    if (operation == OperationType::Uninstall || package->Overrides().RunAsAdministrator.has_value() ||
        OperationIsBrokered(*package)) {
        return;
    }
    try {
        const auto hooks = OperationState::CurrentHooks();
        if (PortableUpdateNeedsElevation(entry, hooks.LinksDirectory, hooks.SymlinkProbe, hooks.CanElevate)) {
            Logger::Info("WinGet portable package " + package->Id() +
                             " has command aliases in the WinGet Links folder, which this process cannot recreate "
                             "without elevation; forcing administrator rights so the aliases are kept",
                         "ApplyPortableLinkElevation");
            package->Overrides().RunAsAdministrator = true;
        }
    } catch (...) {
        // A failed check leaves the override unset and does not stop the operation.
        Logger::Warn("Could not check the command aliases of portable package " + package->Id() + ": " +
                         OperationState::CurrentErrorMessage(),
                     "ApplyPortableLinkElevation");
    }
}

// Answers true only if the package has an entry, elevation is possible, a links folder is found
// and the probe fails there. With an entry and a folder but a successful probe the answer is
// false, as this process can then recreate the links itself. The probe is called last, after the
// other conditions hold.
bool WinGetOperationElevation::PortableUpdateNeedsElevation(
    const std::optional<PortableArpEntry>& entry,
    const std::function<std::optional<fs::path>(const PortableArpEntry&)>& linksDirectoryFinder,
    const std::function<bool(const fs::path&)>& probe, const std::function<bool()>& canElevate) {
    if (!entry || !canElevate()) {
        return false;
    }
    const auto directory = linksDirectoryFinder(*entry);
    return directory && !probe(*directory);
}

// Returns the first folder, in the order given, that holds a symbolic link into the package's
// install location. Nothing is returned when no link leads there.
std::optional<fs::path> WinGetOperationElevation::FindLinksDirectoryPointingInto(
    const PortableArpEntry& entry, const std::vector<fs::path>& directories) {
    // The closing separator keeps the comparison to whole folder names: without it, "/apps/tool"
    // would also match a target in "/apps/tool2".
    const std::string root = Platform::PathToUtf8(FullPath(Platform::PathFromUtf8(entry.InstallLocation))) +
                             std::string(1, fs::path::preferred_separator);
    for (const auto& directory : directories) {
        std::error_code error;
        // A known folder this system lacks gives a relative path, which names no links folder.
        if (!directory.is_absolute() || !fs::is_directory(directory, error)) {
            continue;
        }
        // With an error_code, a folder that cannot be opened gives an empty loop instead of an
        // exception.
        for (const auto& item : fs::directory_iterator(directory, error)) {
            std::error_code linkError;
            if (!item.is_symlink(linkError)) {
                continue;
            }
            const auto target = fs::read_symlink(item.path(), linkError);
            if (linkError) {
                continue;
            }
            // A relative target counts from the folder of the link, not from the current
            // directory: "../tool/x" in "/apps/links" means "/apps/tool/x". Only this one step is
            // read, so a link to another link is judged by the path it names.
            const auto resolved = FullPath(target.is_absolute() ? target : directory / target);
            if (Text::StartsWithIgnoreCase(Platform::PathToUtf8(resolved), root)) {
                return directory;
            }
        }
    }
    return std::nullopt;
}

// Finds out by creating a real link in a throwaway folder. Any standard error on the way, such as
// a missing parent folder or a refused write, gives false; a failed clean-up is only logged and
// does not change the answer.
bool WinGetOperationElevation::ProbeSymlinkCreation(const fs::path& linksDirectory) {
    const auto links = FullPath(linksDirectory);
    // The probe folder goes beside the links folder so that nothing appears among the real
    // aliases. A root has no separate parent and is used itself.
    const auto parent = links.has_parent_path() && links.parent_path() != links ? links.parent_path() : links;
    // A fresh identifier in the name keeps probes that run at the same time from sharing a folder.
    auto id = Text::ReplaceAll(Text::Guid::NewGuid().ToString(), "-", "");
    const auto folder = parent / ("Lumapak-symlink-probe-" + id);
    bool created = false;
    try {
        fs::create_directory(folder);
        // This call returns its error, which is thrown here so that each failing step ends in the
        // same handler.
        if (const auto error = Platform::WriteFileAtomically(folder / "target", "")) {
            throw std::system_error(error, Platform::PathToUtf8(folder / "target"));
        }
        fs::create_symlink(folder / "target", folder / "link");
        created = true;
    } catch (const std::exception& error) {
        Logger::Info("This process cannot create symbolic links next to " + Platform::PathToUtf8(linksDirectory) +
                         ": " + error.what(),
                     "ProbeSymlinkCreation");
    }
    try {
        // Runs after failures too, since the folder may exist with only part of its contents. The
        // status is read without following links.
        if (fs::exists(fs::symlink_status(folder))) {
            fs::remove_all(folder);
        }
    } catch (const std::exception& error) {
        Logger::Warn("Could not delete the symbolic link probe folder " + Platform::PathToUtf8(folder) + ": " +
                         error.what(),
                     "ProbeSymlinkCreation");
    }
    return created;
}

std::vector<fs::path> WinGetOperationElevation::PortableLinksDirectories(bool machineScope) {
    using Platform::KnownFolder;
    if (!machineScope) {
        return {Platform::GetKnownFolder(KnownFolder::LocalApplicationData) / "Microsoft" / "WinGet" / "Links"};
    }
    // Machine scope has two possible folders. A search that stops at the first match prefers the
    // one under ProgramFiles.
    return {Platform::GetKnownFolder(KnownFolder::ProgramFiles) / "WinGet" / "Links",
            Platform::GetKnownFolder(KnownFolder::ProgramFilesX86) / "WinGet" / "Links"};
}

} // namespace Lumapak::PackageEngine::WinGet
