#pragma once
// The one rule by which a package operation asks for administrator rights. It only answers;
// running the tool through the elevation tool (or not, when the process already has the rights)
// is the operation's. The broker's request validator asks the same rule.

#include "Lumapak/PackageEngine/Interfaces/Forward.h"

namespace Lumapak::PackageEngine::Operations {

class ElevationRule {
public:
    // False when the setting ProhibitElevation is on or the package's manager never runs elevated;
    // true when the row's RunAsAdministrator override is present and true; otherwise the option
    // RunAsAdministrator. An override that is false does not forbid elevation. No side effects;
    // callers ask anew before every process start, since automatic retries change the override.
    static bool RequestsElevation(const Interfaces::IPackage& package, const Packages::InstallOptions& options);
};

} // namespace Lumapak::PackageEngine::Operations
