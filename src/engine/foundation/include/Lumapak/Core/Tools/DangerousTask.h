#pragma once
// Hand-off for background tasks that nobody waits for any more: their failure still gets logged.

#include "Lumapak/Core/Runtime/Task.h"

namespace Lumapak::Core::CoreTools {

namespace detail {
void LogIfFailed(const Runtime::TaskBase& finished) noexcept;
}

// Returns at once. When the task ends faulted or cancelled, logs at error level
// "Task " + task.ToString() + " crashed with exception:" and then the error; success logs nothing.
template <class T> void FinalizeDangerousTask(const Runtime::Task<T>& task) {
    if (!task.IsValid()) {
        return;
    }
    task.Then([](const Runtime::Task<T>& finished) { detail::LogIfFailed(finished); });
}

// Makes the engine log be the unobserved-error handler of the runtime (same two lines). Done
// automatically once this part of the engine is linked in; calling it again does no harm.
void LogUnobservedTaskErrors();

} // namespace Lumapak::Core::CoreTools
