/*
 * Runs a Scoop process to its end within a time budget and an output limit, and hands back its
 * exit code, output lines and error text. Run copies the output to an optional task logger and
 * closes that logger on success and on failure alike. The separate readers take one stream of a
 * process as a task, which ReadWithTimeout turns into trimmed text.
 */
#include "Lumapak/PackageEngine/Scoop/ScoopProcess.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Processes/ManagedProcessRunner.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Logging/ProcessTaskLogger.h"
#include "Lumapak/PackageEngine/ManagerClasses/PackageManager.h"
#include "Lumapak/PackageEngine/Scoop/ScoopTable.h"
#include "Lumapak/Platform/Process.h"

#include <exception>

namespace Lumapak::PackageEngine::Scoop {

namespace {

using Core::Logging::Logger;
using Core::Processes::ManagedProcessRunner;
namespace Runtime = Core::Runtime;

// The read yields a pair, of which only the text is passed on; the flag beside it is dropped. The
// text is held to the same limit that Run uses.
Runtime::Task<std::string> ReadWhole(std::shared_ptr<Platform::ProcessOutputReader> reader) {
    return ManagedProcessRunner::ReadBoundedAsync(std::move(reader), ManagerClasses::PackageManager::ListingOutputLimit,
                                                  {})
        .Then([](const Runtime::Task<std::pair<std::string, bool>>& read) { return read.Get().first; },
              Runtime::TaskContinuation::Synchronous);
}

} // namespace

Runtime::Task<std::string> ScoopProcess::ReadStdOutAsync(const std::shared_ptr<Platform::Process>& process) {
    return ReadWhole(process->StandardOutput());
}

Runtime::Task<std::string> ScoopProcess::ReadStdErrAsync(const std::shared_ptr<Platform::Process>& process) {
    return ReadWhole(process->StandardError());
}

// A timeout and a failed read both give an empty string, so a caller cannot tell them from a
// process that printed nothing. On a timeout the reading task is not cancelled here.
std::string ScoopProcess::ReadWithTimeout(const Runtime::Task<std::string>& reading,
                                          std::chrono::milliseconds timeout) {
    try {
        if (!reading.WaitFor(timeout)) {
            return {};
        }
        return std::string(Core::Text::Trim(reading.Get()));
    } catch (const std::exception& error) {
        Logger::Warn(std::string("Could not read the output of a Scoop process: ") + error.what(), "ReadWithTimeout");
        return {};
    }
}

// A nonzero exit code is returned in the result and not thrown, so the caller has to look at it.
// Exceptions are left for runs that could not be completed or read in full.
ScoopRun ScoopProcess::Run(const std::shared_ptr<Platform::Process>& process,
                           const std::shared_ptr<Logging::ProcessTaskLogger>& logger, std::chrono::nanoseconds budget,
                           const Runtime::CancellationToken& token, StartCallback onStarted) {
    try {
        auto result = ManagedProcessRunner::RunAsync(process, budget, token, std::move(onStarted),
                                                     ManagerClasses::PackageManager::ListingOutputLimit)
                          .Get();
        ScoopRun run;
        run.ExitCode = result.ExitCode;
        run.Lines = ScoopTable::SplitLines(result.StandardOutput);
        run.ErrorText = std::move(result.StandardError);
        if (logger) {
            logger->AddToStdOut(run.Lines);
            if (!run.ErrorText.empty()) {
                logger->AddToStdErr(ScoopTable::SplitLines(run.ErrorText));
            }
        }
        // This check comes after the logging, so the log keeps the part that did arrive. The throw
        // lands in the handler below, which closes the logger with -1 in place of the exit code.
        if (result.OutputTruncated) {
            throw Core::InvalidDataError("Scoop's output exceeded its limit; the listing is incomplete.");
        }
        if (logger) {
            logger->Close(run.ExitCode);
        }
        return run;
    } catch (...) {
        if (logger) {
            try {
                logger->AddToStdErr(std::string_view("The Scoop process did not complete."));
                logger->Close(-1);
            } catch (const std::exception&) {
                // A logger closed meanwhile keeps what it had; the run's own error matters.
            }
        }
        throw;
    }
}

} // namespace Lumapak::PackageEngine::Scoop
