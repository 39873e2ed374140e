#pragma once
// A process of the system found by its name, not necessarily our own child: asking it to close,
// waiting for its end and killing it with its descendants. It is held through a process file
// descriptor (a process handle on Windows), so the calls never reach another process that later
// gets the same id.
//
// Failures: the system refusing a call raises std::system_error.

#include "Lumapak/Platform/NativeHandle.h"

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::Platform {

class RunningProcess {
public:
    ~RunningProcess();
    RunningProcess(RunningProcess&&) noexcept;
    RunningProcess& operator=(RunningProcess&&) noexcept;

    // The running processes whose name equals `name` ignoring ASCII case: the kernel's short name
    // of the process (a script's own file name) or the file name of its program (on Windows also
    // that name without its extension, as "notepad" for notepad.exe). Processes that
    // end while the list is made, or that may not be opened, are left out; this process is too.
    // An empty name finds none.
    static std::vector<RunningProcess> GetProcessesByName(std::string_view name);

    int Id() const noexcept { return pid_; }
    bool HasExited() const;
    // Asks the process to end: on Windows a close message to each of its visible top-level
    // windows (none for a process without one), on Linux the termination signal, the stand-in.
    void CloseMainWindow();
    // True once it has exited; false when the time passed or the stop token fired first.
    bool WaitForExit(std::chrono::nanoseconds timeout, std::stop_token stop = {}) const;
    // Kills it, and with `entireProcessTree` also its descendants. Nothing when it has exited.
    void Kill(bool entireProcessTree = false);

private:
    // The process id and a handle that keeps the process itself (a pidfd on Linux).
    RunningProcess(int pid, NativeHandle pidfd) noexcept : pid_(pid), pidfd_(pidfd) {}
    int pid_ = 0;
    NativeHandle pidfd_ = ClosedNativeHandle;
};

} // namespace Lumapak::Platform
