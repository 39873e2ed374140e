#pragma once
// The console program's side of the command pipe: hands the raw argument vector to the desktop
// program that serves the pipe for the same user and workspace folder and returns its reply.

#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "VKZ/UpdateManager/Core/CliReply.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace VKZ::UpdateManager::Cli {

class CliPipe {
public:
    // The desktop program's reply, or none when no server accepted the connection within 1500 ms
    // (the caller then runs the command itself). Raises ArgumentError "Der CLI-Befehl ist zu
    // lang." before connecting when the request exceeds 65,536 bytes; every other failure
    // (cancellation, a peer of another user, a frame of bad length, a pipe closed before the
    // reply, a reply that is no JSON or the JSON null) propagates.
    static Lumapak::Core::Runtime::Task<std::optional<Core::CliReply>>
    TrySendAsync(const std::filesystem::path& workspaceFolder, std::span<const std::string> arguments,
                 Lumapak::Core::Runtime::CancellationToken token);
};

} // namespace VKZ::UpdateManager::Cli
