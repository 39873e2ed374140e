/*
 * Sends one command to the process that serves the workspace folder's pipe and waits for its
 * answer. The request is serialised and measured first, then a pool task connects, checks who is
 * listening, writes the request and reads the reply. An empty result comes only from a connection
 * that was not made; whatever goes wrong after that is raised.
 */
#include "VKZ/UpdateManager/Cli/CliPipe.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Processes/ProcessWaits.h"
#include "Lumapak/Core/Runtime/ThreadPool.h"
#include "Lumapak/Platform/LocalSocket.h"
#include "Lumapak/Platform/ProcessToken.h"
#include "VKZ/UpdateManager/Core/CliJsonContext.h"
#include "VKZ/UpdateManager/Core/CliPipe.h"

#include <chrono>
#include <string>
#include <system_error>
#include <vector>

namespace VKZ::UpdateManager::Cli {

namespace {

using namespace Lumapak::Core;
using Runtime::CancellationToken;
using Runtime::CancellationTokenSource;

constexpr std::chrono::milliseconds kConnectLimit{1500};

// The listening end must be this user with this standing: another account that took the name gets
// neither the arguments nor the chance to answer in the owner's place.
void CheckListener(const Lumapak::Platform::LocalSocket& client) {
    const auto own = Lumapak::Platform::CurrentUserSid();
    const bool ownAdministrator = Lumapak::Platform::IsInBuiltInRole(Lumapak::Platform::BuiltInAdministratorsRole);
    Lumapak::Platform::LocalPeerIdentity peer;
    try {
        peer = client.Peer();
    } catch (const std::system_error&) {
        std::throw_with_nested(AccessError("Der Besitzer der CLI-Pipe lässt sich nicht feststellen."));
    }
    // An own SID that can't be determined counts as a mismatch. The same user with a different
    // administrator standing on the two ends is refused too.
    if (!own || peer.UserSid != *own || peer.Administrator != ownAdministrator) {
        throw AccessError("Die CLI-Pipe gehört einem anderen Konto.");
    }
}

std::optional<Lumapak::Platform::LocalSocket> Connect(const std::string& name, const CancellationToken& token) {
    // The linked source fires on the caller's cancellation or after the limit, whichever comes
    // first, so one token ends the connection attempt in both cases.
    auto limit = CancellationTokenSource::CreateLinked(token);
    limit.CancelAfter(kConnectLimit);
    const Processes::StopTokenBridge bridge(limit.Token());
    std::optional<Lumapak::Platform::LocalSocket> client;
    try {
        client = Lumapak::Platform::ConnectLocalSocket(name, bridge.Token());
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::permission_denied) {
            std::throw_with_nested(AccessError("Der Zugriff auf die CLI-Pipe wurde verweigert."));
        }
        std::throw_with_nested(IoError("Die CLI-Pipe ist nicht erreichbar."));
    }
    // Tells the two causes apart: the caller's cancellation is raised here, while an expired limit
    // leaves the client empty for the caller to handle.
    token.ThrowIfCancellationRequested();
    return client;
}

} // namespace

Lumapak::Core::Runtime::Task<std::optional<Core::CliReply>> CliPipe::TrySendAsync(
    const std::filesystem::path& workspaceFolder, std::span<const std::string> arguments,
    Lumapak::Core::Runtime::CancellationToken token) {
    // Refused before any connection, so the limit holds whether an owner runs or not.
    std::string request = Core::CliJsonContext::WriteStringArray(arguments);
    // Counts the bytes of the JSON text, not the arguments' characters; a request of exactly the
    // limit still passes. The error travels in the returned task, so the caller meets it at Get
    // like the others.
    if (request.size() > static_cast<std::size_t>(Core::CliPipe::MaxRequestLength)) {
        return Runtime::FromException<std::optional<Core::CliReply>>(
            std::make_exception_ptr(ArgumentError("Der CLI-Befehl ist zu lang.")));
    }
    // The task owns its folder and request, because the reference and the span belong to the
    // caller and may be gone when it runs.
    return Runtime::Run(
        [folder = workspaceFolder, request = std::move(request), token]() -> std::optional<Core::CliReply> {
            Runtime::ThreadPool::BlockingScope blocking;
            auto client = Connect(Core::CliPipe::Name(folder), token);
            // Only this way out lets the caller run the command itself. Once the request may have
            // been delivered, failures must throw, or the command could run twice.
            if (!client) {
                return std::nullopt;
            }
            // Closed on every way out (the object's end); that is the owner's only sign that we gave up.
            CheckListener(*client);
            Core::CliPipe::WriteAsync(*client, request, token).Get();
            const std::string body = Core::CliPipe::ReadAsync(*client, Core::CliPipe::MaxReplyLength, token).Get();
            auto reply = Core::CliJsonContext::ReadReply(body);
            if (!reply) {
                throw IoError("Die laufende VKZ-App hat keine CLI-Antwort geliefert.");
            }
            return reply;
        });
}

} // namespace VKZ::UpdateManager::Cli
