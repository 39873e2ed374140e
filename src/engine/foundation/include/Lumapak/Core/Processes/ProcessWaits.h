#pragma once
// Waits and stream reads on a child process (Lumapak/Platform/Process.h) that the engine's
// cancellation tokens can end: a fired token raises OperationCanceledError.

#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Platform/Process.h"

#include <memory>
#include <stop_token>
#include <string>

namespace Lumapak::Core::Processes {

// A std::stop_token that is stopped when the cancellation token fires, for as long as the
// bridge lives.
class StopTokenBridge {
public:
    explicit StopTokenBridge(const Runtime::CancellationToken& token);
    StopTokenBridge(const StopTokenBridge&) = delete;
    StopTokenBridge& operator=(const StopTokenBridge&) = delete;
    std::stop_token Token() const { return source_.get_token(); }

private:
    std::stop_source source_;
    Runtime::CancellationRegistration registration_;
};

// Completes when the started process has exited; cancelled when the token fires first. Blocks no
// thread while it waits.
Runtime::Task<void> WaitForExitAsync(const std::shared_ptr<Platform::Process>& process,
                                     const Runtime::CancellationToken& token);

// Platform::ProcessOutputReader::Read under a token: false at the end of the stream.
bool ReadText(Platform::ProcessOutputReader& reader, std::string& text, std::size_t maxUnits,
              const Runtime::CancellationToken& token, std::size_t* unitsRead = nullptr);
// The same for a run of reads under one bridge of the token, which saves registering with the
// token for every read.
bool ReadText(Platform::ProcessOutputReader& reader, std::string& text, std::size_t maxUnits,
              const Runtime::CancellationToken& token, const StopTokenBridge& bridge, std::size_t* unitsRead = nullptr);

} // namespace Lumapak::Core::Processes
