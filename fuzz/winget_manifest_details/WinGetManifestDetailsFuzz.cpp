// The details provider's readers of manifest texts over any bytes, read whole and as a manifest:
// a dependency text gives a non-empty first word free of "[" and blanks, or nothing; a version
// without trailing zero segments is shorter, made of digits and dots, and has nothing left to trim.

#include "FuzzSupport.h"

#include "Lumapak/PackageEngine/WinGet/TamselPackageDetailsProvider.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    CheckDependency(input);
    CheckVersion(input);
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
