#include "Lumapak/Platform/Foreground.h"

namespace Lumapak::Platform {

bool AllowSetForegroundWindow(std::uint32_t) { return true; }

} // namespace Lumapak::Platform
