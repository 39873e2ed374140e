#pragma once
// A connected broker pipe as the framing and the event channel read it: the socket's failures
// become input/output errors, a fired token the cancellation.

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Processes/ProcessWaits.h"
#include "Lumapak/Platform/LocalSocket.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerStream.h"

#include <system_error>

namespace Vestrel::Ilvane::Policy::Client {

// Raises the token's cancellation, or a plain one when the token itself was not the cause.
[[noreturn]] inline void ThrowCanceled(const Lumapak::Core::Runtime::CancellationToken& token) {
    token.ThrowIfCancellationRequested();
    throw Lumapak::Core::OperationCanceledError("The operation was canceled.");
}

class PipeStream : public IBrokerStream {
public:
    explicit PipeStream(Lumapak::Platform::LocalSocket& socket) : socket_(socket) {}

    std::size_t Read(std::span<std::byte> buffer, const Lumapak::Core::Runtime::CancellationToken& token) override {
        Lumapak::Core::Processes::StopTokenBridge bridge(token);
        std::optional<std::size_t> got;
        try {
            got = socket_.Read(buffer, bridge.Token());
        } catch (const std::system_error& error) {
            throw Lumapak::Core::IoError(error.what());
        }
        if (!got) {
            ThrowCanceled(token);
        }
        return *got;
    }

    void Write(std::span<const std::byte> data, const Lumapak::Core::Runtime::CancellationToken& token) override {
        Lumapak::Core::Processes::StopTokenBridge bridge(token);
        bool written = false;
        try {
            written = socket_.Write(data, bridge.Token());
        } catch (const std::system_error& error) {
            throw Lumapak::Core::IoError(error.what());
        }
        if (!written) {
            ThrowCanceled(token);
        }
    }

    // A socket keeps nothing back: what Write handed over is on its way.
    void Flush(const Lumapak::Core::Runtime::CancellationToken&) override {}

private:
    Lumapak::Platform::LocalSocket& socket_;
};

} // namespace Vestrel::Ilvane::Policy::Client
