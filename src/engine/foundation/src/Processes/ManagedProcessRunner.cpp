#include "Lumapak/Core/Processes/ManagedProcessRunner.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Processes/ProcessWaits.h"
#include "Lumapak/Core/Runtime/ThreadPool.h"
#include "Lumapak/Core/Text/Formats.h"

#include <atomic>
#include <mutex>
#include <system_error>

namespace Lumapak::Core::Processes {

using Runtime::CancellationRegistration;
using Runtime::CancellationToken;
using Runtime::CancellationTokenSource;
using Runtime::Task;
using Runtime::TaskCompletionSource;
using Runtime::TaskContinuation;

namespace {

// Past the limit, text is read only to be dropped, a pipe's worth at a time.
constexpr std::size_t kDiscardUnits = 64 * 1024;

using BoundedText = std::pair<std::string, bool>;

// Reads the stream to its end on this thread: the text kept within the limit, and whether any was dropped.
BoundedText ReadBounded(Platform::ProcessOutputReader& reader, std::int32_t outputLimit,
                        const CancellationToken& token) {
    const Runtime::ThreadPool::BlockingScope blocking;
    const StopTokenBridge bridge(token);
    const std::size_t limit = outputLimit > 0 ? static_cast<std::size_t>(outputLimit) : 0;
    std::string kept;
    std::size_t keptUnits = 0;
    bool truncated = false;
    std::string discarded;
    for (;;) {
        // Below the limit a read goes straight into the kept text, bounded by the room left,
        // which keeps the same text as cutting fixed chunks would.
        const std::size_t room = limit - keptUnits;
        std::string& target = room > 0 ? kept : discarded;
        const std::size_t before = target.size();
        std::size_t units = 0;
        if (!ReadText(reader, target, room > 0 ? room : kDiscardUnits, token, bridge, &units)) {
            break;
        }
        if (room == 0) {
            truncated = true;
            discarded.clear();
        } else if (units > room) {
            // A pair of surrogates where one unit was left: neither half is kept.
            kept.resize(before);
            keptUnits = limit;
            truncated = true;
        } else {
            keptUnits += units;
        }
    }
    return BoundedText(std::move(kept), truncated);
}

// What a run holds from its start to its end. The texts are handed over in slots rather than as
// task values, so the result takes them without a copy whoever else still holds the tasks.
struct RunState {
    std::shared_ptr<Platform::Process> process;
    std::chrono::nanoseconds timeout{};
    CancellationToken callerToken;
    CancellationTokenSource timeoutSource;
    CancellationTokenSource linked;
    std::mutex onFiredMutex; // the registration may be stored while the run already ends
    CancellationRegistration onFired;
    BoundedText output;
    BoundedText error;
    TaskCompletionSource<ProcessRunResult> result;
    std::atomic<bool> ended{false};
};

// A task that ends as work raising `error` would: cancelled for OperationCanceledError, else faulted.
Task<ProcessRunResult> EndedWith(std::exception_ptr error) {
    return Runtime::CompletedTask().Then(
        [error](const Task<void>&) -> ProcessRunResult { std::rethrow_exception(error); },
        TaskContinuation::Synchronous);
}

// After the three waits ended or the linked token fired: the result, or the run's error.
ProcessRunResult Outcome(RunState& run, const Task<void>& all) {
    CancellationRegistration onFired;
    {
        const std::lock_guard lock(run.onFiredMutex);
        onFired = std::move(run.onFired);
    }
    onFired.Unregister();
    if (!all.IsCompleted()) {
        ManagedProcessRunner::KillOwnedProcess(*run.process);
        ManagedProcessRunner::Observe(all);
        if (run.callerToken.IsCancellationRequested()) {
            throw OperationCanceledError("The operation was canceled.");
        }
        throw TimeoutError(ManagedProcessRunner::TimeoutMessage(run.timeout));
    }
    try {
        all.Wait();
    } catch (const OperationCanceledError&) {
        // A read that saw the token fire.
        ManagedProcessRunner::KillOwnedProcess(*run.process);
        if (run.callerToken.IsCancellationRequested()) {
            throw OperationCanceledError("The operation was canceled.");
        }
        if (run.linked.IsCancellationRequested()) {
            throw TimeoutError(ManagedProcessRunner::TimeoutMessage(run.timeout));
        }
        throw;
    } catch (...) {
        ManagedProcessRunner::KillOwnedProcess(*run.process);
        throw;
    }
    return ProcessRunResult{run.process->ExitCode(), std::move(run.output.first), std::move(run.error.first),
                            run.output.second || run.error.second};
}

// Ends the run once, from whichever side comes first.
void End(RunState& run, const Task<void>& all) noexcept {
    if (run.ended.exchange(true)) {
        return;
    }
    // Only this frame holds the result's completion now, so the caller's Get finds itself the last
    // owner as soon as the frame is gone and takes the texts without copying them.
    auto result = std::move(run.result);
    try {
        result.TrySetResult(Outcome(run, all));
    } catch (const OperationCanceledError&) {
        result.TrySetCanceled(std::current_exception());
    } catch (...) {
        result.TrySetException(std::current_exception());
    }
}

Task<ProcessRunResult> Start(std::shared_ptr<Platform::Process> process, std::chrono::nanoseconds timeout,
                             const CancellationToken& callerToken, const ManagedProcessRunner::StartCallback& onStarted,
                             std::int32_t outputLimit) {
    if (timeout <= std::chrono::nanoseconds::zero()) {
        throw ArgumentError("The time budget must be greater than zero. (Parameter 'timeout')");
    }
    if (outputLimit <= 0) {
        throw ArgumentError("The output limit must be greater than zero. (Parameter 'outputLimit')");
    }
    callerToken.ThrowIfCancellationRequested();
    if (!process) {
        throw ArgumentError("A process is required. (Parameter 'process')");
    }

    auto run = std::make_shared<RunState>();
    run->process = process;
    run->timeout = timeout;
    run->callerToken = callerToken;
    run->timeoutSource.CancelAfter(timeout);
    run->linked = CancellationTokenSource::CreateLinked(run->timeoutSource.Token(), callerToken);
    const CancellationToken token = run->linked.Token();

    auto& info = process->StartInfo();
    info.UseShellExecute = false;
    info.RedirectStandardInput = true;
    info.RedirectStandardOutput = true;
    info.RedirectStandardError = true;
    info.CreateNoWindow = true;

    if (!process->Start()) {
        throw IoError("The package manager process did not start.");
    }
    if (onStarted) {
        onStarted(process);
    }
    process->StandardInput()->Close();

    const auto read = [&run, outputLimit, &token](std::shared_ptr<Platform::ProcessOutputReader> reader,
                                                  BoundedText RunState::*slot) {
        return Runtime::Run([state = run.get(), keep = run, reader = std::move(reader), slot, outputLimit,
                             token] { state->*slot = ReadBounded(*reader, outputLimit, token); },
                            token);
    };
    auto output = read(process->StandardOutput(), &RunState::output);
    auto error = read(process->StandardError(), &RunState::error);
    auto exited = WaitForExitAsync(process, token);
    auto all = Runtime::WhenAll(exited, output, error);
    auto task = run->result.GetTask();

    // The run ends on the thread that ended the last of the three waits when all went well, and
    // otherwise (the linked token fired, a wait failed) on the pool, so that the kill never runs
    // inside the canceller's call (a wait fails there when the token fires).
    const auto endInThePool = [run, all] { Runtime::ThreadPool::Instance().Post([run, all] { End(*run, all); }); };
    auto onFired = token.Register(endInThePool);
    {
        const std::lock_guard lock(run->onFiredMutex);
        if (!run->ended) {
            run->onFired = std::move(onFired);
        }
    }
    onFired.Unregister(); // when the run ended already
    all.Then(
        [run, endInThePool](const Task<void>& ended) {
            if (ended.IsFaulted() || ended.IsCanceled()) {
                endInThePool();
            } else {
                End(*run, ended);
            }
        },
        TaskContinuation::Synchronous);
    return task;
}

} // namespace

std::string ManagedProcessRunner::TimeoutMessage(std::chrono::nanoseconds timeout) {
    const double seconds = std::chrono::duration<double>(timeout).count();
    return "The package manager exceeded its " + Text::FormatUpToThreeDecimals(seconds) +
           " second time budget, including output pipes.";
}

Task<ProcessRunResult> ManagedProcessRunner::RunAsync(std::shared_ptr<Platform::Process> process,
                                                      std::chrono::nanoseconds timeout,
                                                      const CancellationToken& cancellationToken,
                                                      StartCallback onStarted, std::int32_t outputLimit) {
    // Up to the reads the run goes on the caller's thread, as an asynchronous method does before
    // its first wait; what fails there fails the task.
    try {
        return Start(std::move(process), timeout, cancellationToken, onStarted, outputLimit);
    } catch (...) {
        return EndedWith(std::current_exception());
    }
}

Task<std::pair<std::string, bool>> ManagedProcessRunner::ReadBoundedAsync(
    std::shared_ptr<Platform::ProcessOutputReader> reader, std::int32_t outputLimit,
    const CancellationToken& cancellationToken) {
    return Runtime::Run([reader = std::move(reader), outputLimit,
                         cancellationToken] { return ReadBounded(*reader, outputLimit, cancellationToken); },
                        cancellationToken);
}

void ManagedProcessRunner::KillOwnedProcess(Platform::Process& process) noexcept {
    try {
        if (!process.HasExited()) {
            process.Kill(true);
        }
    } catch (const Platform::ProcessStateError&) {
        // Never started, or gone: nothing to kill.
    } catch (const std::system_error&) {
        // The run's own error is the one the caller sees.
    } catch (...) {
    }
}

} // namespace Lumapak::Core::Processes
