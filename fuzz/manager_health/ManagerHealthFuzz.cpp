// The manager health store's reading of "ManagerHealth.json" over any file content, through the
// store's own load on a data folder of the input's own. A malformed file costs only the history:
// nothing raises, and a record that was read can be asked for again.

#include "FuzzSupport.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/PackageEngine/Health/ManagerHealthStore.h"

#include <array>

using Lumapak::Core::Data::CoreData;
using Lumapak::PackageEngine::Health::ManagerHealthStore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = VkzFuzz::FreshFolder();
    VkzFuzz::WriteBytes(folder / std::string(ManagerHealthStore::FileName),
                        std::string_view(reinterpret_cast<const char*>(data), size));
    CoreData::SetDataDirectoryOverride(folder);
    ManagerHealthStore::ResetForTesting();
    for (const std::string_view name : {"Winget", "winget", "pip", "Scoop", ""}) {
        const auto first = ManagerHealthStore::TryGetRecord(name);
        const auto second = ManagerHealthStore::TryGetRecord(name);
        VKZ_FUZZ_CHECK(first == second, std::string(name));
    }
    ManagerHealthStore::ResetForTesting();
    CoreData::SetDataDirectoryOverride(std::nullopt);
    return 0;
}
