#pragma once
// Permission for other processes to bring a window to the foreground. A desktop without a
// foreground lock has nothing to grant, so the Linux call does nothing and reports success.

#include <cstdint>

namespace Lumapak::Platform {

// The process id value that means "any process".
inline constexpr std::uint32_t AnyProcessId = 0xFFFFFFFFu;

bool AllowSetForegroundWindow(std::uint32_t processId);

} // namespace Lumapak::Platform
