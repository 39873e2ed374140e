#include "Lumapak/Platform/RunningProcess.h"

#include <system_error>
#include <utility>

// Not available on Windows yet: listing processes by name (Toolhelp32) has no body here, and the
// list raises rather than answer that none runs. No object is ever made, so the members below
// only keep the class complete.

namespace Lumapak::Platform {

namespace {

[[noreturn]] void NotAvailable() {
    throw std::system_error(std::make_error_code(std::errc::function_not_supported),
                            "Watching running programs is not available on this system yet");
}

} // namespace

RunningProcess::~RunningProcess() = default;

RunningProcess::RunningProcess(RunningProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), pidfd_(std::exchange(other.pidfd_, ClosedNativeHandle)) {}

RunningProcess& RunningProcess::operator=(RunningProcess&& other) noexcept {
    pid_ = std::exchange(other.pid_, 0);
    pidfd_ = std::exchange(other.pidfd_, ClosedNativeHandle);
    return *this;
}

std::vector<RunningProcess> RunningProcess::GetProcessesByName(std::string_view) { NotAvailable(); }

bool RunningProcess::HasExited() const { NotAvailable(); }

void RunningProcess::CloseMainWindow() { NotAvailable(); }

bool RunningProcess::WaitForExit(std::chrono::nanoseconds, std::stop_token) const { NotAvailable(); }

void RunningProcess::Kill(bool) { NotAvailable(); }

} // namespace Lumapak::Platform
