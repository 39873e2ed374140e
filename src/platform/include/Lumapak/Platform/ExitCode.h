#pragma once
// How a child's exit code reaches its parent. Windows passes the full 32-bit code; Linux passes
// only its low 8 bits, so a tool that exits with 999 is seen here as 231.

namespace Lumapak::Platform {

// The code a parent is told when a child exits with `exitCode`.
int ReportedExitCode(int exitCode);

} // namespace Lumapak::Platform
