#pragma once
// How the system and the program's build describe themselves in diagnostics.

#include <string>

namespace Lumapak::Platform {

// The operating system's description: kernel name, release and version ("Linux 6.1.0-18-amd64
// #1 SMP ..."); empty when the system gives none.
std::string OsDescription();
// The processor architecture the program was built for, by the Windows runtime's names: "X64",
// "Arm64", "X86", "Arm".
std::string ProcessArchitectureName();
// The processor architecture of the operating system (which may run programs built for another),
// by the same names; "Unknown" when the system names one of none of them.
std::string OsArchitectureName();

} // namespace Lumapak::Platform
