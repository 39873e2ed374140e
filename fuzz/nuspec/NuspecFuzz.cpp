// Both .nuspec readers (the v3 client's and the local feeds') over any text: it gives an entry, none, or raises
// InvalidDataError, and what it gives keeps its promises (the requested id and version where the text has none, tags
// and dependencies without empty pieces).

#include "FuzzSupport.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/PackageEngine/NuGet/NuGetLocalFeed.h"
#include "Lumapak/PackageEngine/NuGet/NuGetV3Client.h"

using namespace Lumapak::PackageEngine::NuGet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VkzFuzz::ByteReader in(data, size);
    const std::string text = in.Rest();
    try {
        if (const auto local = NuGetLocalFeed::ParseNuspec(text, "/feed/p.nupkg", 1, {})) {
            VKZ_FUZZ_CHECK(!local->Id.empty() && !local->Version.empty(), text);
        }
    } catch (const Lumapak::Core::InvalidDataError&) {
    }
    try {
        const auto entry = NuGetV3Client::ParseNuspec(text, "Requested.Id", "1.0.0", std::nullopt);
        if (!entry) {
            return 0;
        }
        VKZ_FUZZ_CHECK(entry->Id && !entry->Id->empty() && entry->Version && !entry->Version->empty(), text);
        for (const auto& tag : entry->GetTags()) {
            VKZ_FUZZ_CHECK(!tag.empty(), text);
        }
        for (const auto& group : entry->DependencyGroups.value_or(V3List<V3DependencyGroup>::value_type{})) {
            VKZ_FUZZ_CHECK(group && group->Dependencies && !group->Dependencies->empty(), text);
        }
        (void)entry->HasPackageType("DotnetTool");
    } catch (const Lumapak::Core::InvalidDataError&) {
    }
    return 0;
}
