#pragma once
// A test-defined operation whose every hook is scripted, and a recorder of everything an operation
// raises, in order, as short texts ("status Running", "line I:Starting operation...", "starting").

#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Operations/AbstractOperation.h"
#include "Lumapak/PackageEngine/Operations/CustomCommandShell.h"
#include "Lumapak/Platform/PathText.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace OperationTest {

using Lumapak::PackageEngine::Operations::AbstractOperation;
using LineType = AbstractOperation::LineType;
using OperationStatus = AbstractOperation::OperationStatus;
using OperationVeredict = AbstractOperation::OperationVeredict;
namespace Runtime = Lumapak::Core::Runtime;

inline char Letter(LineType type) {
    switch (type) {
    case LineType::VerboseDetails: return 'V';
    case LineType::ProgressIndicator: return 'P';
    case LineType::Information: return 'I';
    case LineType::Error: return 'E';
    case LineType::StandardError: return 'S';
    }
    return '?';
}

class ScriptedOperation : public AbstractOperation {
public:
    using Attempt = std::function<OperationVeredict(ScriptedOperation&, int attempt)>;

    explicit ScriptedOperation(std::string name = "op", bool queueEnabled = false, std::vector<InnerOperation> pre = {},
                               std::vector<InnerOperation> post = {})
        : AbstractOperation(queueEnabled, std::move(pre), std::move(post)), name_(std::move(name)) {
        auto& m = Metadata();
        m.Title = name_ + " title";
        m.Status = name_ + " status";
        m.OperationInformation = name_ + " info";
        m.SuccessTitle = name_ + " done";
        m.SuccessMessage = name_ + " succeeded";
        m.FailureTitle = name_ + " broke";
        m.FailureMessage = name_ + " failed";
    }

    static std::shared_ptr<ScriptedOperation> Make(std::string name = "op", bool queueEnabled = false,
                                                   std::vector<InnerOperation> pre = {},
                                                   std::vector<InnerOperation> post = {}) {
        return std::make_shared<ScriptedOperation>(std::move(name), queueEnabled, std::move(pre), std::move(post));
    }

    // Hooks; unset ones keep the base behaviour (attempt: Success).
    Attempt attempt;
    std::function<std::optional<std::string>()> refusal;
    std::function<bool()> verify;
    std::function<std::vector<InnerOperation>()> attemptPreOperations;
    // None: the real refresh of the stored environment.
    std::optional<std::vector<std::string>> environmentChanges;

    std::atomic<int> attempts{0};
    std::atomic<int> refusalCalls{0};
    std::atomic<int> attemptPreOperationCalls{0};
    std::atomic<int> completedRuns{0};

    const std::string& Name() const { return name_; }
    using AbstractOperation::Dispose;

    // Blocks the calling attempt until Release(), whatever the run's token says, so a test decides
    // exactly when the attempt goes on. Started() completes when an attempt waits here.
    void Hold() {
        started_.TrySetResult();
        released_.GetTask().Wait();
    }
    void Release() { released_.TrySetResult(); }
    Runtime::Task<void> Started() const { return started_.GetTask(); }

protected:
    Runtime::Task<OperationVeredict> PerformOperation() override {
        const int number = ++attempts;
        return Runtime::FromResult(attempt ? attempt(*this, number) : OperationVeredict::Success);
    }
    Runtime::Task<std::optional<std::string>> RefusalBeforeStartAsync() override {
        ++refusalCalls;
        return Runtime::FromResult(refusal ? refusal() : std::optional<std::string>());
    }
    Runtime::Task<bool> VerifySuccessAsync() override { return Runtime::FromResult(verify ? verify() : true); }
    std::vector<InnerOperation> GetAttemptPreOperations() override {
        ++attemptPreOperationCalls;
        return attemptPreOperations ? attemptPreOperations() : std::vector<InnerOperation>{};
    }
    void OnRunCompleted() override { ++completedRuns; }
    std::vector<std::string> RefreshStoredEnvironment() override {
        return environmentChanges ? *environmentChanges : AbstractOperation::RefreshStoredEnvironment();
    }

private:
    std::string name_;
    Runtime::TaskCompletionSource<void> started_;
    Runtime::TaskCompletionSource<void> released_;
};

