// Desktop entries and mimeapps.list over any content. Properties: a text that reads writes back to
// a text that reads as the same file; taken as the user's mimeapps.list and as the handler's desktop
// file, the scheme lookup answers or raises std::system_error, nothing else.

#include "FuzzSupport.h"

#include "Lumapak/Platform/DesktopEntry.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/SessionIntegration.h"

#include <filesystem>
#include <string>
#include <system_error>

using namespace Lumapak::Platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const auto file = DesktopEntryFile::Parse(text)) {
        const auto again = DesktopEntryFile::Parse(file->Text());
        VKZ_FUZZ_CHECK(again.has_value(), "the written file does not read");
        VKZ_FUZZ_CHECK(*again == *file, "the written file reads as another");
    }
    const auto& folder = VkzFuzz::FreshFolder();
    std::filesystem::create_directories(folder / "config");
    std::filesystem::create_directories(folder / "data" / "applications");
    VkzFuzz::WriteBytes(folder / "config" / "mimeapps.list", text);
    VkzFuzz::WriteBytes(folder / "data" / "applications" / "vkz.desktop", text);
    SetEnvironmentVariable("XDG_CONFIG_HOME", (folder / "config").string());
    SetEnvironmentVariable("XDG_CONFIG_DIRS", (folder / "none").string());
    SetEnvironmentVariable("XDG_DATA_HOME", (folder / "data").string());
    SetEnvironmentVariable("XDG_DATA_DIRS", (folder / "none").string());
    try {
        (void)XdgSessionIntegration().SchemeCommand("vkzupdatemanager");
    } catch (const std::system_error&) {
    }
    return 0;
}
