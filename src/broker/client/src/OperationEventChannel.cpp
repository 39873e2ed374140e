/*
 * Carries a broker operation's event frames from a pipe to the caller. Connect normalizes and
 * checks the name, opens the pipe, matches its server against the expected identity and then
 * builds the channel; Over takes a ready stream without these checks. ReadEvents hands out a
 * sequence whose Next pulls frames through ReadFrame, which decodes buffered bytes before it reads
 * more. The decoder, helloSeen_ and finishSeen_ belong to the channel, so a second sequence
 * continues where the first stopped. serverBound_ turns on the stricter rules about a repeated
 * Hello, data after Finish and a missing Finish.
 */
#include "Vestrel/Ilvane/Policy/Client/OperationEventChannel.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Processes/ProcessWaits.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/MachinePipe.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerClientException.h"
#include "Vestrel/Ilvane/Policy/Client/PipeServerInspection.h"
#include "Vestrel/Ilvane/Policy/Client/PipeStream.h"

#include <chrono>
#include <cstdio>
#include <system_error>

namespace Vestrel::Ilvane::Policy::Client {

namespace Platform = Lumapak::Platform;
using Api::EventFrame;
using Api::EventFrameException;
using Lumapak::Core::ArgumentError;
using Lumapak::Core::InvalidOperationError;
using Lumapak::Core::IoError;
using Lumapak::Core::OperationCanceledError;
using Lumapak::Core::Runtime::CancellationToken;
using Lumapak::Core::Runtime::CancellationTokenSource;

namespace {

constexpr std::chrono::milliseconds kConnectLimit{5000};
constexpr const char* kNotSameServer =
    "The operation event pipe server could not be authenticated as the broker instance that accepted the operation.";
constexpr std::uint16_t kHello = 0;
constexpr std::uint16_t kFinish = 2;

// Kinds 0 to 6 are handed to callers; Next drops a frame of kind 7 or above instead of failing.
bool IsKnownKind(std::uint16_t kind) { return kind <= 6; }

std::string Hex4(std::uint16_t kind) {
    // Four hex digits and the terminator fit in the 8 bytes, since a 16-bit kind has no more: 31
    // gives "001f".
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(kind));
    return text;
}

// The same-server check of a connected event pipe, then the caller's own.
void AuthenticateSameServer(const Platform::LocalSocket& pipe, const BrokerPipeServerIdentity& expected,
                            IBrokerServerAuthenticator* authenticator, const CancellationToken& token) {
    try {
        const BrokerPipeServerIdentity server = PipeServerIdentityReader::Read(pipe);
        // Both ids must match before the caller's authenticator is asked. The error thrown here is
        // caught by the catch-all below, so callers see kNotSameServer with this error as its
        // cause.
        if (server.ProcessId != expected.ProcessId || server.SessionId != expected.SessionId) {
            throw InvalidOperationError(
                "The event pipe server is not the broker instance that accepted the operation.");
        }
        if (authenticator != nullptr) {
            authenticator->Authenticate(server, token);
        }
    } catch (const OperationCanceledError&) {
        // Cancellation must keep its type, because Connect has a handler of its own for it that
        // sorts a timeout from the caller's cancellation.
        throw;
    } catch (...) {
        throw BrokerClientException(BrokerClientErrorKind::ServerAuthenticationFailed, kNotSameServer, std::nullopt,
                                    std::nullopt, nullptr, std::current_exception());
    }
}

} // namespace

// Members are destroyed in reverse order, so Stream goes before the Socket that Connect built it
// over. Socket stays empty for a channel made by Over.
struct OperationEventChannel::Connection {
    std::optional<Platform::LocalSocket> Socket;
    std::unique_ptr<IBrokerStream> Stream;
};

// The parameter has been moved from by the time stream_ is bound, so stream_ goes through
// connection_, which has to be declared before it in the class. The connection must already hold a
// stream.
OperationEventChannel::OperationEventChannel(std::unique_ptr<Connection> connection, bool serverBound)
    : connection_(std::move(connection)), stream_(*connection_->Stream), serverBound_(serverBound) {}

