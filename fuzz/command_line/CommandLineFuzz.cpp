// The Windows command-line splitter against the escaper: arguments (the input split at NUL bytes)
// escaped one by one and joined by blanks split back into exactly those arguments. The raw input
// also goes through both splitters, which must never fail.

#include "FuzzSupport.h"

#include "Lumapak/Core/Processes/CommandLineSafety.h"
#include "Lumapak/Platform/CommandLine.h"

#include <string>
#include <vector>

using Lumapak::Core::Processes::EscapeCommandLineArgument;
using Lumapak::Platform::SplitWindowsArguments;
using Lumapak::Platform::SplitWindowsCommandLine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)SplitWindowsArguments(text);
    (void)SplitWindowsCommandLine(text);

    std::vector<std::string> arguments;
    if (!text.empty()) {
        for (std::size_t start = 0;;) {
            const auto end = text.find('\0', start);
            arguments.emplace_back(text.substr(start, end - start));
            if (end == std::string_view::npos) {
                break;
            }
            start = end + 1;
        }
    }
    std::string line;
    for (const auto& argument : arguments) {
        if (!line.empty()) {
            line += ' ';
        }
        line += EscapeCommandLineArgument(argument);
    }
    VKZ_FUZZ_CHECK(SplitWindowsArguments(line) == arguments, line);
    return 0;
}
