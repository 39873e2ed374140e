#include "Lumapak/Core/Runtime/UnobservedError.h"

#include "Lumapak/Core/Errors.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace Lumapak::Core::Runtime {

namespace {
std::mutex gHandlerLock;
UnobservedErrorHandler& Handler() {
    static auto* handler = new UnobservedErrorHandler();
    return *handler;
}
} // namespace

void SetUnobservedErrorHandler(UnobservedErrorHandler handler) {
    std::lock_guard lock(gHandlerLock);
    Handler() = std::move(handler);
}

namespace detail {

void ReportUnobservedError(std::string_view source, std::exception_ptr error) noexcept {
    try {
        UnobservedErrorHandler handler;
        {
            std::lock_guard lock(gHandlerLock);
            handler = Handler();
        }
        if (handler) {
            handler(source, error);
            return;
        }
        const std::string line = std::string(source) + " crashed with exception: " + DescribeException(error) + "\n";
        std::fputs(line.c_str(), stderr);
    } catch (...) {
        // Nothing sensible is left to do with a failure of the report itself.
    }
}

} // namespace detail
} // namespace Lumapak::Core::Runtime
