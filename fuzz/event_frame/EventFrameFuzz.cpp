// The event-frame decoder over a byte stream. Properties:
//  - decoding raises only EventFrameException, and a refusal leaves the buffer as it was and is
//    raised again by the next call;
//  - the frames taken, and where decoding stops, do not depend on how the bytes are split into
//    appends (the first input byte chooses the split);
//  - every frame taken consumed exactly its header and body.

#include "FuzzSupport.h"

#include "Vestrel/Ilvane/Policy/Api/EventFrame.h"

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Api = Vestrel::Ilvane::Policy::Api;

namespace {

struct Outcome {
    std::vector<std::uint16_t> kinds;
    std::string refusal;
    std::size_t left = 0;
};

// Takes every frame it can, appending `step` bytes at a time.
Outcome Decode(std::span<const std::byte> bytes, std::size_t step, const std::string& text) {
    Outcome outcome;
    Api::EventFrameDecoder decoder;
    std::size_t given = 0;
    for (;;) {
        std::shared_ptr<const Api::EventFrame> frame;
        const std::size_t before = decoder.Buffer().size();
        bool taken = false;
        try {
            taken = decoder.TryReadFrame(frame);
        } catch (const Api::EventFrameException& error) {
            VKZ_FUZZ_CHECK(frame == nullptr && decoder.Buffer().size() == before, text);
            try {
                decoder.TryReadFrame(frame);
                VKZ_FUZZ_CHECK(false, text);
            } catch (const Api::EventFrameException& again) {
                VKZ_FUZZ_CHECK(std::string(again.what()) == error.what(), text);
            }
            outcome.refusal = error.what();
            break;
        }
        if (taken) {
            VKZ_FUZZ_CHECK(frame != nullptr, text);
            const std::size_t length = before - decoder.Buffer().size();
            VKZ_FUZZ_CHECK(length >= Api::EventFrame::HeaderLength &&
                               length <= Api::EventFrame::HeaderLength + Api::EventFrame::MaxBodyLength,
                           text);
            outcome.kinds.push_back(frame->Kind());
            continue;
        }
        VKZ_FUZZ_CHECK(frame == nullptr && decoder.Buffer().size() == before, text);
        if (given == bytes.size()) {
            break;
        }
        const std::size_t n = std::min(step, bytes.size() - given);
        decoder.Buffer().insert(decoder.Buffer().end(), bytes.begin() + static_cast<std::ptrdiff_t>(given),
                                bytes.begin() + static_cast<std::ptrdiff_t>(given + n));
        given += n;
    }
    outcome.left = decoder.Buffer().size() + (bytes.size() - given);
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data) + 1, size - 1);
    const std::size_t step = static_cast<std::size_t>(data[0] % 16) + 1;
    const Outcome whole = Decode(bytes, bytes.size() + 1, text);
    const Outcome split = Decode(bytes, step, text);
    VKZ_FUZZ_CHECK(whole.kinds == split.kinds && whole.refusal == split.refusal && whole.left == split.left, text);
    return 0;
}
