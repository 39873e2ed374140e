#pragma once
// The event pipe of one accepted operation: the channel connects to it, makes sure its server is
// the broker instance that accepted the operation, and hands out the decoded frames in the order
// the protocol allows (one Hello first, Finish last, nothing after it, no end before it).

#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Vestrel/Ilvane/Policy/Api/EventFrame.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerClientException.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerPipeServerIdentity.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerStream.h"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Vestrel::Ilvane::Policy::Client {

// A caller's own check of the event pipe's server, after the same-server check passed. It rejects
// the server by raising.
class IBrokerServerAuthenticator {
public:
    virtual ~IBrokerServerAuthenticator() = default;
    virtual void Authenticate(const BrokerPipeServerIdentity& server,
                              const Lumapak::Core::Runtime::CancellationToken& token) = 0;
};

class OperationEventChannel;

// One pass over a channel's frames. Unknown kinds are skipped; the pass ends after Finish.
class OperationEventSequence {
public:
    // The next frame, or none at the end. Either token (the one ReadEvents was given, or this one)
    // stops the read with OperationCanceledError. Protocol faults raise EventFrameException,
    // input/output errors of the pipe pass unchanged; after an error the channel is not read again.
    std::shared_ptr<const Api::EventFrame> Next(const Lumapak::Core::Runtime::CancellationToken& token = {});

private:
    friend class OperationEventChannel;
    OperationEventSequence(OperationEventChannel& channel, Lumapak::Core::Runtime::CancellationToken token)
        : channel_(channel), token_(std::move(token)) {}
    OperationEventChannel& channel_;
    Lumapak::Core::Runtime::CancellationToken token_;
    bool finished_ = false;
};

class OperationEventChannel {
public:
    static constexpr std::uint16_t SupportedMajorVersion = 1;

    // Connects to the event pipe `pipeName` (a plain name, or one behind the local pipe prefix
    // "\\.\pipe\", which is dropped) and checks that its server is `expectedServer` (same process
    // and session), then asks `authenticator` when one is given. A name that is not plain after the
    // prefix raises ArgumentError before anything is opened. The connection has 5 s, waiting for a
    // pipe that does not exist yet; running out is a Timeout failure, the caller's own cancellation
    // passes as OperationCanceledError. An unreachable pipe is BrokerUnavailable, a foreign server or
    // a refusing authenticator ServerAuthenticationFailed.
    static std::unique_ptr<OperationEventChannel> Connect(std::string_view pipeName,
                                                          const BrokerPipeServerIdentity& expectedServer,
                                                          std::shared_ptr<IBrokerServerAuthenticator> authenticator,
                                                          const Lumapak::Core::Runtime::CancellationToken& token);

    ~OperationEventChannel();
    OperationEventChannel(const OperationEventChannel&) = delete;
    OperationEventChannel& operator=(const OperationEventChannel&) = delete;

    // The pass over the frames; one at a time per channel.
    OperationEventSequence ReadEvents(const Lumapak::Core::Runtime::CancellationToken& token = {});

    // The name without the local pipe prefix (its backslashes and dot exactly, "pipe" in any case);
    // any other name unchanged.
    static std::string NormalizePipeName(std::string_view name);
    // 1 to 256 letters, digits, ".", "_" and "-", and neither "." nor "..": a name that stays inside
    // the pipe namespace whatever the platform makes of it.
    static bool IsPlainPipeName(std::string_view name) noexcept;

private:
    friend class OperationEventSequence;
    friend struct OperationEventChannelTestAccess;
    struct Connection;

    OperationEventChannel(std::unique_ptr<Connection> connection, bool serverBound);
    // Over a stream already connected. Only a channel with an expected server is server-bound; the
    // other mode exists for the tests of the frame rules.
    static std::unique_ptr<OperationEventChannel> Over(std::unique_ptr<IBrokerStream> stream, bool serverBound);

    // The next frame, none at the regular end of the stream.
    std::shared_ptr<const Api::EventFrame> ReadFrame(const Lumapak::Core::Runtime::CancellationToken& token);
    void EnforceHandshake(const Api::EventFrame& frame);

    std::unique_ptr<Connection> connection_;
    IBrokerStream& stream_;
    Api::EventFrameDecoder decoder_;
    std::array<std::byte, 8192> buffer_{};
    bool serverBound_;
    bool helloSeen_ = false;
    bool finishSeen_ = false;
};

} // namespace Vestrel::Ilvane::Policy::Client
