#pragma once
// The User-Agent every request of the engine's own clients sends (the package indexes, feeds and
// sources), naming the program and its maker's web address.

#include <string>
#include <string_view>

namespace Lumapak::Core::Net {

inline constexpr std::string_view MakerWebAddress = "https://www.vkz-updatemanager.de";

// "VKZUpdateManager/1.0.0.0 (<makerWebAddress>)".
inline std::string EngineUserAgent(std::string_view makerWebAddress = MakerWebAddress) {
    return "VKZUpdateManager/1.0.0.0 (" + std::string(makerWebAddress) + ")";
}

} // namespace Lumapak::Core::Net
