// The operation event channel's frame rules over the event pipe's bytes. The input's first byte
// chooses the mode (bound to a server or not) and how the rest is cut into reads. Properties:
//  - a pass raises only EventFrameException;
//  - a frame is given only after a Hello of major version 1 came first, a bound channel gives one
//    Hello at most, and nothing follows a Finish.

#include "FuzzSupport.h"
#include "PiecesStream.h"

#include "Vestrel/Ilvane/Policy/Client/OperationEventChannel.h"

#include <string>

namespace Client = Vestrel::Ilvane::Policy::Client;
namespace Api = Vestrel::Ilvane::Policy::Api;

namespace Vestrel::Ilvane::Policy::Client {
// The channel over a stream of the fuzzer's bytes.
struct OperationEventChannelTestAccess {
    static std::unique_ptr<OperationEventChannel> Over(std::unique_ptr<IBrokerStream> stream, bool serverBound) {
        return OperationEventChannel::Over(std::move(stream), serverBound);
    }
};
} // namespace Vestrel::Ilvane::Policy::Client

using VkzFuzz::PiecesStream;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VkzFuzz::ByteReader reader(data, size);
    const std::uint8_t choice = reader.Byte();
    const bool bound = (choice & 1) != 0;
    const std::size_t piece = 1 + (choice >> 1) % 64;
    const std::string bytes = reader.Rest();
    auto channel = Client::OperationEventChannelTestAccess::Over(std::make_unique<PiecesStream>(bytes, piece), bound);
    auto events = channel->ReadEvents();
    std::size_t hellos = 0;
    bool finished = false;
    try {
        while (const auto frame = events.Next()) {
            VKZ_FUZZ_CHECK(!finished, bytes);
            if (const auto* hello = dynamic_cast<const Api::EventFrame::Hello*>(frame.get())) {
                VKZ_FUZZ_CHECK(hellos > 0 || hello->MajorVersion() == 1, bytes);
                ++hellos;
            }
            VKZ_FUZZ_CHECK(hellos > 0, bytes);
            VKZ_FUZZ_CHECK(!bound || hellos == 1, bytes);
            VKZ_FUZZ_CHECK(frame->Kind() <= 6, bytes);
            finished = frame->Kind() == 2;
        }
    } catch (const Api::EventFrameException&) {
    }
    return 0;
}
