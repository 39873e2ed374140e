#pragma once
// The frames of an operation's event pipe, as the broker streams them: a little-endian header of
// body length (at most 65536) and kind, then the body. The system only decodes them; the order of
// frames (Hello first, Finish last) is the event channel's business, not the codec's.

#include "Lumapak/Core/Errors.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Vestrel::Ilvane::Policy::Api {

// A malformed frame. A text body that is no UTF-8 carries the text decoder's failure as Cause().
class EventFrameException : public Lumapak::Core::InvalidDataError {
public:
    explicit EventFrameException(const std::string& message);
    EventFrameException(const std::string& message, std::exception_ptr cause);
    const char* TypeName() const noexcept override { return "EventFrameException"; }
    const std::exception_ptr& Cause() const noexcept { return cause_; }

private:
    std::exception_ptr cause_;
};

// One decoded frame; immutable once decoded, so it may be handed to any thread. Frames have no
// equality of their own.
class EventFrame {
public:
    static constexpr std::uint32_t MaxBodyLength = 65536;
    static constexpr std::size_t HeaderLength = 6;

    class Hello;
    class StatusUpdated;
    class Finish;
    class Stdout;
    class Stderr;
    class StdoutOverflow;
    class StderrOverflow;
    class Unknown;

    virtual ~EventFrame() = default;
    virtual std::uint16_t Kind() const noexcept = 0;

    // The typed frame for a body of the given kind; a body of the wrong size for its kind, or a
    // text body that is no UTF-8, raises EventFrameException. Unassigned kinds give Unknown.
    static std::shared_ptr<const EventFrame> DecodeBody(std::uint16_t kind, std::span<const std::byte> body);
    // Raises EventFrameException unless the body is exactly `expected` bytes long.
    static void ExpectLength(std::uint16_t kind, std::span<const std::byte> body, std::size_t expected);
    // The body as text by strict UTF-8 (a leading byte-order mark is kept as U+FEFF); an
    // ill-formed sequence raises EventFrameException.
    static std::string DecodeUtf8(std::span<const std::byte> body);

protected:
    EventFrame() = default;
};

class EventFrame::Hello final : public EventFrame {
public:
    Hello(std::uint16_t major, std::uint16_t minor) : major_(major), minor_(minor) {}
    std::uint16_t Kind() const noexcept override { return 0; }
    std::uint16_t MajorVersion() const noexcept { return major_; }
    std::uint16_t MinorVersion() const noexcept { return minor_; }

private:
    std::uint16_t major_;
    std::uint16_t minor_;
};

class EventFrame::StatusUpdated final : public EventFrame {
public:
    std::uint16_t Kind() const noexcept override { return 1; }
};

// The end of the operation; its outcome is queried separately.
class EventFrame::Finish final : public EventFrame {
public:
    std::uint16_t Kind() const noexcept override { return 2; }
};

class EventFrame::Stdout final : public EventFrame {
public:
    explicit Stdout(std::string text) : text_(std::move(text)) {}
    std::uint16_t Kind() const noexcept override { return 3; }
    const std::string& Text() const noexcept { return text_; }

private:
    std::string text_;
};

class EventFrame::Stderr final : public EventFrame {
public:
    explicit Stderr(std::string text) : text_(std::move(text)) {}
    std::uint16_t Kind() const noexcept override { return 4; }
    const std::string& Text() const noexcept { return text_; }

private:
    std::string text_;
};

class EventFrame::StdoutOverflow final : public EventFrame {
public:
    explicit StdoutOverflow(std::uint32_t skipped) : skipped_(skipped) {}
    std::uint16_t Kind() const noexcept override { return 5; }
    std::uint32_t SkippedBytes() const noexcept { return skipped_; }

private:
    std::uint32_t skipped_;
};

class EventFrame::StderrOverflow final : public EventFrame {
public:
    explicit StderrOverflow(std::uint32_t skipped) : skipped_(skipped) {}
    std::uint16_t Kind() const noexcept override { return 6; }
    std::uint32_t SkippedBytes() const noexcept { return skipped_; }

private:
    std::uint32_t skipped_;
};

// A kind this system does not know, kept with its raw body.
class EventFrame::Unknown final : public EventFrame {
public:
    Unknown(std::uint16_t kind, std::vector<std::byte> body) : kind_(kind), body_(std::move(body)) {}
    std::uint16_t Kind() const noexcept override { return kind_; }
    const std::vector<std::byte>& Body() const noexcept { return body_; }

private:
    std::uint16_t kind_;
    std::vector<std::byte> body_;
};

// Takes complete frames off the start of a buffer that its owner keeps appending received bytes
// to. One owner, one flow of control at a time: no lock.
class EventFrameDecoder {
public:
    // The owner appends at the end; a frame not yet taken is never disturbed by appending.
    std::vector<std::byte>& Buffer() noexcept { return buffer_; }
    const std::vector<std::byte>& Buffer() const noexcept { return buffer_; }

    // True with the first frame when the buffer starts with a complete one, which is then removed;
    // false (frame empty, buffer unchanged) while less than a frame is there. A header announcing
    // more than 65536 bytes raises as soon as it is complete, and a body that does not decode
    // raises; either way the buffer is left as it was, so the next call raises the same again.
    bool TryReadFrame(std::shared_ptr<const EventFrame>& frame);

private:
    std::vector<std::byte> buffer_;
};

} // namespace Vestrel::Ilvane::Policy::Api
