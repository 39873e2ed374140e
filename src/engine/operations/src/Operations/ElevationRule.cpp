/*
 * Decides whether a package operation asks for elevation, the first matching rule winning: a
 * prohibiting setting or manager overrules every request.
 */
#include "Lumapak/PackageEngine/Operations/ElevationRule.h"

#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"

namespace Lumapak::PackageEngine::Operations {

using Core::SettingsEngine::Settings;

bool ElevationRule::RequestsElevation(const Interfaces::IPackage& package, const Packages::InstallOptions& options) {
    if (Settings::Get(Settings::K::ProhibitElevation)) {
        return false;
    }
    if (package.Manager()->Capabilities().NeverRunsElevated) {
        return false;
    }
    // Only a true override decides here; a missing or false one leaves the choice to the options.
    if (package.Overrides().RunAsAdministrator.value_or(false)) {
        return true;
    }
    return options.Get(Packages::InstallOptions::Flag::RunAsAdministrator);
}

} // namespace Lumapak::PackageEngine::Operations
