#include "Lumapak/Core/Tools/DangerousTask.h"

#include "Lumapak/Core/Logging/Logger.h"

#include <string>

namespace Lumapak::Core::CoreTools {

using Logging::Logger;

namespace {

void LogCrash(std::string_view taskText, const std::exception_ptr& error) {
    Logger::Error("Task " + std::string(taskText) + " crashed with exception:", "FinalizeDangerousTask");
    Logger::Error(error, "FinalizeDangerousTask");
}

const bool gInstalled = [] {
    LogUnobservedTaskErrors();
    return true;
}();

} // namespace

void LogUnobservedTaskErrors() { Runtime::SetUnobservedErrorHandler(&LogCrash); }

namespace detail {

void LogIfFailed(const Runtime::TaskBase& finished) noexcept {
    (void)gInstalled;
    try {
        if (finished.IsFaulted() || finished.IsCanceled()) {
            LogCrash(finished.ToString(), finished.Error());
        }
    } catch (...) {
        // A failing log must not turn into a new unobserved error.
    }
}

} // namespace detail
} // namespace Lumapak::Core::CoreTools
