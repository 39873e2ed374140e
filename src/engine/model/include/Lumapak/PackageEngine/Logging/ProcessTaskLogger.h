#pragma once
// The record of one child process a manager ran: its program, its arguments and its output lines.

#include "Lumapak/PackageEngine/Interfaces/Forward.h"
#include "Lumapak/PackageEngine/Logging/LoggableTaskType.h"
#include "Lumapak/PackageEngine/Logging/TaskLogger.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Logging {

class ProcessTaskLogger final : public TaskLogger {
public:
    // `arguments` is stored after the secret redaction. The manager owns its logger and is not
    // owned back.
    ProcessTaskLogger(const Interfaces::IPackageManager* manager, LoggableTaskType type, std::string executable,
                      std::string_view arguments);

    const Interfaces::IPackageManager* Manager() const { return manager_; }
    LoggableTaskType TaskType() const { return type_; }
    const std::string& Executable() const { return executable_; }
    const std::string& Arguments() const { return arguments_; }

    // Each raises InvalidOperationError once the logger is closed.
    void AddToStdOut(std::span<const std::string> lines);
    void AddToStdErr(std::span<const std::string> lines);
    // Split at each line feed; a carriage return stays with its line.
    void AddToStdErr(std::string_view text);

    // Nothing adds to standard input; it is there for the log views.
    std::vector<std::string> StdInLines() const;
    std::vector<std::string> StdOutLines() const;
    std::vector<std::string> StdErrLines() const;

protected:
    const char* KindName() const override { return "ProcessTaskLogger"; }

private:
    const Interfaces::IPackageManager* manager_;
    LoggableTaskType type_;
    std::string executable_;
    std::string arguments_;
    std::vector<std::string> stdIn_;
    std::vector<std::string> stdOut_;
    std::vector<std::string> stdErr_;
};

} // namespace Lumapak::PackageEngine::Logging
