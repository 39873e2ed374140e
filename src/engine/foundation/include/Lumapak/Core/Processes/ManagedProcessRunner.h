#pragma once
// Runs one prepared child process to its end under a time budget and an output bound, for callers
// that want the whole output at once (the managers' listing runs and probes).

#include "Lumapak/Core/Processes/ProcessRunResult.h"
#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Platform/Process.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace Lumapak::Core::Processes {

class ManagedProcessRunner {
public:
    using StartCallback = std::function<void(const std::shared_ptr<Platform::Process>&)>;

    // Starts the process (not started yet; its start information filled in by the caller) and
    // collects its exit code and both outputs, each kept up to `outputLimit` UTF-16 code units.
    // Whatever the caller set, the start runs without a shell and without a window, with all three
    // standard streams redirected; standard input is closed at once. The budget covers the output
    // pipes too: a descendant that keeps a pipe open keeps the run waiting.
    //
    // The task fails with ArgumentError for a `timeout` or `outputLimit` of zero or less, and with
    // OperationCanceledError for a token cancelled already (nothing is started then); with
    // IoError "The package manager process did not start." when no process was started; with the
    // start's own error when it fails. When the token fires or the budget runs out, the process
    // tree is killed (unless the process has already exited) and the task fails with
    // OperationCanceledError, or TimeoutError "The package manager exceeded its <seconds> second
    // time budget, including output pipes.". The start, `onStarted` (right after it) and the start of
    // the reads happen on the calling thread before the call returns; the reads run on the pool,
    // and no thread waits for the run as a whole.
    static Runtime::Task<ProcessRunResult> RunAsync(std::shared_ptr<Platform::Process> process,
                                                    std::chrono::nanoseconds timeout,
                                                    const Runtime::CancellationToken& cancellationToken,
                                                    StartCallback onStarted, std::int32_t outputLimit);

    // Reads the stream to its end (each read bounded by the room left), keeping the first
    // `outputLimit` UTF-16 code units; the flag tells whether anything was dropped. Reading goes on after the
    // limit, so the writer never blocks on a full pipe.
    static Runtime::Task<std::pair<std::string, bool>> ReadBoundedAsync(
        std::shared_ptr<Platform::ProcessOutputReader> reader, std::int32_t outputLimit,
        const Runtime::CancellationToken& cancellationToken);

    // Kills the process with its whole tree when it has not exited; failures of the kill (no
    // process, or the system refusing) are swallowed.
    static void KillOwnedProcess(Platform::Process& process) noexcept;

    // Reads the eventual error of a task nobody waits for any more, so it is never reported as
    // unobserved.
    template <class T> static void Observe(const Runtime::Task<T>& task) {
        task.Then(
            [](const Runtime::Task<T>& finished) {
                if (finished.IsFaulted()) {
                    (void)finished.Error();
                }
            },
            Runtime::TaskContinuation::Synchronous);
    }

    // The time-out message for a budget.
    static std::string TimeoutMessage(std::chrono::nanoseconds timeout);

    ManagedProcessRunner() = delete;
};

} // namespace Lumapak::Core::Processes
