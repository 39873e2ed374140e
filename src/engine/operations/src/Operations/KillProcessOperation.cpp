/*
 * Closes the processes of a given name, first by asking the main window and, after a timeout, by
 * killing where that is allowed. CloseProcesses takes them one by one and goes on after one that
 * refuses, while PerformOperation turns its exceptions into verdicts. The token is checked around
 * the waits, so a cancelled run does not move on to the next process.
 */
#include "Lumapak/PackageEngine/Operations/KillProcessOperation.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Processes/CommandLineSafety.h"
#include "Lumapak/Core/Processes/ProcessWaits.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/Platform/RunningProcess.h"

#include <exception>

namespace Lumapak::PackageEngine::Operations {

namespace Runtime = Core::Runtime;
using Core::OperationCanceledError;
using Core::CoreTools::Translate;
using Core::SettingsEngine::Settings;

namespace {

bool EndsWithExeIgnoringCase(std::string_view name) {
    constexpr std::string_view suffix = ".exe";
    if (name.size() < suffix.size()) {
        return false;
    }
    const auto tail = name.substr(name.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        // Folds only A to Z, so the comparison does not depend on the locale; ".EXE" matches.
        const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
        if (c != suffix[i]) {
            return false;
        }
    }
    return true;
}

void ThrowIfCancelled(const Runtime::CancellationToken& token) {
    if (token.IsCancellationRequested()) {
        throw OperationCanceledError("The operation was canceled.");
    }
}

} // namespace

// The lookup uses the name made valid as a file name, while the texts show the name as given.
KillProcessOperation::KillProcessOperation(std::string_view processName, bool forceKill)
    : AbstractOperation(false), processName_(Core::Processes::MakeValidFileName(processName)), forceKill_(forceKill) {
    const std::string given(processName);
    auto& m = Metadata();
    m.Status = Translate("Closing process(es) {0}", given);
    m.Title = Translate("Closing process(es) {0}", given);
    m.OperationInformation = " ";
    m.SuccessTitle = Translate("Done!");
    m.SuccessMessage = Translate("Done!");
    m.FailureTitle = Translate("Failed to close process");
    m.FailureMessage = Translate("The process(es) {0} could not be closed", given);
}

// Drops one ".exe" in any case: "App.EXE" gives "App", and "App" stays as it is.
std::string KillProcessOperation::NameToLookFor(std::string_view processName) {
    if (EndsWithExeIgnoringCase(processName)) {
        processName.remove_suffix(4);
    }
    return std::string(processName);
}

Runtime::Task<AbstractOperation::OperationVeredict> KillProcessOperation::PerformOperation() {
    const auto token = CancellationToken();
    try {
        return Runtime::FromResult(CloseProcesses());
    } catch (const OperationCanceledError&) {
        // A cancellation error without a cancelled token did not come from this run's cancel, so
        // it is reported as a Failure.
        if (!token.IsCancellationRequested()) {
            Line(Core::DescribeException(std::current_exception()), LineType::Error);
            return Runtime::FromResult(OperationVeredict::Failure);
        }
        return Runtime::FromResult(OperationVeredict::Canceled);
    } catch (...) {
        Line(Core::DescribeException(std::current_exception()), LineType::Error);
        return Runtime::FromResult(OperationVeredict::Failure);
    }
}

AbstractOperation::OperationVeredict KillProcessOperation::CloseProcesses() {
    const auto token = CancellationToken();
    Line("Attempting to close all processes with name " + processName_ + "...", LineType::Information);
    bool failed = false;
    for (auto& process : Platform::RunningProcess::GetProcessesByName(NameToLookFor(processName_))) {
        ThrowIfCancelled(token);
        // A process that ended since the list was taken counts as closed. If no process matches at
        // all, the result is Success too.
        if (process.HasExited()) {
            continue;
        }
        const auto id = std::to_string(process.Id());
        Line("Attempting to close process " + processName_ + " with pid=" + id + "...", LineType::VerboseDetails);
        process.CloseMainWindow();
        {
            const Core::Processes::StopTokenBridge bridge(token);
            process.WaitForExit(kCloseTimeout, bridge.Token());
        }
        // The wait also ends early on a cancel, so this check must come before a still running
        // process is taken for a timeout.
        ThrowIfCancelled(token);
        if (process.HasExited()) {
            continue;
        }
        if (forceKill_ || Settings::Get(Settings::K::KillProcessesThatRefuseToDie)) {
            Line("Timeout for process " + processName_ + ", attempting to kill...", LineType::Information);
            process.Kill(true);
            const Core::Processes::StopTokenBridge bridge(token);
            // Waits in slices of an hour for as long as it takes; a cancel cuts the slice short
            // and leaves the loop by exception.
            while (!process.WaitForExit(std::chrono::hours(1), bridge.Token())) {
                ThrowIfCancelled(token);
            }
        } else {
            Line(processName_ + " with pid=" + id +
                     " did not exit and will not be killed. You can change this from Lumapak settings.",
                 LineType::Error);
            // One refusal makes the whole operation a Failure, but the remaining processes are
            // still tried.
            failed = true;
        }
    }
    return failed ? OperationVeredict::Failure : OperationVeredict::Success;
}

} // namespace Lumapak::PackageEngine::Operations
