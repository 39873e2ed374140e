#pragma once
// The file protection query each system answers; FileProtectionShared.cpp puts the tests' fake
// in front of it and judges the answers.

#include "Lumapak/Platform/FileProtection.h"

namespace Lumapak::Platform::Detail {

// The entry's own facts (a link is not followed), or none with `error` set.
std::optional<FileProtection> SystemFileProtection(const std::filesystem::path& path, std::error_code& error);

} // namespace Lumapak::Platform::Detail
