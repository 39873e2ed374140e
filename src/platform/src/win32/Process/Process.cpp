#include "Lumapak/Platform/Process.h"

#include "Lumapak/Platform/Environment.h"

#include <system_error>
#include <utility>

// Not available on Windows yet: starting a program (CreateProcessW, a job object for the tree,
// pipes for the streams) has no body here. Start raises, so no caller takes a program for run;
// everything else answers as for a process that was never started.

namespace Lumapak::Platform {

std::map<std::string, std::string>& ProcessStartInfo::Environment() {
    if (!environment_) {
        environment_ = GetEnvironmentVariables();
    }
    return *environment_;
}

struct Process::ExitState {};

Process::Process() = default;
Process::Process(ProcessStartInfo startInfo) : startInfo_(std::move(startInfo)) {}
Process::~Process() = default;

bool Process::HasStarted() const noexcept { return state_ != nullptr; }

Process::ExitState& Process::Started() const {
    if (!state_) {
        throw ProcessStateError("No process is associated with this object.");
    }
    return *state_;
}

bool Process::Start() {
    if (state_) {
        throw ProcessStateError("The process has already been started.");
    }
    throw std::system_error(std::make_error_code(std::errc::function_not_supported),
                            "Starting a program is not available on this system yet");
}

int Process::Id() const {
    Started();
    return 0;
}

bool Process::HasExited() const {
    Started();
    return true;
}

int Process::ExitCode() const {
    Started();
    return 0;
}

void Process::WaitForExit() const { Started(); }

bool Process::WaitForExit(std::chrono::nanoseconds) const {
    Started();
    return true;
}

bool Process::WaitForExit(std::stop_token) const {
    Started();
    return true;
}

std::uint64_t Process::OnExited(std::function<void()>) {
    Started();
    return 0;
}

void Process::RemoveExitedCallback(std::uint64_t) {}

void Process::Kill(bool) { Started(); }

bool Process::KillLeftInGroup() {
    Started();
    return false;
}

std::shared_ptr<ProcessInputWriter> Process::StandardInput() const {
    Started();
    throw ProcessStateError("The standard input has not been redirected.");
}

std::shared_ptr<ProcessOutputReader> Process::StandardOutput() const {
    Started();
    throw ProcessStateError("The standard output has not been redirected.");
}

std::shared_ptr<ProcessOutputReader> Process::StandardError() const {
    Started();
    throw ProcessStateError("The standard error has not been redirected.");
}

} // namespace Lumapak::Platform
