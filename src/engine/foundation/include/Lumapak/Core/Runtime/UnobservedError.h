#pragma once
// Where errors go that nobody will ever see otherwise: a faulted task destroyed without anyone
// looking at its error, a timer callback or a pool job that raised.

#include <exception>
#include <functional>
#include <string_view>

namespace Lumapak::Core::Runtime {

// source: the text form of the task ("Task #12"), or "Timer callback" / "Pool job".
using UnobservedErrorHandler = std::function<void(std::string_view source, std::exception_ptr error)>;

// Replaces the process-wide handler; an empty handler restores the default, which writes one line
// to standard error. The handler runs on whichever thread drops the last reference and must not raise.
void SetUnobservedErrorHandler(UnobservedErrorHandler handler);

namespace detail {
void ReportUnobservedError(std::string_view source, std::exception_ptr error) noexcept;
}

} // namespace Lumapak::Core::Runtime
