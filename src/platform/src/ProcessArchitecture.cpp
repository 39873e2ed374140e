#include "Lumapak/Platform/SystemDescription.h"

namespace Lumapak::Platform {

// The architecture this program was built for, the same rule on both systems.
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
