#pragma once
// The order in which the WinGet COM back end activates the API: packaged COM registration first,
// then a class registration of lower trust, each through a factory of its own that every later
// object of the back end is created with, so all objects come from the same mode. The lower-trust
// attempt runs only when WinGetComLowerTrustPolicy permits it.

#include "Lumapak/PackageEngine/WinGet/WinGetComActivation.h"
#include "Lumapak/PackageEngine/WinGet/WinGetComLowerTrustPolicy.h"
#include "Lumapak/Platform/ComActivation.h"
#include "Lumapak/Platform/PackageDeploymentApi.h"

#include <memory>
#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::WinGet {

// A successful activation.
struct WinGetComActivationResult {
    std::shared_ptr<WindowsPackageManagerStandardFactory> Factory;
    std::shared_ptr<Deployment::IPackageManager> Manager;
    // "packaged COM registration" / "lower-trust COM registration".
    std::string Mode;
    // "system COM registration" / "system COM registration (allow lower trust)".
    std::string Source;
    // The information line of the mode: "Connected to WinGet API using packaged COM activation." /
    // "Connected to WinGet API using lower-trust COM activation.".
    std::string Message;
};

class WinGetComActivator {
public:
    static constexpr std::string_view ElevatedNotice =
        "Running elevated, WinGet class registration is likely to fail unless using lower trust class registration "
        "is allowed in settings";
    static constexpr std::string_view NoActivationMessage = "WinGet: Failed to initialize system COM activation.";

    // Activates a PackageManager through `platform`. Elevated, it first logs ElevatedNotice. A failed
    // attempt logs a warning ("Packaged WinGet COM activation failed (<0x code>: <reason>), attempting
    // lower-trust activation..." / "Lower-trust WinGet COM activation failed (<0x code>: <reason>)."; the
    // error's message in place of code and reason for other errors); a lower-trust attempt the policy
    // refuses logs "Lower-trust WinGet COM activation skipped: <explanation>" and is not made. When no
    // attempt succeeds, the last attempt's error is raised again unchanged (a refused lower-trust
    // attempt leaves the packaged one's), else InvalidOperationError NoActivationMessage.
    static WinGetComActivationResult Activate(
        const std::shared_ptr<Platform::IComActivationFactory>& platform = Platform::CurrentComActivationFactory(),
        const LowerTrustServerRequirements& requirements = {});
};

} // namespace Lumapak::PackageEngine::WinGet
