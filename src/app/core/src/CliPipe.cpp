/*
 * Serves command line requests over a local socket, one client at a time. ListenAsync claims a
 * name built from session, user and workspace folder, accepts a connection and waits for
 * HandleAsync to finish with it. HandleAsync checks the client's identity, reads one request, runs
 * it while a watcher looks for a disconnect, and sends one reply. Both directions use the same
 * frame: a four-byte length, lowest byte first, then the JSON body. Cancellation tokens are
 * bridged to stop tokens, so blocking socket calls end on shutdown or at a deadline.
 */
#include "VKZ/UpdateManager/Core/CliPipe.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Processes/ProcessWaits.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Runtime/ThreadPool.h"
#include "Lumapak/Core/Security/Sha256.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/ProcessToken.h"
#include "VKZ/UpdateManager/Core/CliCommands.h"
#include "VKZ/UpdateManager/Core/CliJsonContext.h"

#include <array>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace VKZ::UpdateManager::Core {

namespace {

using namespace Lumapak::Core;
namespace Platform = Lumapak::Platform;
using Lumapak::Core::Processes::StopTokenBridge;
using Runtime::CancellationToken;
using Runtime::CancellationTokenSource;
using Runtime::Task;

constexpr const char* kBadLength = "Ungültige Länge der CLI-Nachricht.";
constexpr const char* kEndOfStream = "Die CLI-Pipe wurde vor dem Ende der Nachricht geschlossen.";
constexpr const char* kBrokenPipe = "Die CLI-Pipe ist unterbrochen.";
constexpr const char* kOtherAccount = "CLI und VKZ müssen mit demselben Windows-Konto und denselben Rechten laufen.";
// HandleAsync sends this text to the client in a failure reply. Errors raised before the command
// runs, such as kOtherAccount, leave HandleAsync without a reply and reach only the listener's
// log.
constexpr const char* kReplyTooLarge =
    "Die CLI-Antwort ist zu groß. Bitte einen einzelnen Manager oder ein einzelnes Paket wählen.";

std::string Sha256HexUpper(std::string_view text) {
    return Lumapak::Core::Security::Sha256::HexUpper(Lumapak::Core::Security::Sha256::Of(text));
}

// Used when a socket call reports that it was stopped. ListenAsync catches this exception type
// separately to tell a shutdown from an ordinary failure.
[[noreturn]] void ThrowCanceled() { throw OperationCanceledError("Der Vorgang wurde abgebrochen."); }

// Fills buffer whole; false when the stream ended first.
bool ReadExactly(Platform::LocalSocket& stream, std::span<std::byte> buffer, const CancellationToken& token,
                 const StopTokenBridge& bridge) {
    // One read may deliver less than asked for, so the loop goes on with the rest: if 1 of 4
    // prefix bytes arrives, the next read gets a span of 3.
    while (!buffer.empty()) {
        token.ThrowIfCancellationRequested();
        std::optional<std::size_t> got;
        try {
            got = stream.Read(buffer, bridge.Token());
        } catch (const std::system_error&) {
            std::throw_with_nested(IoError(kBrokenPipe));
        }
        // No value means the wait was stopped, while a count of 0 means the stream has ended. The
        // two must stay apart, since the caller turns the second into an IoError.
        if (!got) {
            ThrowCanceled();
        }
        if (*got == 0) {
            return false;
        }
        buffer = buffer.subspan(*got);
    }
    return true;
}

void WriteAll(Platform::LocalSocket& stream, std::span<const std::byte> data, const StopTokenBridge& bridge) {
    bool written = false;
    try {
        written = stream.Write(data, bridge.Token());
    } catch (const std::system_error&) {
        std::throw_with_nested(IoError(kBrokenPipe));
    }
    // Like a read without a value, false stands for a stopped call; a broken connection arrives as
    // system_error.
    if (!written) {
        ThrowCanceled();
    }
}

void CheckSameIdentity(const Platform::LocalSocket& server) {
    const auto own = Platform::CurrentUserSid();
    const bool ownAdministrator = Platform::IsInBuiltInRole(Platform::BuiltInAdministratorsRole);
    std::optional<Platform::LocalPeerIdentity> peer;
    try {
        peer = server.Peer();
    } catch (const std::system_error&) {
        // No identity of the client: refused like another account.
    }
    // Fails closed: an unknown SID on either side is refused. The same account is refused too when
    // only one side has the administrator role.
    if (!own || !peer || peer->UserSid != *own || peer->Administrator != ownAdministrator) {
        throw AccessError(kOtherAccount);
    }
}

std::vector<std::string> RequestArguments(std::string_view body) {
    auto array = CliJsonContext::ReadStringArray(body);
    // The JSON null is refused here, but an empty array passes and gives an empty list, which is
    // why HandleAsync tests arguments.empty() before it takes the first one.
    if (!array) {
        throw InvalidDataError("Leerer CLI-Befehl.");
    }
    std::vector<std::string> arguments;
    arguments.reserve(array->size());
    for (auto& element : *array) {
        // A null argument is refused rather than turned into empty text, which would change the
        // command.
        if (!element) {
            throw InvalidDataError("Ungültige CLI-Argumente.");
        }
        arguments.push_back(std::move(*element));
    }
    return arguments;
}

} // namespace

