#pragma once
// One connected byte stream to the package broker, as the HTTP framing reads and writes it. The
// transport gives one per connection; tests give scripted ones.

#include "Lumapak/Core/Runtime/Cancellation.h"

#include <cstddef>
#include <span>

namespace Vestrel::Ilvane::Policy::Client {

class IBrokerStream {
public:
    virtual ~IBrokerStream() = default;
    // Reads what is there, up to buffer.size() bytes, waiting for at least one: the count, 0 at
    // the end of the stream. A failed read raises Lumapak::Core::IoError; a fired token raises
    // OperationCanceledError.
    virtual std::size_t Read(std::span<std::byte> buffer, const Lumapak::Core::Runtime::CancellationToken& token) = 0;
    // Hands all of data to the stream; failures as for Read.
    virtual void Write(std::span<const std::byte> data, const Lumapak::Core::Runtime::CancellationToken& token) = 0;
    // Pushes what was written on to the peer; failures as for Read.
    virtual void Flush(const Lumapak::Core::Runtime::CancellationToken& token) = 0;
};

} // namespace Vestrel::Ilvane::Policy::Client
