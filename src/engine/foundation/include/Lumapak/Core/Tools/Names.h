#pragma once
// Display names, stable text hashes and major versions taken from free version texts.

#include "Lumapak/Core/Versions/UnboundedInteger.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::Core::CoreTools {

// The display name of a package identifier for managers whose tool prints none: "date-util"
// gives "Date Util", "extras/my_app" gives "My App", "vlc.install" gives "Vlc". Words are
// capitalised with the current culture's rules; nothing is lower-cased.
std::string FormatAsName(std::string_view identifier);

// The first 8 bytes of the MD5 digest of the text's UTF-8 bytes, little-endian: the same number
// on every run and machine.
std::int64_t HashStringAsLong(std::string_view text);

// The leading number of a version text after comparison operators, an epoch ("1:", "2!") and a
// "v" are dropped; none when the text does not start with a number. An absent text counts as
// empty.
std::optional<Versions::UnboundedInteger> GetMajorVersion(std::optional<std::string_view> versionText);

// The major component of the text read as a dotted version, or GetMajorVersion of the text when
// that reading fails or the text holds no digit at all.
std::optional<Versions::UnboundedInteger> MajorVersionOf(std::optional<std::string_view> versionText);

} // namespace Lumapak::Core::CoreTools
