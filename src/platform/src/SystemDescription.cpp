#include "Lumapak/Platform/SystemDescription.h"

#include <sys/utsname.h>

#include <string_view>

namespace Lumapak::Platform {

std::string OsDescription() {
    utsname name{};
    if (::uname(&name) != 0) {
        return {};
    }
    return std::string(name.sysname) + " " + name.release + " " + name.version;
}

std::string OsArchitectureName() {
    utsname name{};
    if (::uname(&name) != 0) {
        return ProcessArchitectureName();
    }
    const std::string_view machine = name.machine;
    if (machine == "x86_64" || machine == "amd64") {
        return "X64";
    }
    if (machine == "aarch64" || machine == "arm64") {
        return "Arm64";
    }
    if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") {
        return "X86";
    }
    if (machine.starts_with("arm")) {
        return "Arm";
    }
    return "Unknown";
}

} // namespace Lumapak::Platform
