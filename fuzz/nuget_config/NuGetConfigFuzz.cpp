// The nuget.config reader over any content of two files (the first taking precedence), with the
// test protector in place so stored passwords go through the decryption path as well. The read
// never raises, and what it gives is consistent: credentials with a user name only.

#include "FuzzSupport.h"

#include "Lumapak/PackageEngine/NuGet/NuGetConfigFiles.h"
#include "Lumapak/Platform/DataProtection.h"

#include <memory>

using namespace Lumapak::PackageEngine::NuGet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto protection = [] {
        auto made = std::make_shared<Lumapak::Platform::ReversibleTestDataProtection>();
        Lumapak::Platform::SetDataProtection(made);
        return made;
    }();
    VkzFuzz::ByteReader in(data, size);
    protection->FailWith(in.Bool() ? std::optional<int>(13) : std::nullopt);
    const std::string second = in.Text();
    const std::string first = in.Rest();
    const auto& folder = VkzFuzz::FreshFolder();
    VkzFuzz::WriteBytes(folder / "first.config", first);
    VkzFuzz::WriteBytes(folder / "second.config", second);

    const auto settings = NuGetConfigFiles::Read({folder / "first.config", folder / "second.config"});
    for (const auto& [key, patterns] : settings.Mapping.Patterns()) {
        for (const auto& pattern : patterns) {
            VKZ_FUZZ_CHECK(!pattern.empty(), key);
            (void)NuGetSourceMapping::Score(pattern, key);
        }
        (void)settings.Mapping.SourcesFor(key);
    }
    (void)NuGetConfigFiles::DecodeName(first);
    return 0;
}
