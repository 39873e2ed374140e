#include "Lumapak/Core/Processes/ProcessWaits.h"

#include "Lumapak/Core/Errors.h"

namespace Lumapak::Core::Processes {

using Runtime::CancellationRegistration;
using Runtime::CancellationToken;
using Runtime::Task;
using Runtime::TaskCompletionSource;

StopTokenBridge::StopTokenBridge(const CancellationToken& token) {
    if (token.CanBeCanceled()) {
        registration_ = token.Register([this] { source_.request_stop(); });
    }
}

Task<void> WaitForExitAsync(const std::shared_ptr<Platform::Process>& process, const CancellationToken& token) {
    TaskCompletionSource<void> done;
    auto task = done.GetTask();
    if (token.IsCancellationRequested()) {
        done.SetCanceled();
        return task;
    }
    const auto key = process->OnExited([done]() mutable { done.TrySetResult(); });
    if (token.CanBeCanceled() && !task.IsCompleted()) {
        // The registration lives until the wait ends, whichever way.
        auto registration = std::make_shared<CancellationRegistration>();
        std::weak_ptr<Platform::Process> weak = process;
        *registration = token.Register([done, weak, key]() mutable {
            if (done.TrySetCanceled()) {
                if (auto owner = weak.lock()) {
                    owner->RemoveExitedCallback(key);
                }
            }
        });
        task.Then([registration](const Task<void>&) { registration->Unregister(); },
                  Runtime::TaskContinuation::Synchronous);
    }
    return task;
}

bool ReadText(Platform::ProcessOutputReader& reader, std::string& text, std::size_t maxUnits,
              const CancellationToken& token, std::size_t* unitsRead) {
    const StopTokenBridge bridge(token);
    return ReadText(reader, text, maxUnits, token, bridge, unitsRead);
}

bool ReadText(Platform::ProcessOutputReader& reader, std::string& text, std::size_t maxUnits,
              const CancellationToken& token, const StopTokenBridge& bridge, std::size_t* unitsRead) {
    // A read finds text waiting without looking at the stop token: a child that never pauses
    // must not outrun its cancellation.
    token.ThrowIfCancellationRequested();
    switch (reader.Read(text, maxUnits, bridge.Token(), unitsRead)) {
    case Platform::ReadStatus::Data: return true;
    case Platform::ReadStatus::EndOfStream: return false;
    case Platform::ReadStatus::Stopped: break;
    }
    throw OperationCanceledError("The operation was canceled.");
}

} // namespace Lumapak::Core::Processes
