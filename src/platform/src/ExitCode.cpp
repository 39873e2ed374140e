#include "Lumapak/Platform/ExitCode.h"

namespace Lumapak::Platform {

// A parent sees only the low 8 bits of the code passed to exit.
int ReportedExitCode(int exitCode) { return exitCode & 0xFF; }

} // namespace Lumapak::Platform
