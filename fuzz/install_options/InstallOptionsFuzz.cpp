// The reading of one options file of the "InstallationOptions" folder over any file content,
// through the factory's own load on a data folder and cache of the input's own. Nothing raises;
// a malformed file gives the defaults, and a file that was not JSON holds "{}" afterwards with its
// content kept beside it; a second load answers what the first did, or the defaults after a
// replacement.

#include "FuzzSupport.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/PackageEngine/Packages/InstallOptionsCache.h"
#include "Lumapak/PackageEngine/Packages/InstallOptionsFactory.h"

#include <filesystem>
#include <fstream>
#include <sstream>

using Lumapak::Core::Data::CoreData;
using Lumapak::PackageEngine::Packages::InstallOptions;
using Lumapak::PackageEngine::Packages::InstallOptionsCache;
using Lumapak::PackageEngine::Packages::InstallOptionsFactory;
using Lumapak::PackageEngine::Packages::ScopedInstallOptionsCacheOverride;

namespace {

std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = VkzFuzz::FreshFolder();
    CoreData::SetDataDirectoryOverride(folder);
    constexpr std::string_view name = "PackageOptions.Fuzz.App_0123456789abcdef.json";
    const auto path = CoreData::LumapakInstallationOptionsDirectory() / std::string(name);
    const std::string content(reinterpret_cast<const char*>(data), size);
    VkzFuzz::WriteBytes(path, content);
    {
        InstallOptionsCache cache;
        ScopedInstallOptionsCacheOverride scoped(cache);
        const auto first = InstallOptionsFactory::LoadFromDisk(name);
        (void)first.ToString();
        (void)first.SkipMinorUpdatesLevel();
        const bool replaced = !cache.Contains(name);
        if (replaced) {
            VKZ_FUZZ_CHECK(first == InstallOptions(), "a file that failed to load gives the defaults");
        }
        const auto after = Read(path);
        VKZ_FUZZ_CHECK(after == content || after == "{}", "only a replacement by {} changes the file");
        const auto second = InstallOptionsFactory::LoadFromDisk(name);
        VKZ_FUZZ_CHECK(second == first || (replaced && second == InstallOptions()), "a second load answers the same");
        auto secured = first;
        InstallOptionsFactory::EnsureSecureOptions(secured);
        VKZ_FUZZ_CHECK(secured.Get(InstallOptions::List::CustomParameters_Install).size() <=
                           first.Get(InstallOptions::List::CustomParameters_Install).size(),
                       "the gate never adds arguments");
    }
    CoreData::SetDataDirectoryOverride(std::nullopt);
    return 0;
}
