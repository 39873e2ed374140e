#pragma once
// What the release check and the installation share inside the component.

#include "VKZ/UpdateManager/Trust/GsudoUpdates.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace VKZ::UpdateManager::Trust::GsudoDetail {

inline constexpr std::string_view TooLarge = "Die gsudo-Daten überschreiten die zulässige Größe.";

// The body of a GET through the shared client, at most `limit` bytes and within the request time
// limit; a status outside the success range raises the HTTP failure.
std::string Fetch(const std::string& address, std::int64_t limit,
                  const Lumapak::Core::Runtime::CancellationToken& token);
// Reads the bytes it was given (which must outlive it) from the start.
GsudoByteReader MemoryReader(const std::string& bytes);
// The file's product version up to the first "+"; none when it has none or is no readable image.
std::optional<std::string> ProductVersion(const std::filesystem::path& executable);

} // namespace VKZ::UpdateManager::Trust::GsudoDetail
