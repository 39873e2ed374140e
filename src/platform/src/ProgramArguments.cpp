/*
 * Drops argv[0] and copies the rest into owned strings; an argc of 1 gives none.
 */
#include "Lumapak/Platform/Environment.h"

namespace Lumapak::Platform {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    if (argc <= 1 || argv == nullptr) {
        return {};
    }
    return std::vector<std::string>(argv + 1, argv + argc);
}

} // namespace Lumapak::Platform
