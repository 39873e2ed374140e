#include "Lumapak/Platform/SystemDescription.h"

#include "Lumapak/Platform/WindowsVersion.h"
#include "src/win32/WindowsApi.h"

namespace Lumapak::Platform {

namespace {
std::string MachineName(USHORT machine) {
    switch (machine) {
    case IMAGE_FILE_MACHINE_AMD64: return "X64";
    case IMAGE_FILE_MACHINE_ARM64: return "Arm64";
    case IMAGE_FILE_MACHINE_I386: return "X86";
    case IMAGE_FILE_MACHINE_ARMNT: return "Arm";
    default: return "Unknown";
    }
}
} // namespace

std::string OsDescription() {
    // The system's real version, as the runtime's description names it.
    const WindowsVersion version = CurrentWindowsVersion();
    if (version.Major == 0) {
        return {};
    }
    return "Microsoft Windows " + std::to_string(version.Major) + "." + std::to_string(version.Minor) + "." +
           std::to_string(version.Build);
}

std::string OsArchitectureName() {
    // The native machine, also when this program runs emulated (x64 on Arm64).
    USHORT process = 0;
    USHORT native = 0;
    if (!IsWow64Process2(GetCurrentProcess(), &process, &native)) {
        return ProcessArchitectureName();
    }
    return MachineName(native);
}

} // namespace Lumapak::Platform
