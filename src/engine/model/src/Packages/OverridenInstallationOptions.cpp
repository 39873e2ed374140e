#include "Lumapak/PackageEngine/Packages/OverridenInstallationOptions.h"

namespace Lumapak::PackageEngine::Packages {

namespace {
std::string_view Flag(bool value) { return value ? "True" : "False"; }
std::string_view Flag(const std::optional<bool>& value) { return value ? Flag(*value) : std::string_view(); }
} // namespace

std::string OverridenInstallationOptions::ToString() const {
    std::string out = "<Scope=";
    out += Scope.value_or("");
    out += ";RunAsAdministrator=";
    out += Flag(RunAsAdministrator);
    out += ";WG_SpecifyVersion=";
    out += Flag(WG_SpecifyVersion);
    out += ";PS_NoScope=";
    out += Flag(PS_NoScope);
    out += ";PS_AllowClobber=";
    out += Flag(PS_AllowClobber);
    out += ";PS_UpdateThroughInstall=";
    out += Flag(PS_UpdateThroughInstall);
    out += ";Pip_BreakSystemPackages=";
    out += Flag(Pip_BreakSystemPackages);
    out += ";WG_DropArchAndScope=";
    out += Flag(WG_DropArchAndScope);
    out += ";WG_UseLocalId=";
    out += Flag(WG_UseLocalId);
    out += ";PinUpdate=";
    out += Flag(PinUpdate);
    out += ">";
    return out;
}

} // namespace Lumapak::PackageEngine::Packages
