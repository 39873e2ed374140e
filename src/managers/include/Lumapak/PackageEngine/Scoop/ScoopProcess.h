#pragma once
// Runs of Scoop's child processes: both output streams are read at the same time on the pool, so a
// child that writes much to either one never stalls, and every run has a time budget after which
// its whole process tree is killed. Stateless; any thread.

#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Runtime/Task.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Lumapak::Platform {
class Process;
}

namespace Lumapak::PackageEngine::Logging {
class ProcessTaskLogger;
}

namespace Lumapak::PackageEngine::Scoop {

// What one finished run printed.
struct ScoopRun {
    std::int32_t ExitCode = 0;
    std::vector<std::string> Lines;
    std::string ErrorText;

    bool operator==(const ScoopRun&) const = default;
};

class ScoopProcess {
public:
    using StartCallback = std::function<void(const std::shared_ptr<Platform::Process>&)>;

    // Starts the whole of a started process's output (or error) stream being read on the pool, kept
    // up to the listing output limit.
    static Core::Runtime::Task<std::string> ReadStdOutAsync(const std::shared_ptr<Platform::Process>& process);
    static Core::Runtime::Task<std::string> ReadStdErrAsync(const std::shared_ptr<Platform::Process>& process);
    // The task's text without surrounding white space once it finished within the time (waited on
    // Clock::Current()); the empty text when it did not, leaving it running, and when it failed
    // (logged as a warning).
    static std::string ReadWithTimeout(const Core::Runtime::Task<std::string>& reading,
                                       std::chrono::milliseconds timeout);

    // Starts the prepared process (no shell, no window, all streams redirected, input closed at
    // once), reads both streams together and waits for its end within the budget; `onStarted` runs
    // right after the start. The task log, when given, gets the output lines, then the error lines,
    // and is closed with the exit code (with -1 when the run did not end). Raises TimeoutError when
    // the budget ran out and OperationCanceledError when the token fired (the tree killed in both
    // cases), InvalidDataError when an output stream went beyond the listing output limit, and the
    // start's errors.
    static ScoopRun Run(const std::shared_ptr<Platform::Process>& process,
                        const std::shared_ptr<Logging::ProcessTaskLogger>& logger, std::chrono::nanoseconds budget,
                        const Core::Runtime::CancellationToken& token = {}, StartCallback onStarted = {});
};

} // namespace Lumapak::PackageEngine::Scoop
