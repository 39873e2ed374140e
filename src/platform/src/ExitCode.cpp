#include "Lumapak/Platform/ExitCode.h"

namespace Lumapak::Platform {

int ReportedExitCode(int exitCode) { return exitCode & 0xFF; }

} // namespace Lumapak::Platform
