#pragma once
// The process token's facts as each system's half reads them, without the fakes; ProcessToken.h's
// calls answer a fake in effect first and these otherwise.

#include "Lumapak/Platform/ProcessToken.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Lumapak::Platform::Detail {

// Whether the process's identity is in the built-in administrators role; raises
// std::system_error when the identity cannot be read.
bool SystemIsAdministrator();
// The user's security identifier in its text form; none when the token names no user.
std::optional<std::string> SystemUserSid();
// The logon session's id; 0 when unknown.
std::uint32_t SystemSessionId();
// The token's elevation type.
TokenQueryResult SystemElevationType();

} // namespace Lumapak::Platform::Detail
