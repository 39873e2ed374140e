#include "Lumapak/Core/Processes/ManagedProcessRunner.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Processes/ProcessWaits.h"
#include "Lumapak/Core/Runtime/ThreadPool.h"
#include "Lumapak/Core/Text/Formats.h"

#include <algorithm>
#include <system_error>

namespace Lumapak::Core::Processes {

using Runtime::CancellationToken;
using Runtime::CancellationTokenSource;
using Runtime::Task;

namespace {

// Past the limit, text is read only to be dropped, a pipe's worth at a time.
constexpr std::size_t kDiscardUnits = 64 * 1024;

ProcessRunResult Run(const std::shared_ptr<Platform::Process>& process, std::chrono::nanoseconds timeout,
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

    CancellationTokenSource timeoutSource;
    timeoutSource.CancelAfter(timeout);
    CancellationTokenSource linked = CancellationTokenSource::CreateLinked(timeoutSource.Token(), callerToken);
    const CancellationToken token = linked.Token();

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

    auto output = ManagedProcessRunner::ReadBoundedAsync(process->StandardOutput(), outputLimit, token);
    auto error = ManagedProcessRunner::ReadBoundedAsync(process->StandardError(), outputLimit, token);
    auto exited = WaitForExitAsync(process, token);
    auto all = Runtime::WhenAll(exited, output, error);
    try {
        all.Wait(token);
    } catch (const OperationCanceledError&) {
        ManagedProcessRunner::KillOwnedProcess(*process);
        ManagedProcessRunner::Observe(all);
        if (callerToken.IsCancellationRequested()) {
            throw OperationCanceledError("The operation was canceled.");
        }
        if (linked.IsCancellationRequested()) {
            throw TimeoutError(ManagedProcessRunner::TimeoutMessage(timeout));
        }
        throw;
    } catch (...) {
        ManagedProcessRunner::KillOwnedProcess(*process);
        ManagedProcessRunner::Observe(all);
        throw;
    }

    auto [standardOutput, outputTruncated] = std::move(output).Get();
    auto [standardError, errorTruncated] = std::move(error).Get();
    return ProcessRunResult{process->ExitCode(), std::move(standardOutput), std::move(standardError),
                            outputTruncated || errorTruncated};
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
    return Runtime::Run([process = std::move(process), timeout, cancellationToken, onStarted = std::move(onStarted),
                         outputLimit] { return Run(process, timeout, cancellationToken, onStarted, outputLimit); });
}

Task<std::pair<std::string, bool>> ManagedProcessRunner::ReadBoundedAsync(
    std::shared_ptr<Platform::ProcessOutputReader> reader, std::int32_t outputLimit,
    const CancellationToken& cancellationToken) {
    return Runtime::Run(
        [reader = std::move(reader), outputLimit, cancellationToken] {
            const Runtime::ThreadPool::BlockingScope blocking;
            const StopTokenBridge bridge(cancellationToken);
            const std::size_t limit = outputLimit > 0 ? static_cast<std::size_t>(outputLimit) : 0;
            std::string kept;
            std::size_t keptUnits = 0;
            bool truncated = false;
            std::string discarded;
            for (;;) {
                // Below the limit a read goes straight into the kept text, bounded by the room
                // left, which keeps the same text as cutting fixed chunks would.
                const std::size_t room = limit - keptUnits;
                std::string& target = room > 0 ? kept : discarded;
                const std::size_t before = target.size();
                std::size_t units = 0;
                if (!ReadText(*reader, target, room > 0 ? room : kDiscardUnits, cancellationToken, bridge, &units)) {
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
            return std::pair<std::string, bool>(std::move(kept), truncated);
        },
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
