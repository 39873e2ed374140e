/*
 * Decides whether an operation on a package asks for elevation. The checks run in a fixed order:
 * the setting and the manager's capability can each rule elevation out first, so neither the
 * package's override nor the install option can outvote them.
 */
#include "Lumapak/PackageEngine/AgentBroker/BrokerRequestValidator.h"

#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"

namespace Lumapak::PackageEngine::AgentBroker {

using Core::SettingsEngine::Settings;

bool BrokerRequestValidator::RequestsElevation(const Interfaces::IPackage& package,
                                               const Packages::InstallOptions& options) {
    if (Settings::Get(Settings::K::ProhibitElevation)) {
        return false;
    }
    if (package.Manager()->Capabilities().NeverRunsElevated) {
        return false;
    }
    // An override that is unset or false settles nothing; the option below still decides.
    if (package.Overrides().RunAsAdministrator.value_or(false)) {
        return true;
    }
    return options.Get(Packages::InstallOptions::Flag::RunAsAdministrator);
}

} // namespace Lumapak::PackageEngine::AgentBroker
