// The manager health store's reading of "ManagerHealth.json" over any file content, through the
// store's own load on a data folder of the input's own. A malformed file costs only the history:
// nothing raises, and the file reads the same every time it is loaded.

#include "FuzzSupport.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/PackageEngine/Health/ManagerHealthStore.h"

#include <array>
#include <optional>

using Lumapak::Core::Data::CoreData;
using Lumapak::PackageEngine::Health::ManagerHealthRecord;
using Lumapak::PackageEngine::Health::ManagerHealthStore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = VkzFuzz::FreshFolder();
    VkzFuzz::WriteBytes(folder / std::string(ManagerHealthStore::FileName),
                        std::string_view(reinterpret_cast<const char*>(data), size));
    CoreData::SetDataDirectoryOverride(folder);
    ManagerHealthStore::ResetForTesting();
    constexpr std::array<std::string_view, 5> kNames = {"Winget", "winget", "pip", "Scoop", ""};
    std::array<std::optional<ManagerHealthRecord>, kNames.size()> first;
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        first[i] = ManagerHealthStore::TryGetRecord(kNames[i]);
    }
    // A reset store reads the file again and finds the same.
    ManagerHealthStore::ResetForTesting();
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        VKZ_FUZZ_CHECK(ManagerHealthStore::TryGetRecord(kNames[i]) == first[i], std::string(kNames[i]));
    }
    ManagerHealthStore::ResetForTesting();
    CoreData::SetDataDirectoryOverride(std::nullopt);
    return 0;
}
