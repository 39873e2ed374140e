// The receipt "active.json" over any content: read as a record, it writes back to the same record,
// and checked by the elevation detection's call in a gsudo folder without copies, it is refused
// with InvalidDataError (or the file system's error), never taken as a verified copy.

#include "FuzzSupport.h"

#include "Lumapak/Core/Errors.h"
#include "VKZ/UpdateManager/Trust/GsudoJsonContext.h"
#include "VKZ/UpdateManager/Trust/GsudoUpdates.h"

using namespace VKZ::UpdateManager::Trust;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    try {
        if (const auto receipt = GsudoJsonContext::ReadReceipt(content)) {
            VKZ_FUZZ_CHECK(GsudoJsonContext::ReadReceipt(GsudoJsonContext::WriteReceipt(*receipt)) == receipt,
                           "the receipt does not read back as written");
        }
    } catch (const Lumapak::Core::InvalidDataError&) {
    }
    const auto& folder = VkzFuzz::FreshFolder();
    VkzFuzz::WriteBytes(folder / "active.json", content);
    try {
        GsudoUpdates::InstalledPath(folder);
        VkzFuzz::Fail("a receipt without its copy was accepted");
    } catch (const Lumapak::Core::InvalidDataError&) {
    } catch (const Lumapak::Core::IoError&) {
    }
    return 0;
}
