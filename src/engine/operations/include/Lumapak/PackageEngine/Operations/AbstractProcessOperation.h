#pragma once
// An operation that runs one external program per attempt and turns its exit code and output into
// a verdict. Before every attempt a fresh process is prepared (the subclass fills in its start
// information in PrepareProcessStartInfo); the attempt streams the program's standard output one
// character at a time into the log, so that a progress line ended by a carriage return is shown
// (ProgressIndicator) and replaced by the next, and stores each line ended by a line feed as
// Information; text after the last line feed is stored as Information at the end. Standard error
// is logged as it arrives (short lines as progress), prompts on standard input are answered with
// empty lines, and the subclass judges the result in GetProcessVeredict.
//
// The process of an attempt never outlives the run: cancelling kills it with its descendants, and
// the next attempt's preparation, the end of the run and Dispose kill and release it.

#include "Lumapak/Core/Runtime/Event.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/PackageEngine/Operations/AbstractOperation.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::Platform {
class Process;
class ProcessStartInfo;
} // namespace Lumapak::Platform

namespace Lumapak::PackageEngine::Operations {

class AbstractProcessOperation : public AbstractOperation {
public:
    ~AbstractProcessOperation() override;

    // Kills the attempt's process with its descendants when it runs, and marks it killed. Does
    // nothing when no process was started or it has exited.
    void StopProcess();
    // As StopProcess, then waits for the process to end (without a time limit), and releases it.
    void DisposeProcess();
    // The operation killed the current attempt's process.
    bool ProcessWasKilled() const { return processWasKilled_.load(); }
    using AbstractOperation::Dispose;

    // The program file and argument text that mark a start information not filled in yet.
    static constexpr std::string_view kUnsetField = "lol";

protected:
    AbstractProcessOperation(bool queueEnabled, std::vector<InnerOperation> preOperations = {},
                             std::vector<InnerOperation> postOperations = {});

    // The verdict of an attempt: the process's exit code and the texts of the Information, Error
    // and StandardError lines the attempt wrote (as written, never redacted).
    virtual Core::Runtime::Task<OperationVeredict> GetProcessVeredict(int exitCode,
                                                                      std::vector<std::string> output) = 0;
    // Fills in the program file, the arguments, the environment and the rest of the attempt's
    // start information. An error raised here fails the run.
    virtual void PrepareProcessStartInfo() = 0;

    // The start information of the current attempt's process.
    Platform::ProcessStartInfo& StartInfo();
    // Empties the argument text and passes the given texts as the arguments, one each, in order.
    void SetArgumentVector(std::vector<std::string> arguments);
    // Variables the current attempt's child gets, each replacing every spelling of its name in the
    // start information's environment just before the start, after every other change of it. They
    // are never logged (they may hold credentials). Forgotten when the next attempt is prepared.
    void SetChildEnvironment(std::map<std::string, std::string> variables);
    // Refreshes the persisted environment and copies each changed variable (or its removal) into
    // the start information's environment.
    void RefreshProcessEnvironment();
    // Points the start information's temporary folder at the elevated scratch folder; gives it.
    std::filesystem::path RedirectWinGetTempFolder();
    // The elevation tool caches administrator rights before the next start.
    void SetCacheUacBeforeStart(bool value) { cacheUacBeforeStart_.store(value); }
    bool CacheUacBeforeStart() const { return cacheUacBeforeStart_.load(); }

    Core::Runtime::Task<OperationVeredict> PerformOperation() override;
    void OnRunCompleted() override;
    void Dispose(bool disposing) override;

private:
    void PrepareAttempt();
    std::shared_ptr<Platform::Process> CurrentProcess() const;
    static void CheckStartInfo(const Platform::ProcessStartInfo& info);
    // Runs the program to its end and gives its exit code in `exitCode`; gives a verdict instead
    // when the attempt ends without a result to judge (cancelled, or the elevation tool missing).
    std::optional<OperationVeredict> RunAttempt(int& exitCode);
    // Reads standard output to its end; false when the run was cancelled meanwhile.
    bool StreamStandardOutput(Platform::Process& process);
    std::vector<std::string> AttemptOutput() const;

    mutable std::mutex processMutex_;
    std::shared_ptr<Platform::Process> process_;
    std::map<std::string, std::string> childEnvironment_;
    Core::Runtime::Task<void> errorReader_;
    std::atomic<bool> processWasKilled_{false};
    std::atomic<bool> cacheUacBeforeStart_{false};
    Core::Runtime::EventSubscription cancelSubscription_;
    Core::Runtime::EventSubscription startingSubscription_;
};

} // namespace Lumapak::PackageEngine::Operations
