#include "Lumapak/Platform/SystemDescription.h"

#include <sys/utsname.h>

namespace Lumapak::Platform {

std::string OsDescription() {
    utsname name{};
    if (::uname(&name) != 0) {
        return {};
    }
    return std::string(name.sysname) + " " + name.release + " " + name.version;
}

std::string ProcessArchitectureName() {
#if defined(__x86_64__)
    return "X64";
#elif defined(__aarch64__)
    return "Arm64";
#elif defined(__i386__)
    return "X86";
#elif defined(__arm__)
    return "Arm";
#else
    return "Unknown";
#endif
}

} // namespace Lumapak::Platform
