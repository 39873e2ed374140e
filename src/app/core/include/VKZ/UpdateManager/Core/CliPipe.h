#pragma once
// The command pipe between the console program and the process that owns the workspace: its name,
// its frames and the server side. One frame each way per connection: a 4-byte little-endian signed
// length, then that many bytes of UTF-8 JSON (the request: CliJsonContext's array of texts; the
// reply: one CliReply). On Linux the pipe is Lumapak/Platform/LocalSocket.h's socket of the name.
//
// The owner starts ListenAsync once, as a pool task, after its workspace is initialised, and at
// shutdown cancels the token and waits for the task.

#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Platform/LocalSocket.h"
#include "VKZ/UpdateManager/Core/CliArguments.h"
#include "VKZ/UpdateManager/Core/CliReply.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace VKZ::UpdateManager::Core {

class VkzWorkspace;

class CliPipe {
public:
    using CancellationToken = Lumapak::Core::Runtime::CancellationToken;
    using CancellationTokenSource = Lumapak::Core::Runtime::CancellationTokenSource;
    template <class T> using Task = Lumapak::Core::Runtime::Task<T>;
    using Stream = Lumapak::Platform::LocalSocket;
    // What the server runs for a parsed command; its task should end with the command's reply.
    using CommandRunner = std::function<Task<CliReply>(VkzWorkspace&, CliArguments, CancellationToken)>;

    static constexpr std::int32_t MaxRequestLength = 65'536;
    static constexpr std::int32_t MaxReplyLength = 67'108'864;
    static constexpr std::chrono::seconds RequestDeadline{10};
    static constexpr std::chrono::seconds ReplyDeadline{10};
    static constexpr std::chrono::milliseconds PauseAfterFailure{200};

    // "VKZ.UpdateManager.Cli.v1.<session id>.<user SID, upper-cased>.<SHA-256 of the folder>": the
    // digest, 64 upper-case hexadecimal digits, is of the folder made absolute, without one trailing
    // separator and upper-cased, so spellings of one folder that differ only so give one name.
    static std::string Name(const std::filesystem::path& workspaceFolder);

    // The body of one frame. Raises InvalidDataError "Ungültige Länge der CLI-Nachricht." for a
    // length of 0 or less or above maximumLength (the body is not read then), IoError when the
    // stream ends before the frame does or breaks, OperationCanceledError when the token fires.
    static Task<std::string> ReadAsync(Stream& stream, std::int32_t maximumLength, CancellationToken token);
    // Writes one frame: the length, then the body. Checks no limit. Raises IoError when the peer is
    // gone, OperationCanceledError when the token fires. The body is copied.
    static Task<void> WriteAsync(Stream& stream, std::string_view body, CancellationToken token);

    // The default command runner: CliCommands::ExecuteAsync with the final verification scan.
    static CommandRunner DefaultRunner();

    // Serves the pipe of the folder until the token is cancelled, then completes normally; one
    // client at a time. A failure while serving a client is logged as a warning (caller
    // "ListenAsync") and followed by a pause of 200 ms. Fails at once with IoError when another
    // listener owns the name (a live owner is never replaced): "Die CLI-Pipe <name> wird bereits von
    // einem anderen Prozess bedient.". The workspace must outlive the task.
    static Task<void> ListenAsync(const std::filesystem::path& workspaceFolder, VkzWorkspace& workspace,
                                  CancellationToken token, CommandRunner run = DefaultRunner());

    // Serves one connected client: checks that it runs as the same user with the same
    // administrator standing (AccessError "CLI und VKZ müssen mit demselben Windows-Konto und
    // denselben Rechten laufen." otherwise, before anything is read), reads its request within 10 s,
    // runs the command while watching for the client to go away, and writes the reply within 10 s.
    // Once the request is read a reply is always written: a parse refusal or a runner that fails
    // instead of answering becomes CliCommands::Failure's reply, and a command cancelled by the
    // token (the owner shutting down) still gets its reply written. A reply above 64 MiB is replaced
    // by the exit-4 error reply. Fails, with no reply written, for a
    // request of bad length, JSON, null or null element (InvalidDataError "Leerer CLI-Befehl." /
    // "Ungültige CLI-Argumente."). The stream and the workspace must outlive the task.
    static Task<void> HandleAsync(Stream& server, VkzWorkspace& workspace, CancellationToken token,
                                  CommandRunner run = DefaultRunner());

    // Reads one byte; when that read ends (data, end of stream or failure) while the watch token is
    // not cancelled, cancels the command's source. A cancelled watch token ends it quietly. The
    // stream and the source must outlive the task.
    static Task<void> CancelOnDisconnectAsync(Stream& pipe, CancellationTokenSource& commandSource,
                                              CancellationToken watchToken);
};

} // namespace VKZ::UpdateManager::Core