std::string CliPipe::Name(const fs::path& workspaceFolder) {
    // Without a trailing separator (the system's own one after normalising), unless it is the root.
    fs::path normal = fs::absolute(workspaceFolder).lexically_normal();
    // "C:\work\" has no file name after normalising and becomes "C:\work", so both spellings give
    // one pipe name. "C:\" equals its root path and is left alone.
    if (!normal.has_filename() && normal != normal.root_path()) {
        normal = normal.parent_path();
    }
    const std::string folder = Lumapak::Platform::PathToUtf8(normal);
    const auto sid = Lumapak::Platform::CurrentUserSid();
    // Both ends must build exactly this text to meet. Upper case before hashing makes "C:\Work"
    // and "c:\work" the same folder, and the hash keeps that part at a fixed length whatever the
    // path. Without a SID its part stays empty.
    return "VKZ.UpdateManager.Cli.v1." + std::to_string(Lumapak::Platform::CurrentSessionId()) + "." +
           Text::ToUpperInvariant(sid.value_or("")) + "." + Sha256HexUpper(Text::ToUpperInvariant(folder));
}

// The task keeps only a reference to `stream`, so the stream must outlive it.
Task<std::string> CliPipe::ReadAsync(Stream& stream, std::int32_t maximumLength, CancellationToken token) {
    return Runtime::Run([&stream, maximumLength, token] {
        Runtime::ThreadPool::BlockingScope blocking;
        const StopTokenBridge bridge(token);
        std::array<std::byte, 4> prefix{};
        if (!ReadExactly(stream, prefix, token, bridge)) {
            throw IoError(kEndOfStream);
        }
        // Lowest byte first, whatever the machine's own order: 2C 01 00 00 gives 0x12C, a body of
        // 300 bytes.
        const auto raw = static_cast<std::uint32_t>(prefix[0]) | (static_cast<std::uint32_t>(prefix[1]) << 8) |
                         (static_cast<std::uint32_t>(prefix[2]) << 16) | (static_cast<std::uint32_t>(prefix[3]) << 24);
        const auto length = static_cast<std::int32_t>(raw);
        // Checked before the body is allocated, so a bad prefix cannot ask for a huge buffer. A
        // prefix with its top bit set turns negative in the cast, as FF FF FF FF becomes -1, and
        // is refused with the zero length.
        if (length <= 0 || length > maximumLength) {
            throw InvalidDataError(kBadLength);
        }
        std::string body(static_cast<std::size_t>(length), '\0');
        if (!ReadExactly(stream, std::as_writable_bytes(std::span(body)), token, bridge)) {
            throw IoError(kEndOfStream);
        }
        return body;
    });
}

Task<void> CliPipe::WriteAsync(Stream& stream, std::string_view body, CancellationToken token) {
    // The body is copied into the task, because the caller's view may end before the task runs;
    // `stream` is only referenced.
    return Runtime::Run([&stream, body = std::string(body), token] {
        Runtime::ThreadPool::BlockingScope blocking;
        token.ThrowIfCancellationRequested();
        const StopTokenBridge bridge(token);
        const auto length = static_cast<std::uint32_t>(body.size());
        // The counterpart of the decoding in ReadAsync: 300 is sent as 2C 01 00 00. The length
        // counts bytes, not characters.
        const std::array<std::byte, 4> prefix{
            static_cast<std::byte>(length & 0xFF), static_cast<std::byte>((length >> 8) & 0xFF),
            static_cast<std::byte>((length >> 16) & 0xFF), static_cast<std::byte>((length >> 24) & 0xFF)};
        WriteAll(stream, prefix, bridge);
        WriteAll(stream, std::as_bytes(std::span(body)), bridge);
    });
}

CliPipe::CommandRunner CliPipe::DefaultRunner() {
    // Handing the token on lets a disconnect seen by the watcher stop the running command.
    return [](VkzWorkspace& workspace, CliArguments arguments, CancellationToken token) {
        return CliCommands::ExecuteAsync(workspace, std::move(arguments), token, true);
    };
}

Task<void> CliPipe::CancelOnDisconnectAsync(Stream& pipe, CancellationTokenSource& commandSource,
                                            CancellationToken watchToken) {
    return Runtime::Run([&pipe, &commandSource, watchToken] {
        Runtime::ThreadPool::BlockingScope blocking;
        const StopTokenBridge bridge(watchToken);
        std::array<std::byte, 1> one{};
        try {
            // After its request the client has nothing more to send, so this read normally waits
            // until the connection ends. End of stream and an unexpected extra byte both count as
            // a disconnect; no value means the watch itself was stopped.
            if (!pipe.Read(one, bridge.Token())) {
                return;
            }
        } catch (const std::system_error&) {
            // A broken connection is a disconnect too.
        }
        // The read may also fail while the watch is being ended; the command is then not to be
        // cancelled.
        if (!watchToken.IsCancellationRequested()) {
            commandSource.Cancel();
        }
    });
}

