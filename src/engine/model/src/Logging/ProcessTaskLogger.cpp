#include "Lumapak/PackageEngine/Logging/ProcessTaskLogger.h"

#include "Lumapak/Core/Logging/Logger.h"

namespace Lumapak::PackageEngine::Logging {

ProcessTaskLogger::ProcessTaskLogger(const Interfaces::IPackageManager* manager, LoggableTaskType type,
                                     std::string executable, std::string_view arguments)
    : manager_(manager), type_(type), executable_(std::move(executable)),
      arguments_(Core::Logging::Logger::Redact(arguments)) {}

void ProcessTaskLogger::AddToStdOut(std::span<const std::string> lines) { Append(stdOut_, lines); }
void ProcessTaskLogger::AddToStdErr(std::span<const std::string> lines) { Append(stdErr_, lines); }
void ProcessTaskLogger::AddToStdErr(std::string_view text) { AppendText(stdErr_, text); }

std::vector<std::string> ProcessTaskLogger::StdInLines() const { return Read(stdIn_); }
std::vector<std::string> ProcessTaskLogger::StdOutLines() const { return Read(stdOut_); }
std::vector<std::string> ProcessTaskLogger::StdErrLines() const { return Read(stdErr_); }

} // namespace Lumapak::PackageEngine::Logging
