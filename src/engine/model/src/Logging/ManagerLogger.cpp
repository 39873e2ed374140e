#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Platform/Process.h"

namespace Lumapak::PackageEngine::Logging {

ManagerLogger::ManagerLogger(const Interfaces::IPackageManager* manager, ProcessRegisteredAction onProcessRegistered)
    : manager_(manager), onProcessRegistered_(std::move(onProcessRegistered)) {}

std::shared_ptr<ProcessTaskLogger> ManagerLogger::CreateNew(LoggableTaskType type,
                                                            const std::shared_ptr<Platform::Process>& process) {
    if (!process) {
        throw Core::InvalidOperationError("Given process instance did not have a valid StartInfo value");
    }
    const Platform::ProcessStartInfo& start = process->StartInfo();
    auto logger =
        std::make_shared<ProcessTaskLogger>(manager_, type, Platform::PathToUtf8(start.FileName), start.Arguments);
    Register(logger);
    if (onProcessRegistered_) {
        onProcessRegistered_(type, process);
    }
    return logger;
}

void ManagerLogger::Register(std::shared_ptr<TaskLogger> logger) {
    if (!logger) {
        throw Core::ArgumentError("A task logger to register must not be null.");
    }
    std::shared_ptr<TaskLogger> dropped; // released outside the lock
    std::lock_guard guard(mutex_);
    operations_.push_back(std::move(logger));
    if (operations_.size() > MaxTaskLoggers) {
        dropped = std::move(operations_.front());
        operations_.erase(operations_.begin());
    }
}

std::vector<std::shared_ptr<TaskLogger>> ManagerLogger::Operations() const {
    std::lock_guard guard(mutex_);
    return operations_;
}

} // namespace Lumapak::PackageEngine::Logging
