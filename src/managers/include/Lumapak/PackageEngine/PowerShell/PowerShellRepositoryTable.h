#pragma once
// PowerShell's repository table (Format-Table of name and location, as Out-String prints it):
// the header, the dashed underline that gives the column starts, then one row per repository.

#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"

#include <memory>
#include <string>
#include <vector>

namespace Lumapak::PackageEngine::Interfaces {
class IPackageManager;
}

namespace Lumapak::PackageEngine::PowerShell {

class PowerShellRepositoryTable {
public:
    // One source of `manager` per row after the underline whose name and location are both set and
    // whose location is an absolute URI; a row with another location is logged as a warning naming
    // the manager and left out. Lines before the underline are never rows. Never raises.
    static std::vector<std::shared_ptr<Interfaces::IManagerSource>> Read(const std::vector<std::string>& lines,
                                                                         Interfaces::IPackageManager& manager);

    PowerShellRepositoryTable() = delete;
};

} // namespace Lumapak::PackageEngine::PowerShell
