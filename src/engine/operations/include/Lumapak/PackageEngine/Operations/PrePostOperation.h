#pragma once
// One custom command of the user's (a pre- or post-command of a package's install options), run
// through the system's command interpreter (CustomCommandShell.h) as an operation: it succeeds
// when the interpreter's exit code is 0. Both output streams go into the log line by line
// (standard output as Information, standard error as StandardError). Cancelling kills the
// interpreter and everything it started.

#include "Lumapak/Core/Runtime/Event.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/PackageEngine/Operations/AbstractOperation.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace Lumapak::Platform {
class Process;
} // namespace Lumapak::Platform

namespace Lumapak::PackageEngine::Operations {

class PrePostOperation : public AbstractOperation {
public:
    // `command` as the user wrote it; its lines are joined for the interpreter (JoinCommandLines).
    explicit PrePostOperation(std::string_view command);
    ~PrePostOperation() override;

    // The command as run.
    const std::string& Command() const { return command_; }

    // Kills the running interpreter with its descendants; nothing when none runs.
    void StopActiveProcess();

    using AbstractOperation::Dispose;

protected:
    Core::Runtime::Task<OperationVeredict> PerformOperation() override;
    void Dispose(bool disposing) override;

private:
    OperationVeredict RunCommand();

    const std::string command_;
    std::mutex processMutex_;
    std::shared_ptr<Platform::Process> activeProcess_;
    Core::Runtime::EventSubscription cancelSubscription_;
};

} // namespace Lumapak::PackageEngine::Operations
