#include "Lumapak/Platform/CommandLine.h"
#include "Lumapak/Platform/Environment.h"

#include "src/win32/WideText.h"
#include "src/win32/WindowsApi.h"

namespace Lumapak::Platform {

std::vector<std::string> ProgramArguments(int, char**) {
    // The C runtime's split follows the same rules, but over the ANSI text.
    auto arguments = SplitWindowsCommandLine(detail::Narrow(GetCommandLineW()));
    if (!arguments.empty()) {
        arguments.erase(arguments.begin());
    }
    return arguments;
}

} // namespace Lumapak::Platform
