/*
 * Runs an operation as a child process with redirected streams and turns its output and exit code
 * into a verdict. The OperationStarting event builds a fresh process and lets the subclass fill it
 * in; PerformOperation then checks the start information, starts the process, copies its output
 * into the log and hands exit code and lines to GetProcessVeredict, unless the attempt already
 * ended with a verdict. An attempt must be prepared before it is performed, because the start
 * information begins with placeholders. A cancel request may arrive meanwhile, so the current
 * process is guarded by processMutex_ and shared by pointer, and a flag records a kill.
 */
#include "Lumapak/PackageEngine/Operations/AbstractProcessOperation.h"
#include "Lumapak/PackageEngine/Operations/ProcessOutputTyper.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Processes/ManagedProcessRunner.h"
#include "Lumapak/Core/Processes/ProcessWaits.h"
#include "Lumapak/Core/Security/Elevation.h"
#include "Lumapak/Core/Security/ElevationCache.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/Process.h"
#include "Lumapak/Platform/ProcessEnvironment.h"
#include "Lumapak/Platform/TimeZone.h"
#include "StreamLines.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <sstream>
#include <system_error>
#include <utility>

namespace Lumapak::PackageEngine::Operations {

namespace Runtime = Core::Runtime;
using Core::InvalidOperationError;
using Core::OperationCanceledError;
using Core::Logging::Logger;
using Core::Processes::ManagedProcessRunner;
using Core::SettingsEngine::Settings;

namespace {

// The separator the run writes before an automatic retry; the verdict sees only what follows it.
constexpr std::string_view kRetrySeparator = "-----------------------";

std::string Trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    // Text made only of blanks has to leave here, since substr would throw for a start of npos.
    // Otherwise "  ab \r\n" has its first character at 2 and its last at 3, so 3 - 2 + 1 = 2
    // characters are kept.
    if (first == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The local date and time in the general form of the process's locale.
std::string LocalNow() {
    const std::tm local = Platform::LocalCalendarTime(std::chrono::system_clock::now());
    char stamp[64];
    // strftime returns 0 when the text does not fit and leaves the buffer unspecified; the length
    // of 0 then gives an empty string.
    const auto length = std::strftime(stamp, sizeof stamp, "%x %X", &local);
    return std::string(stamp, length);
}

// The code is written in decimal before std::hex takes effect. The unsigned cast shows a negative
// code as its 32-bit pattern, so -1 reads "-1" (0xFFFFFFFF).
std::string ReturnValueText(int exitCode) {
    std::ostringstream text;
    text << "Process return value: \"" << exitCode << "\" (0x" << std::uppercase << std::hex
         << static_cast<std::uint32_t>(exitCode) << ")";
    return text.str();
}

} // namespace

AbstractProcessOperation::AbstractProcessOperation(bool queueEnabled, std::vector<InnerOperation> preOperations,
                                                   std::vector<InnerOperation> postOperations)
    : AbstractOperation(queueEnabled, std::move(preOperations), std::move(postOperations)),
      process_(std::make_shared<Platform::Process>()) {
    // Both handlers hold a plain this, so the subscriptions must not outlive the object; the
    // destructor ends them. The second one puts PrepareAttempt ahead of every attempt, automatic
    // retries included.
    cancelSubscription_ = CancelRequested().Subscribe([this](AbstractOperation* const&) { StopProcess(); });
    startingSubscription_ = OperationStarting().Subscribe([this](AbstractOperation* const&) { PrepareAttempt(); });
}

AbstractProcessOperation::~AbstractProcessOperation() {
    // The handlers go first, so that a later event cannot start or stop a process on an object
    // being destroyed.
    cancelSubscription_.Unsubscribe();
    startingSubscription_.Unsubscribe();
    if (const auto process = CurrentProcess(); process && process->HasStarted()) {
        ManagedProcessRunner::KillOwnedProcess(*process);
    }
}

// The returned pointer keeps the process alive for the caller even if DisposeProcess swaps in
// another one meanwhile.
std::shared_ptr<Platform::Process> AbstractProcessOperation::CurrentProcess() const {
    std::lock_guard lock(processMutex_);
    return process_;
}

// The reference belongs to the process that is current at the call. PrepareAttempt and
// DisposeProcess replace that process, so fetch it again for each attempt instead of keeping it.
Platform::ProcessStartInfo& AbstractProcessOperation::StartInfo() {
    std::lock_guard lock(processMutex_);
    return process_->StartInfo();
}

void AbstractProcessOperation::SetArgumentVector(std::vector<std::string> arguments) {
    auto& info = StartInfo();
    // Only one form of arguments is kept: emptying the single string also removes the placeholder
    // PrepareAttempt put there.
    info.Arguments.clear();
    info.ArgumentList = std::move(arguments);
}

// The variables are only stored here and reach the start information just before the process
// starts. PrepareAttempt clears them, so they have to be set again for each attempt.
void AbstractProcessOperation::SetChildEnvironment(std::map<std::string, std::string> variables) {
    std::lock_guard lock(processMutex_);
    childEnvironment_ = std::move(variables);
}

void AbstractProcessOperation::RefreshProcessEnvironment() {
    const auto changed = RefreshPersistedEnvironment();
    auto& environment = StartInfo().Environment();
    // Only the names reported as changed are touched, so other entries of the child's environment
    // stay. A name this process no longer has is erased, or the child would still see its old
    // value.
    for (const auto& name : changed) {
        if (const auto value = Platform::GetEnvironmentVariable(name)) {
            environment[name] = *value;
        } else {
            environment.erase(name);
        }
    }
}

std::filesystem::path AbstractProcessOperation::RedirectWinGetTempFolder() {
    return Core::Data::AppPaths::RedirectTempToElevatedDirectory(StartInfo().Environment());
}

// Does nothing for a process that has not started or has already exited, so one that ended by
// itself is not marked as killed.
void AbstractProcessOperation::StopProcess() {
    const auto process = CurrentProcess();
    if (!process || !process->HasStarted() || process->HasExited()) {
        return;
    }
    ManagedProcessRunner::KillOwnedProcess(*process);
    processWasKilled_.store(true);
}

// The process is swapped out under the lock but killed and awaited outside it, so that the wait
// does not block CurrentProcess or StartInfo. The unstarted replacement keeps process_ from being
// null and makes a second call do nothing.
void AbstractProcessOperation::DisposeProcess() {
    std::shared_ptr<Platform::Process> process;
    {
        std::lock_guard lock(processMutex_);
        process = std::move(process_);
        process_ = std::make_shared<Platform::Process>();
    }
    if (process && process->HasStarted()) {
        if (!process->HasExited()) {
            ManagedProcessRunner::KillOwnedProcess(*process);
            processWasKilled_.store(true);
        }
        process->WaitForExit();
    }
}

void AbstractProcessOperation::OnRunCompleted() { DisposeProcess(); }

void AbstractProcessOperation::Dispose(bool disposing) {
    AbstractOperation::Dispose(disposing);
    DisposeProcess();
}

// Runs before every attempt: a fresh process whose start information the subclass fills in.
void AbstractProcessOperation::PrepareAttempt() {
    RefreshPersistedEnvironment();
    DisposeProcess();
    // Has to follow DisposeProcess, which sets the flag when it kills a leftover process;
    // otherwise the new attempt would end as Canceled.
    processWasKilled_.store(false);

    auto process = std::make_shared<Platform::Process>();
    auto& info = process->StartInfo();
    // CheckStartInfo insists on this value and on the three redirections; a subclass that changes
    // one of them makes the attempt throw.
    info.UseShellExecute = false;
    info.RedirectStandardOutput = true;
    info.RedirectStandardInput = true;
    info.RedirectStandardError = true;
    info.CreateNoWindow = true;
    info.StandardOutputEncoding = "UTF-8";
    info.StandardInputEncoding = "UTF-8";
    info.StandardErrorEncoding = "UTF-8";
    info.WorkingDirectory = Platform::GetKnownFolder(Platform::KnownFolder::UserProfile);
    // Placeholders that let CheckStartInfo notice a subclass that forgot to fill in the program or
    // its arguments.
    info.FileName = std::string(kUnsetField);
    info.Arguments = std::string(kUnsetField);
    {
        std::lock_guard lock(processMutex_);
        process_ = std::move(process);
        childEnvironment_.clear();
    }
    // Called outside the lock, because StartInfo and SetChildEnvironment take processMutex_
    // themselves, and after the swap, so that what the subclass sets lands in the new process.
    PrepareProcessStartInfo();
}

Runtime::Task<AbstractOperation::OperationVeredict> AbstractProcessOperation::PerformOperation() {
    int exitCode = 0;
    // A verdict here means that the attempt was cancelled or could not run; the exit code is
    // judged only when there is none.
    if (const auto verdict = RunAttempt(exitCode)) {
        return Runtime::FromResult(*verdict);
    }
    return GetProcessVeredict(exitCode, AttemptOutput());
}

void AbstractProcessOperation::CheckStartInfo(const Platform::ProcessStartInfo& info) {
    if (info.UseShellExecute) {
        throw InvalidOperationError("UseShellExecute must be set to false");
    }
    if (!info.RedirectStandardOutput) {
        throw InvalidOperationError("RedirectStandardOutput must be set to true");
    }
    if (!info.RedirectStandardInput) {
        throw InvalidOperationError("RedirectStandardInput must be set to true");
    }
    if (!info.RedirectStandardError) {
        throw InvalidOperationError("RedirectStandardError must be set to true");
    }
    if (Platform::PathToUtf8(info.FileName) == kUnsetField) {
        throw InvalidOperationError("StartInfo.FileName has not been set");
    }
    // Either form is enough, so a leftover placeholder is accepted once an argument vector is
    // there.
    if (info.Arguments == kUnsetField && info.ArgumentList.empty()) {
        throw InvalidOperationError("StartInfo.Arguments has not been set");
    }
}

// Gives Failure when the program is missing or refused, Canceled when the run was stopped, and
// none after an ordinary exit, whatever the exit code. Only with none may the caller judge
// exitCode. Violated start information and a cancellation before the start are thrown instead, for
// RunOneAttempt to turn into a verdict.
std::optional<AbstractOperation::OperationVeredict> AbstractProcessOperation::RunAttempt(int& exitCode) {
    const auto process = CurrentProcess();
    auto& info = process->StartInfo();
    CheckStartInfo(info);

    Line("Executing process with StartInfo:", LineType::VerboseDetails);
    Line(" - FileName: " + Quoted(Trimmed(Platform::PathToUtf8(info.FileName))), LineType::VerboseDetails);
    if (info.ArgumentList.empty()) {
        Line(" - Arguments: " + Quoted(Trimmed(info.Arguments)), LineType::VerboseDetails);
    } else {
        std::string arguments;
        for (const auto& argument : info.ArgumentList) {
            // The brackets show where each argument begins and ends: "install" and "a b" are
            // logged as [install] [a b].
            arguments += (arguments.empty() ? "[" : " [") + argument + "]";
        }
        Line(" - Arguments: " + arguments, LineType::VerboseDetails);
    }
    Line("Start Time: " + Quoted(LocalNow()), LineType::VerboseDetails);

    if (Trimmed(Platform::PathToUtf8(info.FileName)).empty()) {
        Line(
            Core::CoreTools::Translate("This operation requires administrator privileges, but the elevation tool could "
                                       "not be found. The operation cannot continue."),
            LineType::Error);
        return OperationVeredict::Failure;
    }
    const bool throughElevationTool = Platform::PathToUtf8(info.FileName) == Core::Data::CoreData::ElevationToolPath();
    if (throughElevationTool) {
        // A tool that no longer verifies refuses the run before anything of it starts.
        try {
            Core::Data::CoreData::CheckElevationToolBeforeStart(Platform::PathToUtf8(info.FileName));
        } catch (const Core::Error& refusal) {
            Line(refusal.what(), LineType::Error);
            return OperationVeredict::Failure;
        }
    }
    // Reading the request also clears it, so an automatic retry does not repeat the caching unless
    // it was requested again.
    if (cacheUacBeforeStart_.exchange(false)) {
        Core::Security::CacheUACForCurrentProcess().Get();
    }
    const auto token = CancellationToken();
    // The steps above can take a while, so a cancellation is honoured here before anything starts.
    // RunOneAttempt turns the exception into Canceled because the token is cancelled.
    if (token.IsCancellationRequested()) {
        throw OperationCanceledError("The operation was canceled.");
    }
    if (throughElevationTool) {
        Core::Security::PrepareForegroundForElevation();
    }
    {
        // Last, so that a refreshed persisted environment cannot take the helper's variables back.
        std::lock_guard lock(processMutex_);
        for (const auto& [name, value] : childEnvironment_) {
            Platform::ReplaceBlockVariable(info.Environment(), name, value);
        }
    }

    process->Start();
    // A cancel that came between the check above and Start found no started process, so
    // StopProcess had nothing to kill. This second check stops the process now.
    if (token.IsCancellationRequested()) {
        StopProcess();
        process->WaitForExit();
        return OperationVeredict::Canceled;
    }

    {
        const auto input = process->StandardInput();
        try {
            if (!Settings::Get(Settings::K::DisableNewProcessLineHandler)) {
                const Core::Processes::StopTokenBridge bridge(token);
                input->Write("\r\n\r\n\r\n\r\n\n", bridge.Token());
            }
        } catch (const std::system_error& error) {
            // A program that has already closed its input needs no answers.
            if (error.code() != std::errc::broken_pipe) {
                throw;
            }
        }
        // Closed whether or not the answers were written, so that a program that reads on meets
        // the end of its input instead of waiting.
        input->Close();
    }

    try {
        // The reader may outlive the operation, so it holds only a weak pointer and drops lines
        // that arrive afterwards.
        const std::weak_ptr<AbstractOperation> weak = weak_from_this();
        errorReader_ = detail::ReadLinesAsync(process->StandardError(), [weak](const std::string& line) {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            const auto text = Trimmed(line);
            // Text shorter than six characters counts as progress: "45%" has three and becomes a
            // ProgressIndicator, while "Error:" has six and stays StandardError. AttemptOutput
            // leaves progress lines out, so the verdict does not see them.
            const bool progress = text.size() < 6 || text.find("Waiting for another install...") != std::string::npos;
            self->Line(text, progress ? LineType::ProgressIndicator : LineType::StandardError);
        });
        ManagedProcessRunner::Observe(errorReader_);
    } catch (const InvalidOperationError& error) {
        Logger::Error(error, "PerformOperation");
    }

    // Standard error is read alongside, so that a child filling one pipe does not get stuck while
    // the other is being drained.
    bool cancelled = !StreamStandardOutput(*process);
    if (!cancelled) {
        try {
            Core::Processes::WaitForExitAsync(process, token).Wait(token);
            // The remaining error lines are awaited as well, so that they are in the log before
            // the verdict looks at it.
            if (errorReader_.IsValid()) {
                errorReader_.Wait(token);
            }
        } catch (const OperationCanceledError&) {
            // Only this run's own cancellation counts as Canceled; any other is passed on, and
            // RunOneAttempt makes it a Failure.
            if (!token.IsCancellationRequested()) {
                throw;
            }
            cancelled = true;
        }
    }
    if (cancelled) {
        // The kill comes from StopProcess; waiting here keeps the verdict from being given while
        // the process still runs.
        process->WaitForExit();
        return OperationVeredict::Canceled;
    }

    exitCode = process->ExitCode();
    Line("End Time: " + Quoted(LocalNow()), LineType::VerboseDetails);
    Line(ReturnValueText(exitCode), LineType::VerboseDetails);
    // The exit code of a killed process says nothing about the operation, so it must not reach
    // GetProcessVeredict.
    if (processWasKilled_.load() || token.IsCancellationRequested()) {
        return OperationVeredict::Canceled;
    }
    return std::nullopt;
}

// One character per read, so that a progress line reaches the listeners as soon as its carriage
// return was written.
bool AbstractProcessOperation::StreamStandardOutput(Platform::Process& process) {
    const auto token = CancellationToken();
    const auto output = process.StandardOutput();
    const Core::Processes::StopTokenBridge bridge(token);
    ProcessOutputTyper typer([this](const std::string& text, LineType type) { Line(text, type); });
    std::string character;
    try {
        while (true) {
            character.clear();
            if (!Core::Processes::ReadText(*output, character, 1, token, bridge)) {
                break;
            }
            typer.Feed(character);
        }
    } catch (const OperationCanceledError&) {
        if (!token.IsCancellationRequested()) {
            throw;
        }
        // False makes RunAttempt answer Canceled; typer.Finish is skipped on this path.
        return false;
    }
    typer.Finish();
    return true;
}

// Starts over at each retry separator, so the lines "a", separator, "b" give only "b". The
// separator must be of type VerboseDetails, so a program printing the same dashes does not reset
// the list, and its text must stay equal to the one RunAttempts writes.
std::vector<std::string> AbstractProcessOperation::AttemptOutput() const {
    std::vector<std::string> output;
    for (const auto& line : GetRawOutput()) {
        if (line.Type == LineType::VerboseDetails && line.Text == kRetrySeparator) {
            output.clear();
        } else if (line.Type == LineType::Information || line.Type == LineType::Error ||
                   line.Type == LineType::StandardError) {
            output.push_back(line.Text);
        }
    }
    return output;
}

} // namespace Lumapak::PackageEngine::Operations
