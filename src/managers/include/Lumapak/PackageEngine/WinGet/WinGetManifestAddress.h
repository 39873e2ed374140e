#pragma once
// Where a WinGet package's manifest can be read on the web, for the details page: one rule for
// every back end (winget.exe, the COM API and the built-in core's executable).

#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::WinGet::WinGetManifestAddress {

// The community repository's manifests folder, by first letter, publisher and name.
inline constexpr std::string_view CommunityManifestsAddress =
    "https://github.com/microsoft/winget-pkgs/tree/master/manifests/";
// The Store's product page, by product identifier.
inline constexpr std::string_view StoreProductAddress = "https://apps.microsoft.com/detail/";

// For the "winget" source: the manifests folder of the dotted identifier, that is its first
// character in lower case (the whole character, however many UTF-8 bytes it takes), the first
// segment, then the other segments joined by "/" (a single-segment identifier repeats itself);
// none for an empty identifier. For "msstore": the product page of the identifier. None for any
// other source.
std::optional<std::string> Of(std::string_view sourceName, std::string_view identifier);

} // namespace Lumapak::PackageEngine::WinGet::WinGetManifestAddress
