// The details providers' readers of manifest texts over any bytes, read whole, as a manifest and
// as the core executable's manifest JSON: a dependency text gives a non-empty first word free of
// "[" and blanks, or nothing; a version without trailing zero segments is shorter, made of digits
// and dots, and has nothing left to trim; the JSON is applied or refused with InvalidDataError,
// and an installer address taken is an absolute one.

#include "FuzzSupport.h"

#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/WinGet/TamselCliPackageDetailsProvider.h"
#include "Lumapak/PackageEngine/WinGet/TamselPackageDetailsProvider.h"
#include "Lumapak/PackageEngine/WinGet/WinGet.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"

#include "Vestrel/Tamsel/Core/ManifestYaml.h"

#include <string>
#include <vector>

using Lumapak::PackageEngine::WinGet::TamselPackageDetailsProvider;

namespace {

void CheckDependency(std::string_view text) {
    const auto dependency = TamselPackageDetailsProvider::TryCreateDependency(text);
    if (!dependency) {
        return;
    }
    VKZ_FUZZ_CHECK(!dependency->Name.empty(), std::string(text));
    VKZ_FUZZ_CHECK(dependency->Name.find_first_of(" [") == std::string::npos, dependency->Name);
    VKZ_FUZZ_CHECK(Lumapak::Core::Text::Trim(dependency->Version) == dependency->Version, dependency->Version);
    VKZ_FUZZ_CHECK(dependency->Mandatory, std::string(text));
}

void CheckVersion(std::string_view version) {
    const auto trimmed = TamselPackageDetailsProvider::TrimTrailingZeroSegments(version);
    if (!trimmed) {
        return;
    }
    VKZ_FUZZ_CHECK(trimmed->size() < version.size() && version.starts_with(*trimmed), *trimmed);
    VKZ_FUZZ_CHECK(trimmed->find_first_not_of("0123456789.") == std::string::npos, *trimmed);
    VKZ_FUZZ_CHECK(!TamselPackageDetailsProvider::TrimTrailingZeroSegments(*trimmed), *trimmed);
}

void CheckManifestJson(std::string_view input) {
    static const auto manager = std::make_shared<Lumapak::PackageEngine::WinGet::WinGet>();
    const auto package = std::make_shared<Lumapak::PackageEngine::Packages::Package>(
        "P", "Ex.P", "1.0", "1.0", manager->Properties().DefaultSource, manager);
    Lumapak::PackageEngine::Packages::PackageDetails details(*package);
    try {
        Lumapak::PackageEngine::WinGet::TamselCliPackageDetailsProvider::ApplyManifestJson(
            details, input, {}, [](const Lumapak::Core::Net::Uri&) { return std::int64_t{1}; });
    } catch (const Lumapak::Core::InvalidDataError&) {
        return;
    }
    if (details.InstallerUrl) {
        VKZ_FUZZ_CHECK(details.InstallerSize == 1, *details.InstallerUrl);
    }
    VKZ_FUZZ_CHECK(!details.AvailableVersion && details.Dependencies.empty(), std::string(input));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    CheckDependency(input);
    CheckVersion(input);
    CheckManifestJson(input);
    try {
        const auto manifest = Vestrel::Tamsel::Core::ManifestYaml::ParseYamlManifest(input);
        CheckVersion(manifest.Version.value_or(""));
        std::vector<std::string> texts =
            manifest.PackageDependencies ? *manifest.PackageDependencies : std::vector<std::string>{};
        for (const auto& installer : *manifest.Installers) {
            if (installer.PackageDependencies) {
                texts.insert(texts.end(), installer.PackageDependencies->begin(), installer.PackageDependencies->end());
            }
        }
        for (const auto& text : texts) {
            CheckDependency(text);
        }
    } catch (const Lumapak::Core::InvalidDataError&) {
    }
    return 0;
}
