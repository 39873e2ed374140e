/*
 * Runs a custom command line through the host's shell and turns its exit code into a verdict.
 * PerformOperation does the whole run synchronously in RunCommand, which starts the child, sends
 * both redirected streams to the operation's log and waits for the exit and for both readers. The
 * active process, guarded by its mutex, is what lets a cancel, a Dispose or the destructor reach
 * the child from outside that call. RunCommand therefore sets it before the start and clears it on
 * every way out after that.
 */
#include "Lumapak/PackageEngine/Operations/PrePostOperation.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Processes/ManagedProcessRunner.h"
#include "Lumapak/Core/Processes/ProcessWaits.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Operations/CustomCommandShell.h"
#include "Lumapak/Platform/Process.h"
#include "StreamLines.h"

#include <utility>

namespace Lumapak::PackageEngine::Operations {

namespace Runtime = Core::Runtime;
using Core::OperationCanceledError;
using Core::CoreTools::Translate;
using Core::Processes::ManagedProcessRunner;

PrePostOperation::PrePostOperation(std::string_view command)
    : AbstractOperation(true), command_(JoinCommandLines(command, HostCommandShell())) {
    auto& m = Metadata();
    m.Status = Translate("Running custom operation {0}", command_);
    m.Title = Translate("Custom operation");
    m.OperationInformation = " ";
    m.SuccessTitle = Translate("Done!");
    m.SuccessMessage = Translate("Done!");
    m.FailureTitle = Translate("Custom operation failed");
    m.FailureMessage = Translate("The custom operation {0} failed to run", command_);
    // The handler captures this, so the destructor unsubscribes first and only then stops the
    // child.
    cancelSubscription_ = CancelRequested().Subscribe([this](AbstractOperation* const&) { StopActiveProcess(); });
}

PrePostOperation::~PrePostOperation() {
    cancelSubscription_.Unsubscribe();
    StopActiveProcess();
}

void PrePostOperation::StopActiveProcess() {
    // Copies the shared pointer under the lock and kills outside it: the process object stays
    // alive meanwhile, and a slow kill holds up nobody waiting for the mutex. With no started,
    // still running child this does nothing, so it may be called repeatedly.
    std::shared_ptr<Platform::Process> process;
    {
        std::lock_guard lock(processMutex_);
        process = activeProcess_;
    }
    if (process && process->HasStarted() && !process->HasExited()) {
        ManagedProcessRunner::KillOwnedProcess(*process);
    }
}

void PrePostOperation::Dispose(bool disposing) {
    AbstractOperation::Dispose(disposing);
    StopActiveProcess();
}

Runtime::Task<AbstractOperation::OperationVeredict> PrePostOperation::PerformOperation() {
    return Runtime::FromResult(RunCommand());
}

AbstractOperation::OperationVeredict PrePostOperation::RunCommand() {
    RefreshPersistedEnvironment();
    Line("Running command " + command_, LineType::Information);

    const auto shell = InvocationFor(command_, HostCommandShell());
    auto process = std::make_shared<Platform::Process>();
    auto& info = process->StartInfo();
    info.FileName = Platform::PathFromUtf8(shell.FileName);
    info.Arguments = shell.Arguments;
    info.ArgumentList = shell.ArgumentList;
    info.RedirectStandardOutput = true;
    info.RedirectStandardError = true;
    info.UseShellExecute = false;
    info.CreateNoWindow = true;

    const auto token = CancellationToken();
    Runtime::Task<void> outputReader;
    Runtime::Task<void> errorReader;
    // The readers outlive this call only while the killed tree lets go of the pipes; they hold
    // the operation weakly.
    const std::weak_ptr<AbstractOperation> weak = weak_from_this();
    const auto writer = [weak](LineType type) {
        return [weak, type](const std::string& line) {
            if (const auto self = weak.lock(); self && !line.empty()) {
                self->Line(line, type);
            }
        };
    };
    // Shared ending of the normal and the failing path. StopActiveProcess takes processMutex_
    // itself, so it has to run before the lock below is taken. The slot is cleared only while it
    // still holds this run's process.
    const auto finish = [&] {
        if (process->HasStarted() && !process->HasExited()) {
            StopActiveProcess();
            process->WaitForExit();
        }
        std::lock_guard lock(processMutex_);
        if (activeProcess_ == process) {
            activeProcess_.reset();
        }
    };

    {
        std::lock_guard lock(processMutex_);
        activeProcess_ = process;
    }
    try {
        if (token.IsCancellationRequested()) {
            throw OperationCanceledError("The operation was canceled.");
        }
        process->Start();
        // A cancel that came before Start found a process not yet started and killed nothing, so
        // the token is asked again here.
        if (token.IsCancellationRequested()) {
            StopActiveProcess();
        }
        outputReader = detail::ReadLinesAsync(process->StandardOutput(), writer(LineType::Information));
        errorReader = detail::ReadLinesAsync(process->StandardError(), writer(LineType::StandardError));
        ManagedProcessRunner::Observe(outputReader);
        ManagedProcessRunner::Observe(errorReader);

        bool cancelled = false;
        try {
            Core::Processes::WaitForExitAsync(process, token).Wait(token);
            // Every line is in the log before the verdict.
            outputReader.Wait(token);
            errorReader.Wait(token);
        } catch (const OperationCanceledError&) {
            // A cancellation error that this operation's token did not cause counts as a failure
            // and goes on to the outer handler.
            if (!token.IsCancellationRequested()) {
                throw;
            }
            cancelled = true;
        }

        OperationVeredict verdict;
        if (cancelled) {
            // Waits without the token, which is cancelled by now, so that Canceled is returned
            // only once the child is gone.
            process->WaitForExit();
            verdict = OperationVeredict::Canceled;
        } else if (token.IsCancellationRequested()) {
            // The waits can all finish just as a cancel comes in. The token then outranks the exit
            // code, since a killed child's code says nothing about the command.
            verdict = OperationVeredict::Canceled;
        } else {
            const int exitCode = process->ExitCode();
            Line("Exit code is " + std::to_string(exitCode), LineType::Information);
            verdict = exitCode == 0 ? OperationVeredict::Success : OperationVeredict::Failure;
        }
        finish();
        return verdict;
    } catch (...) {
        finish();
        throw;
    }
}

} // namespace Lumapak::PackageEngine::Operations