OperationEventChannel::~OperationEventChannel() = default;

std::unique_ptr<OperationEventChannel> OperationEventChannel::Over(std::unique_ptr<IBrokerStream> stream,
                                                                   bool serverBound) {
    auto connection = std::make_unique<Connection>();
    connection->Stream = std::move(stream);
    return std::unique_ptr<OperationEventChannel>(new OperationEventChannel(std::move(connection), serverBound));
}

std::string OperationEventChannel::NormalizePipeName(std::string_view name) {
    // Positions 0 to 3 hold \\.\, 4 to 7 the word pipe in any letter case and 8 the last
    // backslash, so \\.\PIPE\events gives events. The bare prefix gives an empty name, which
    // IsPlainPipeName then refuses.
    if (name.size() >= 9 && name.substr(0, 4) == "\\\\.\\" && name[8] == '\\' &&
        Lumapak::Core::Text::EqualsIgnoreCase(name.substr(4, 4), "pipe")) {
        return std::string(name.substr(9));
    }
    return std::string(name);
}

bool OperationEventChannel::IsPlainPipeName(std::string_view name) noexcept {
    // Dots are legal inside a name, so "." and ".." need their own refusal. Slashes and
    // backslashes fail the character test below: "a.b-1" passes, "a/b" does not.
    if (name.empty() || name.size() > 256 || name == "." || name == "..") {
        return false;
    }
    for (const char c : name) {
        if (!Lumapak::Core::Text::IsAsciiLetterOrDigit(c) && c != '.' && c != '_' && c != '-') {
            return false;
        }
    }
    return true;
}

std::unique_ptr<OperationEventChannel> OperationEventChannel::Connect(
    std::string_view pipeName, const BrokerPipeServerIdentity& expectedServer,
    std::shared_ptr<IBrokerServerAuthenticator> authenticator, const CancellationToken& token) {
    const std::string name = NormalizePipeName(pipeName);
    // The name comes from the broker's answer; only a plain name keeps the connection inside the
    // pipe namespace.
    if (!IsPlainPipeName(name)) {
        throw ArgumentError("The operation event channel pipe name must be a plain pipe name. (Parameter 'pipeName')");
    }
    // Called while its error is handled, which it carries as the inner one.
    const auto unavailable = [&name](const std::exception& error) {
        return BrokerClientException(BrokerClientErrorKind::BrokerUnavailable,
                                     "Unable to connect to the operation event channel pipe '" + name +
                                         "': " + error.what(),
                                     std::nullopt, std::nullopt, nullptr, std::current_exception());
    };
    auto connection = std::make_unique<Connection>();
    try {
        {
            // A pipe that does not exist yet is waited for, within this limit alone.
            auto limit = CancellationTokenSource::CreateLinked(token);
            // The limit covers authentication as well as connecting, and it ends with this block,
            // so later reads from the channel are not bound by it.
            limit.CancelAfter(kConnectLimit);
            const CancellationToken limitToken = limit.Token();
            const Lumapak::Core::Processes::StopTokenBridge bridge(limitToken);
            connection->Socket = Platform::ConnectMachinePipe(name, bridge.Token());
            if (!connection->Socket) {
                ThrowCanceled(limitToken);
            }
            AuthenticateSameServer(*connection->Socket, expectedServer, authenticator.get(), limitToken);
        }
        connection->Stream = std::make_unique<PipeStream>(*connection->Socket);
        return std::unique_ptr<OperationEventChannel>(new OperationEventChannel(std::move(connection), true));
    } catch (const OperationCanceledError&) {
        connection.reset();
        // The linked token fires for two reasons. If the caller cancelled, say after 2 s, its
        // cancellation passes on; if the 5000 ms ran out first, the caller gets a Timeout error.
        if (token.IsCancellationRequested()) {
            throw;
        }
        throw BrokerClientException(BrokerClientErrorKind::Timeout,
                                    "Timed out connecting to the operation event channel pipe '" + name + "'.",
                                    std::nullopt, std::nullopt, nullptr, std::current_exception());
    } catch (const BrokerClientException&) {
        connection.reset();
        throw;
    } catch (const std::system_error& error) {
        connection.reset();
        throw unavailable(error);
    } catch (const IoError& error) {
        connection.reset();
        throw unavailable(error);
    }
}

