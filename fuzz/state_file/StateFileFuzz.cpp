// The state file's reader over any file content, through the store's own load. A refused file
// raises InvalidDataError and nothing else; an accepted one writes back as a document that reads as
// the same state and writes the same text again.

#include "FuzzSupport.h"

#include "Lumapak/Core/Errors.h"
#include "VKZ/UpdateManager/Core/StateStore.h"

#include <optional>

using VKZ::UpdateManager::Core::StateStore;
using VKZ::UpdateManager::Core::WorkspaceState;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = VkzFuzz::FreshFolder();
    const StateStore store(folder);
    VkzFuzz::WriteBytes(store.StatePath(), std::string_view(reinterpret_cast<const char*>(data), size));
    std::optional<WorkspaceState> state;
    try {
        state = store.Load();
    } catch (const Lumapak::Core::InvalidDataError&) {
        return 0;
    }
    const auto text = StateStore::SerializeState(*state);
    const auto again = StateStore::DeserializeState(text);
    VKZ_FUZZ_CHECK(again == *state, text);
    VKZ_FUZZ_CHECK(StateStore::SerializeState(again) == text, text);
    return 0;
}
