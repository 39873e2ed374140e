#pragma once
// Closes every running process of one name: each is asked to close and given a second to do so;
// one that does not is killed with its descendants when the operation may force it (ForceKill,
// or the setting KillProcessesThatRefuseToDie), else the operation fails. It never queues.

#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/PackageEngine/Operations/AbstractOperation.h"

#include <chrono>
#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::Operations {

class KillProcessOperation : public AbstractOperation {
public:
    // `processName` is made a valid file name; the display texts name it as given.
    KillProcessOperation(std::string_view processName, bool forceKill);

    const std::string& ProcessName() const { return processName_; }
    bool ForceKill() const { return forceKill_; }

    // The name the system's processes are compared with (ignoring case): `processName` without
    // one trailing ".exe" (any case).
    static std::string NameToLookFor(std::string_view processName);

    // How long a process has to close after being asked.
    static constexpr std::chrono::seconds kCloseTimeout{1};

    using AbstractOperation::Dispose;

protected:
    Core::Runtime::Task<OperationVeredict> PerformOperation() override;

private:
    OperationVeredict CloseProcesses();

    const std::string processName_;
    const bool forceKill_;
};

} // namespace Lumapak::PackageEngine::Operations