OperationEventSequence OperationEventChannel::ReadEvents(const CancellationToken& token) {
    // The sequence reads through this channel, so the channel must outlive it.
    return OperationEventSequence(*this, token);
}

void OperationEventChannel::EnforceHandshake(const EventFrame& frame) {
    // This part applies to unbound channels too: a first frame of an unknown kind is refused here,
    // before Next could skip it.
    if (!helloSeen_) {
        const auto* hello = dynamic_cast<const EventFrame::Hello*>(&frame);
        if (hello == nullptr) {
            throw EventFrameException("The event channel did not start with a Hello frame (got kind 0x" +
                                      Hex4(frame.Kind()) + ").");
        }
        if (hello->MajorVersion() != SupportedMajorVersion) {
            throw EventFrameException("Unsupported event channel protocol major version " +
                                      std::to_string(hello->MajorVersion()) + "; this client supports version " +
                                      std::to_string(SupportedMajorVersion) + ".");
        }
        helloSeen_ = true;
        return;
    }
    if (serverBound_ && frame.Kind() == kHello) {
        throw EventFrameException("The event channel sent more than one Hello.");
    }
}

std::shared_ptr<const EventFrame> OperationEventChannel::ReadFrame(const CancellationToken& token) {
    for (;;) {
        std::shared_ptr<const EventFrame> frame;
        if (decoder_.TryReadFrame(frame)) {
            EnforceHandshake(*frame);
            // Bytes left behind a decoded Finish were already buffered with it; data that arrives
            // by a later read is caught after stream_.Read below.
            if (serverBound_ && frame->Kind() == kFinish && !decoder_.Buffer().empty()) {
                throw EventFrameException("The event channel has data after Finish.");
            }
            if (frame->Kind() == kFinish) {
                finishSeen_ = true;
            }
            return frame;
        }
        const std::size_t got = stream_.Read(buffer_, token);
        if (got > 0) {
            if (serverBound_ && finishSeen_) {
                throw EventFrameException("The event channel has data after Finish.");
            }
            decoder_.Buffer().insert(decoder_.Buffer().end(), buffer_.begin(), buffer_.begin() + got);
            continue;
        }
        // A read of 0 bytes is the end of the stream. Leftover bytes are then a cut-off frame, an
        // error for bound and unbound channels alike; with none left, an unbound channel may end
        // without Finish.
        if (!decoder_.Buffer().empty()) {
            throw EventFrameException("The event channel was closed mid-frame; the frame stream is truncated.");
        }
        if (serverBound_ && !finishSeen_) {
            throw EventFrameException("The event channel was closed before Finish; captured output is incomplete.");
        }
        return nullptr;
    }
}

std::shared_ptr<const EventFrame> OperationEventSequence::Next(const CancellationToken& token) {
    if (finished_) {
        return nullptr;
    }
    // Either token stops the read: the one given to ReadEvents or the one given to this call.
    auto combined = CancellationTokenSource::CreateLinked(token_, token);
    for (;;) {
        auto frame = channel_.ReadFrame(combined.Token());
        if (frame == nullptr) {
            finished_ = true;
            return nullptr;
        }
        if (!IsKnownKind(frame->Kind())) {
            continue;
        }
        if (frame->Kind() == kFinish) {
            // The pass ends here without reading the pipe again.
            finished_ = true;
        }
        return frame;
    }
}

} // namespace Vestrel::Ilvane::Policy::Client