// Records the events of one operation in the order they were raised.
class EventRecorder {
public:
    explicit EventRecorder(AbstractOperation& operation) {
        using Sender = AbstractOperation* const&;
        subscriptions_.push_back(operation.StatusChanged().Subscribe([this](Sender, const OperationStatus& status) {
            Add("status " + Lumapak::PackageEngine::Enums::ToString(status));
        }));
        subscriptions_.push_back(
            operation.LogLineAdded().Subscribe([this](Sender, const std::string& text, const LineType& type) {
                Add(std::string("line ") + Letter(type) + ":" + text);
            }));
        const std::pair<AbstractOperation::SenderEvent*, const char*> plain[] = {
            {&operation.Enqueued(), "enqueued"},
            {&operation.OperationStarting(), "starting"},
            {&operation.OperationSucceeded(), "succeeded"},
            {&operation.OperationFailed(), "failed"},
            {&operation.CancelRequested(), "cancel-requested"},
            {&operation.RunFinished(), "finished"},
            {&operation.OutputRetyped(), "retyped"},
        };
        for (const auto& [event, name] : plain) {
            subscriptions_.push_back(event->Subscribe([this, name = std::string(name)](Sender) { Add(name); }));
        }
    }

    std::vector<std::string> Events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> StartingWith(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& e : Events()) {
            if (e.rfind(prefix, 0) == 0) {
                out.push_back(e);
            }
        }
        return out;
    }
    int Count(const std::string& event) const {
        int n = 0;
        for (const auto& e : Events()) {
            n += e == event ? 1 : 0;
        }
        return n;
    }

private:
    void Add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<Runtime::EventSubscription> subscriptions_;
};

// The stored lines as "I:text".
inline std::vector<std::string> Lines(const std::vector<AbstractOperation::OutputLine>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        out.push_back(std::string(1, Letter(line.Type)) + ":" + line.Text);
    }
    return out;
}

// Runs `operation`, whose tool prints "child <pid>" once it has started a child of its own, cancels
// it as soon as that line is logged, and waits for the run's end (20 s at most for each). The child's
// process id, or -1 when the line never came or the run did not end.
inline int RunAndCancelOnceChildStarted(const std::shared_ptr<AbstractOperation>& operation) {
    Lumapak::Core::Runtime::TaskCompletionSource<std::string> child;
    auto subscription =
        operation->LogLineAdded().Subscribe([&](AbstractOperation* const&, const std::string& text, const LineType&) {
            if (text.rfind("child ", 0) == 0) {
                child.TrySetResult(text.substr(6));
            }
        });
    auto run = operation->MainThread();
    if (!child.GetTask().WaitFor(std::chrono::seconds(20))) {
        return -1;
    }
    const int pid = std::stoi(child.GetTask().Get());
    operation->Cancel();
    return run.WaitFor(std::chrono::seconds(20)) ? pid : -1;
}

// The tests' child program (tests/support/process-child), as a full path in this system's form.
inline std::filesystem::path ChildProgram() {
    return std::filesystem::absolute(Lumapak::Platform::PathFromUtf8(VKZ_PROCESS_CHILD_PROGRAM)).make_preferred();
}

// A custom command's text for the interpreter this system runs custom commands with.
inline std::string ForHostShell(std::string posixShell, std::string windowsCommandProcessor) {
    using Lumapak::PackageEngine::Operations::CommandShell;
    return Lumapak::PackageEngine::Operations::HostCommandShell() == CommandShell::PosixShell
               ? std::move(posixShell)
               : std::move(windowsCommandProcessor);
}

// English texts whatever the machine's language.
inline void UseEnglish() { Lumapak::Core::CoreTools::ReloadLanguageEngineInstance("en"); }

} // namespace OperationTest
