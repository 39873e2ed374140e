#pragma once
// Starting a child whose output the caller reads itself.

#include "Lumapak/Platform/Process.h"

namespace Lumapak::Core::CoreTools {

// Starts the process (its start result is not examined) and, when its standard input is
// redirected, closes that at once, so a tool that waits for input sees the end of it.
void StartAndCloseStandardInput(Platform::Process& process);

} // namespace Lumapak::Core::CoreTools
