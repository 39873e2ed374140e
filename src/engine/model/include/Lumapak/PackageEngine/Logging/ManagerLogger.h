#pragma once
// A manager's in-memory record of the work it did for the engine: its newest task loggers, open or
// closed. Nothing of it is written to disk.

#include "Lumapak/PackageEngine/Interfaces/Forward.h"
#include "Lumapak/PackageEngine/Logging/LoggableTaskType.h"
#include "Lumapak/PackageEngine/Logging/NativeTaskLogger.h"
#include "Lumapak/PackageEngine/Logging/ProcessTaskLogger.h"
#include "Lumapak/PackageEngine/Logging/TaskLogger.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Lumapak::Platform {
class Process;
}

namespace Lumapak::PackageEngine::Logging {

class ManagerLogger {
public:
    static constexpr std::size_t MaxTaskLoggers = 100;

    // Called with each new process task logger's task type and process after its registration
    // (the manager base adds listing processes to the running listing this way).
    using ProcessRegisteredAction = std::function<void(LoggableTaskType, const std::shared_ptr<Platform::Process>&)>;

    // The manager owns its logger and is not owned back.
    explicit ManagerLogger(const Interfaces::IPackageManager* manager,
                           ProcessRegisteredAction onProcessRegistered = {});
    ManagerLogger(const ManagerLogger&) = delete;
    ManagerLogger& operator=(const ManagerLogger&) = delete;

    const Interfaces::IPackageManager* Manager() const { return manager_; }

    // A registered logger for the process, with its start information's program and argument
    // text. Raises InvalidOperationError "Given process instance did not have a valid StartInfo
    // value" for a null process, before anything is registered.
    std::shared_ptr<ProcessTaskLogger> CreateNew(LoggableTaskType type,
                                                 const std::shared_ptr<Platform::Process>& process);

    // Appends the logger; beyond MaxTaskLoggers the oldest go. Raises ArgumentError for null.
    void Register(std::shared_ptr<TaskLogger> logger);

    // The task loggers, oldest first.
    std::vector<std::shared_ptr<TaskLogger>> Operations() const;

private:
    const Interfaces::IPackageManager* manager_;
    ProcessRegisteredAction onProcessRegistered_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<TaskLogger>> operations_;
};

} // namespace Lumapak::PackageEngine::Logging
