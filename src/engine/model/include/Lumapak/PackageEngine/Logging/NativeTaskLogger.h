#pragma once
// The record of one piece of in-process work of a manager (feed or index queries and the like):
// information and error lines.

#include "Lumapak/PackageEngine/Interfaces/Forward.h"
#include "Lumapak/PackageEngine/Logging/LoggableTaskType.h"
#include "Lumapak/PackageEngine/Logging/TaskLogger.h"

#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Logging {

// What code that logs in-process work needs of its logger.
class INativeTaskLogger {
public:
    virtual ~INativeTaskLogger() = default;
    virtual void Log(std::string_view text) = 0;
};

class NativeTaskLogger final : public TaskLogger, public INativeTaskLogger {
public:
    // The manager owns its logger and is not owned back.
    NativeTaskLogger(const Interfaces::IPackageManager* manager, LoggableTaskType type);

    const Interfaces::IPackageManager* Manager() const { return manager_; }
    LoggableTaskType TaskType() const { return type_; }

    // Each raises InvalidOperationError once the logger is closed. Texts are split at each line
    // feed; a carriage return stays with its line.
    void Log(std::span<const std::string> lines);
    void Log(std::string_view text) override;
    void Error(std::span<const std::string> lines);
    void Error(std::string_view text);
    // The error's text form: "Type: message", then one " ---> Type: message" line for each error
    // nested in it. A null error is ignored.
    void Error(const std::exception& error);
    void Error(const std::exception_ptr& error);

    std::vector<std::string> InfoLines() const;
    std::vector<std::string> ErrorLines() const;

protected:
    const char* KindName() const override { return "NativeTaskLogger"; }

private:
    const Interfaces::IPackageManager* manager_;
    LoggableTaskType type_;
    std::vector<std::string> info_;
    std::vector<std::string> errors_;
};

} // namespace Lumapak::PackageEngine::Logging
