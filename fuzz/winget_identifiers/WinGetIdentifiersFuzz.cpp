// The WinGet manager's readers of texts it is handed: local identifiers from the back ends, App
// Installer package names from the registry, and the tool preference and COM API policy from the
// environment and settings, and the custom install arguments the reinstall check reads. The first
// byte picks the reader, the rest is its input. None raises;
// an identifier always has a local source, a launcher source is one of the three launchers and is
// what the last segment alone gives; a package version has two to four parts, or is 0.0; the
// reinstall check blocks only on the options it knows.

#include "FuzzSupport.h"

#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/WinGet/LocalWinGetSource.h"
#include "Lumapak/PackageEngine/WinGet/SystemWinGetLocator.h"
#include "Lumapak/PackageEngine/WinGet/WinGet.h"
#include "Lumapak/PackageEngine/WinGet/WinGetReinstallCheck.h"

#include <algorithm>
#include <array>

#include <memory>
#include <string>

using namespace Lumapak::PackageEngine::WinGet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static const auto manager = std::make_shared<WinGet>();
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0: {
        VKZ_FUZZ_CHECK(manager->GetLocalSource(text) != nullptr, text);
        if (const auto launcher = manager->GetLauncherGameSource(text)) {
            const auto kind = launcher->Kind();
            VKZ_FUZZ_CHECK(kind == LocalSourceKind::Steam || kind == LocalSourceKind::Ubisoft ||
                               kind == LocalSourceKind::Gog,
                           text);
            const auto last = text.substr(text.rfind('\\') == std::string::npos ? 0 : text.rfind('\\') + 1);
            VKZ_FUZZ_CHECK(manager->GetLauncherGameSource(last) == launcher, text);
        }
        break;
    }
    case 1: {
        (void)SystemWinGetLocator::IsAppInstallerPackageFullName(text);
        const auto version = SystemWinGetLocator::ParsePackageVersion(text);
        VKZ_FUZZ_CHECK(version.size() >= 2 && version.size() <= 4, text);
        break;
    }
    case 3: {
        static constexpr std::array<std::string_view, 14> known{
            "--id",       "--name", "--moniker", "--query",          "-q",        "--source", "-s",
            "--manifest", "-m",     "--locale",  "--installer-type", "--version", "--scope",  "--architecture"};
        Lumapak::PackageEngine::Packages::InstallOptions options;
        options.Set(Lumapak::PackageEngine::Packages::InstallOptions::List::CustomParameters_Install, {text});
        const auto target = WinGetReinstallCheck::ResolveReinstallTarget(options, std::nullopt, std::nullopt);
        for (const auto& blocking : target.Blocking) {
            VKZ_FUZZ_CHECK(std::find(known.begin(), known.end(), blocking) != known.end(), text);
        }
        break;
    }
    default: {
        const auto half = text.size() / 2;
        const auto environment = text.substr(0, half);
        const auto setting = text.substr(half);
        const auto policy = WinGet::ParseComApiPolicy(environment, setting);
        VKZ_FUZZ_CHECK(policy == ComApiPolicy::Default || policy == ComApiPolicy::Enabled ||
                           policy == ComApiPolicy::Disabled,
                       text);
        (void)WinGet::ParseCliToolPreference(environment, setting);
        break;
    }
    }
    return 0;
}