Task<void> CliPipe::HandleAsync(Stream& server, VkzWorkspace& workspace, CancellationToken token, CommandRunner run) {
    return Runtime::Run([&server, &workspace, token, run = std::move(run)] {
        Runtime::ThreadPool::BlockingScope blocking;
        // Before anything is read: a client of another user never gets its request looked at.
        CheckSameIdentity(server);
        std::string body;
        {
            // The deadline covers the reading of the request alone, not the command. When it
            // passes, ReadAsync throws OperationCanceledError although `token` is not cancelled.
            auto deadline = CancellationTokenSource::CreateLinked(token);
            deadline.CancelAfter(RequestDeadline);
            body = ReadAsync(server, MaxRequestLength, deadline.Token()).Get();
        }
        const auto arguments = RequestArguments(body);

        auto commandSource = CancellationTokenSource::CreateLinked(token);
        auto watchSource = CancellationTokenSource::CreateLinked(token);
        // Started only once the body is complete, since the watcher reads from the same stream and
        // would otherwise swallow a byte of the request.
        auto watcher = CancelOnDisconnectAsync(server, commandSource, watchSource.Token());
        // Must run on each way out from here: the watcher holds references to `server` and
        // `commandSource`, so it has to be finished before they go.
        const auto endWatch = [&] {
            watchSource.Cancel();
            try {
                watcher.Wait();
            } catch (...) {
                // The watcher's own end tells nothing more.
            }
        };
        try {
            std::optional<CliReply> reply;
            try {
                reply = run(workspace, CliArguments::Parse(arguments), commandSource.Token()).Get();
            } catch (...) {
                // A request that was read always gets its reply: a refusal of the parser, or a
                // runner that failed instead of answering (a cancellation at shutdown among them).
                reply = CliCommands::Failure(arguments.empty() ? std::string() : arguments.front(),
                                             std::current_exception());
            }
            std::string json = CliJsonContext::WriteReply(*reply);
            // The limit is in bytes of JSON. The oversized reply is replaced by a failure for the
            // same command, so the client gets an explanation instead of a frame it would refuse.
            if (json.size() > static_cast<std::size_t>(MaxReplyLength)) {
                reply = CliCommands::Failure(reply->Output.Command, std::make_exception_ptr(IoError(kReplyTooLarge)));
                json = CliJsonContext::WriteReply(*reply);
            }
            // Not linked to the listener: a command cut short by the owner's shutdown still tells
            // its client so, within the same 10 s.
            CancellationTokenSource deadline;
            deadline.CancelAfter(ReplyDeadline);
            WriteAsync(server, json, deadline.Token()).Get();
        } catch (...) {
            endWatch();
            throw;
        }
        endWatch();
    });
}

Task<void> CliPipe::ListenAsync(const fs::path& workspaceFolder, VkzWorkspace& workspace, CancellationToken token,
                                CommandRunner run) {
    // Built before the task starts, so the task needs no reference to `workspaceFolder`.
    const std::string name = Name(workspaceFolder);
    return Runtime::Run([name, &workspace, token, run = std::move(run)] {
        Runtime::ThreadPool::BlockingScope blocking;
        std::optional<Platform::LocalSocketListener> listener;
        try {
            // The claim is made once for the life of the loop. If it fails, the task ends with an
            // IoError and no client is served.
            listener.emplace(Platform::LocalSocketListener::Claim(name));
        } catch (const std::system_error&) {
            std::throw_with_nested(
                IoError("Die CLI-Pipe " + name + " wird bereits von einem anderen Prozess bedient."));
        }
        const StopTokenBridge bridge(token);
        while (!token.IsCancellationRequested()) {
            try {
                auto server = listener->AcceptOne(bridge.Token());
                if (!server) {
                    break;
                }
                // Waiting here keeps requests from overlapping on the workspace; the next client
                // is accepted only when this one is done.
                HandleAsync(*server, workspace, token, run).Get();
                continue;
            } catch (const OperationCanceledError&) {
                // A request that ran into its deadline also ends as a cancellation. Only a
                // cancelled listener token ends the loop; otherwise the listener logs and carries
                // on.
                if (token.IsCancellationRequested()) {
                    break;
                }
                Logging::Logger::Warn(std::current_exception(), "ListenAsync");
            } catch (...) {
                Logging::Logger::Warn(std::current_exception(), "ListenAsync");
            }
            // Reached only after a failure, since `continue` skips it. The pause keeps a lasting
            // accept error from spinning the loop and filling the log.
            if (!Runtime::Clock::Current().SleepFor(PauseAfterFailure, token)) {
                break;
            }
        }
    });
}

} // namespace VKZ::UpdateManager::Core
