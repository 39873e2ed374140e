// The software profile import over any text. A refused profile raises InvalidDataError and nothing
// else; an accepted one exports to a text that imports as the same profile.

#include "FuzzSupport.h"

#include "Lumapak/Core/Errors.h"
#include "VKZ/UpdateManager/Core/StateStore.h"

#include <optional>

using VKZ::UpdateManager::Core::SoftwareProfile;
using VKZ::UpdateManager::Core::StateStore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<SoftwareProfile> profile;
    try {
        profile = StateStore::ImportProfile(text);
    } catch (const Lumapak::Core::InvalidDataError&) {
        return 0;
    }
    const auto exported = StateStore::ExportProfile(*profile);
    VKZ_FUZZ_CHECK(StateStore::ImportProfile(exported) == *profile, exported);
    return 0;
}
