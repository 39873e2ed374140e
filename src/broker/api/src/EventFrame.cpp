/*
 * Turns a growing byte buffer into typed event frames. TryReadFrame reads the length and kind from
 * the header, waits until the whole body has arrived, lets DecodeBody choose the frame class for
 * the kind, and only then drops the bytes from the buffer. Data that breaks the format throws
 * EventFrameException, while incomplete data just returns false.
 */
#include "Vestrel/Ilvane/Policy/Api/EventFrame.h"

#include "Lumapak/Core/Text/Strings.h"

#include <cstdio>
#include <string_view>
#include <utility>

namespace Vestrel::Ilvane::Policy::Api {

namespace {

// The low byte comes first: bytes 34 12 (hex) give 0x1234. The span must hold at least two bytes,
// which callers ensure by checking lengths beforehand.
std::uint16_t ReadU16(std::span<const std::byte> bytes) {
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[0]) | (std::to_integer<unsigned>(bytes[1]) << 8));
}

std::uint32_t ReadU32(std::span<const std::byte> bytes) {
    // Each byte is widened to 32 bits before the shift, so a top byte of 0x80 or more does not run
    // into the sign bit of an int.
    return std::to_integer<std::uint32_t>(bytes[0]) | (std::to_integer<std::uint32_t>(bytes[1]) << 8) |
           (std::to_integer<std::uint32_t>(bytes[2]) << 16) | (std::to_integer<std::uint32_t>(bytes[3]) << 24);
}

} // namespace

EventFrameException::EventFrameException(const std::string& message) : InvalidDataError(message) {}

EventFrameException::EventFrameException(const std::string& message, std::exception_ptr cause)
    : InvalidDataError(message), cause_(std::move(cause)) {}

// A kind 5 frame with three bytes gives "Frame kind 0x0005 expects a body of 4 bytes, got 3."
void EventFrame::ExpectLength(std::uint16_t kind, std::span<const std::byte> body, std::size_t expected) {
    if (body.size() != expected) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(kind));
        throw EventFrameException("Frame kind 0x" + std::string(hex) + " expects a body of " +
                                  std::to_string(expected) + " bytes, got " + std::to_string(body.size()) + ".");
    }
}

// Each body is checked on its own, so a sender must not split a multi-byte character between two
// frames.
std::string EventFrame::DecodeUtf8(std::span<const std::byte> body) {
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    if (!Lumapak::Core::Text::IsValidUtf8(text)) {
        // The cause names where decoding stopped, for whoever logs the failure.
        std::size_t pos = 0;
        std::size_t bad = 0;
        while (pos < text.size()) {
            bad = pos;
            const char32_t cp = Lumapak::Core::Text::DecodeUtf8(text, pos);
            // U+FFFD marks a decoding failure but can also be real text, encoded as EF BF BD. A
            // three-byte step that starts with 0xEF is taken as the real character, and the scan
            // goes on.
            if (cp == 0xFFFD && !(pos - bad == 3 && static_cast<unsigned char>(text[bad]) == 0xEF)) {
                break;
            }
        }
        throw EventFrameException("Stdout/stderr frame body is not valid UTF-8.",
                                  std::make_exception_ptr(Lumapak::Core::InvalidDataError(
                                      "Ill-formed UTF-8 sequence at byte offset " + std::to_string(bad) + ".")));
    }
    return std::string(text);
}

std::shared_ptr<const EventFrame> EventFrame::DecodeBody(std::uint16_t kind, std::span<const std::byte> body) {
    switch (kind) {
    case 0: ExpectLength(kind, body, 4); return std::make_shared<const Hello>(ReadU16(body), ReadU16(body.subspan(2)));
    case 1: ExpectLength(kind, body, 0); return std::make_shared<const StatusUpdated>();
    case 2: ExpectLength(kind, body, 0); return std::make_shared<const Finish>();
    case 3: return std::make_shared<const Stdout>(DecodeUtf8(body));
    case 4: return std::make_shared<const Stderr>(DecodeUtf8(body));
    case 5: ExpectLength(kind, body, 4); return std::make_shared<const StdoutOverflow>(ReadU32(body));
    case 6: ExpectLength(kind, body, 4); return std::make_shared<const StderrOverflow>(ReadU32(body));
    // A kind not listed above is kept with its raw bytes instead of being refused, so reading can
    // continue with the next frame.
    default: return std::make_shared<const Unknown>(kind, std::vector<std::byte>(body.begin(), body.end()));
    }
}

// Call it again until it returns false, since one buffer may hold several frames. False leaves the
// buffer as it was and `frame` empty.
bool EventFrameDecoder::TryReadFrame(std::shared_ptr<const EventFrame>& frame) {
    frame.reset();
    const std::span<const std::byte> bytes(buffer_);
    if (bytes.size() < EventFrame::HeaderLength) {
        return false;
    }
    const std::uint32_t length = ReadU32(bytes);
    // Tested before waiting for the body, so an oversized length fails at once and the buffer is
    // not filled up to it.
    if (length > EventFrame::MaxBodyLength) {
        throw EventFrameException("Frame body size " + std::to_string(length) + " exceeds the maximum of " +
                                  std::to_string(EventFrame::MaxBodyLength) + " bytes.");
    }
    const std::size_t total = EventFrame::HeaderLength + length;
    if (bytes.size() < total) {
        return false;
    }
    // The body span points into buffer_, so decoding must come before the erase. If decoding
    // throws, the frame stays in the buffer and the next call meets it again.
    auto decoded = EventFrame::DecodeBody(ReadU16(bytes.subspan(4)), bytes.subspan(EventFrame::HeaderLength, length));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(total));
    frame = std::move(decoded);
    return true;
}

} // namespace Vestrel::Ilvane::Policy::Api
