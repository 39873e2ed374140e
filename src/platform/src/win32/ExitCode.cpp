#include "Lumapak/Platform/ExitCode.h"

namespace Lumapak::Platform {

// The whole 32-bit code reaches the parent.
int ReportedExitCode(int exitCode) { return exitCode; }

} // namespace Lumapak::Platform
