#include "Lumapak/Core/Processes/ProcessRunResult.h"

namespace Lumapak::Core::Processes {

std::string ProcessRunResult::ToString() const {
    return "ProcessRunResult { ExitCode = " + std::to_string(ExitCode) + ", StandardOutput = " + StandardOutput +
           ", StandardError = " + StandardError + ", OutputTruncated = " + (OutputTruncated ? "True" : "False") + " }";
}

} // namespace Lumapak::Core::Processes
