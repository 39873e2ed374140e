/*
 * Exercises EventFrameDecoder, which cuts a byte stream into frames, and EventFrame::DecodeBody,
 * which turns a kind and a body into a typed frame. On the wire a frame is a six-byte header, four
 * bytes of body length and two of kind, both little-endian, followed by the body. The helpers
 * build such bytes and put them straight into the decoder's own buffer. TryReadFrame then takes a
 * whole frame off the front, returns false while bytes are lacking, or throws EventFrameException
 * and leaves the buffer as it was.
 */
#include "Vestrel/Ilvane/Policy/Api/EventFrame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Api = Vestrel::Ilvane::Policy::Api;
using Api::EventFrame;
using Api::EventFrameDecoder;
using Api::EventFrameException;

namespace {

using Bytes = std::vector<std::byte>;

// Takes ints because std::byte has no implicit conversion from them, so character and hex literals
// can be mixed freely in one list. Values are expected to lie in 0 to 255; the cast drops higher
// bits.
Bytes Of(std::initializer_list<int> values) {
    Bytes out;
    for (const int v : values) {
        out.push_back(static_cast<std::byte>(v));
    }
    return out;
}

// Builds a header whose length need not match a real body, which lets a test announce sizes it
// does not send. Length 65537 (0x00010001) with kind 3 gives 01 00 01 00 03 00.
Bytes Header(std::uint32_t length, std::uint16_t kind) {
    return Of({static_cast<int>(length & 0xFF), static_cast<int>((length >> 8) & 0xFF),
               static_cast<int>((length >> 16) & 0xFF), static_cast<int>(length >> 24), kind & 0xFF, kind >> 8});
}

// Derives the length from the body, so a frame made here is consistent in its framing and can be
// wrong in its content alone. Kind 3 with "ok" gives 02 00 00 00 03 00 6F 6B.
Bytes Frame(std::uint16_t kind, const Bytes& body) {
    Bytes out = Header(static_cast<std::uint32_t>(body.size()), kind);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void Append(EventFrameDecoder& decoder, const Bytes& bytes) {
    decoder.Buffer().insert(decoder.Buffer().end(), bytes.begin(), bytes.end());
}

// Gives the message of the refusal, or nullopt when nothing was thrown; nullopt therefore covers
// both a frame that was read and one that is still incomplete.
std::optional<std::string> RefusalOf(EventFrameDecoder& decoder) {
    std::shared_ptr<const EventFrame> frame;
    try {
        decoder.TryReadFrame(frame);
    } catch (const EventFrameException& error) {
        // A throwing read must not hand out a frame as well, so the out parameter has to be null
        // still.
        EXPECT_EQ(frame, nullptr);
        return error.what();
    }
    return std::nullopt;
}

} // namespace

TEST(EventFrameDecoder, GivesNoFrameUntilTheWholeFrameIsBufferedAndLeavesThePartUntouched) {
    EventFrameDecoder decoder;
    const Bytes status = Frame(1, {});
    // Five of the six header bytes: with an empty body, the frame lacks just the last byte of its
    // kind.
    Append(decoder, Bytes(status.begin(), status.end() - 1));
    std::shared_ptr<const EventFrame> frame;
    EXPECT_FALSE(decoder.TryReadFrame(frame));
    EXPECT_EQ(frame, nullptr);
    EXPECT_EQ(decoder.Buffer().size(), 5u);

    Append(decoder, {status.back()});
    ASSERT_TRUE(decoder.TryReadFrame(frame));
    EXPECT_NE(dynamic_cast<const EventFrame::StatusUpdated*>(frame.get()), nullptr);
    EXPECT_TRUE(decoder.Buffer().empty());

    // A header announcing the largest body waits for all of it.
    Append(decoder, Header(65536, 3));
    // One byte short of the announced 65536. The last byte is a 'b' among 'a's, so the check of
    // back() proves that the final byte reached the text.
    Append(decoder, Bytes(65535, std::byte{'a'}));
    // The variable still carries the result of the earlier read, so the return value is what
    // counts here.
    EXPECT_FALSE(decoder.TryReadFrame(frame));
    Append(decoder, {std::byte{'b'}});
    ASSERT_TRUE(decoder.TryReadFrame(frame));
    const auto* out = dynamic_cast<const EventFrame::Stdout*>(frame.get());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->Text().size(), 65536u);
    EXPECT_EQ(out->Text().back(), 'b');
}

TEST(EventFrameDecoder, TakesFramesInOrderAndKeepsExactlyTheBytesAfterThem) {
    EventFrameDecoder decoder;
    const Bytes third = Frame(4, Of({'e', 'r', 'r'}));
    Append(decoder, Frame(0, Of({1, 0, 2, 0})));
    Append(decoder, Frame(3, Of({'o', 'k'})));
    // Seven bytes are the six of the header plus the first 'e' of the body, so the decoder knows
    // the length but lacks two bytes.
    const Bytes half(third.begin(), third.begin() + 7);
    Append(decoder, half);

    std::shared_ptr<const EventFrame> frame;
    ASSERT_TRUE(decoder.TryReadFrame(frame));
    EXPECT_EQ(frame->Kind(), 0);
    ASSERT_TRUE(decoder.TryReadFrame(frame));
    // The kind is asserted first because the static_cast below does not check the type.
    ASSERT_EQ(frame->Kind(), 3);
    EXPECT_EQ(static_cast<const EventFrame::Stdout&>(*frame).Text(), "ok");
    EXPECT_FALSE(decoder.TryReadFrame(frame));
    EXPECT_EQ(decoder.Buffer(), half);

    Append(decoder, Bytes(third.begin() + 7, third.end()));
    ASSERT_TRUE(decoder.TryReadFrame(frame));
    EXPECT_EQ(static_cast<const EventFrame::Stderr&>(*frame).Text(), "err");
    EXPECT_TRUE(decoder.Buffer().empty());
}

TEST(EventFrameDecoder, RefusesMalformedFramesAgainAndAgainWithTheBufferAsItWas) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
    };
    // The size cases cover the kinds with a fixed body length: 4 bytes for 0, 5 and 6, none for 1
    // and 2. The text cases are each malformed in another way: E2 82 lacks its third byte, C0 AF
    // spells '/' in two bytes, ED A0 80 would be U+D800 and F4 90 80 80 would be U+110000. The
    // oversized headers must be refused at once, without waiting for the body they announce.
    const std::vector<Case> cases = {
        {"oversized header alone", Header(65537, 3), "Frame body size 65537 exceeds the maximum of 65536 bytes."},
        {"largest length", Header(0xFFFFFFFFu, 7), "Frame body size 4294967295 exceeds the maximum of 65536 bytes."},
        {"short hello", Frame(0, Of({1, 0, 2})), "Frame kind 0x0000 expects a body of 4 bytes, got 3."},
        {"status with a body", Frame(1, Of({0})), "Frame kind 0x0001 expects a body of 0 bytes, got 1."},
        {"finish with a body", Frame(2, Of({0})), "Frame kind 0x0002 expects a body of 0 bytes, got 1."},
        {"long stdout overflow", Frame(5, Of({1, 2, 3, 4, 5})), "Frame kind 0x0005 expects a body of 4 bytes, got 5."},
        {"empty stderr overflow", Frame(6, {}), "Frame kind 0x0006 expects a body of 4 bytes, got 0."},
        {"cut three-byte sequence", Frame(3, Of({'a', 0xE2, 0x82})), "Stdout/stderr frame body is not valid UTF-8."},
        {"stray continuation", Frame(4, Of({0x80})), "Stdout/stderr frame body is not valid UTF-8."},
        {"overlong slash", Frame(3, Of({0xC0, 0xAF})), "Stdout/stderr frame body is not valid UTF-8."},
        {"encoded surrogate", Frame(4, Of({0xED, 0xA0, 0x80})), "Stdout/stderr frame body is not valid UTF-8."},
        {"above U+10FFFF", Frame(3, Of({0xF4, 0x90, 0x80, 0x80})), "Stdout/stderr frame body is not valid UTF-8."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventFrameDecoder decoder;
        Append(decoder, c.bytes);
        // A good Finish frame follows each bad one, so a decoder that skipped the bad bytes would
        // read it and the second refusal below would be missing.
        Append(decoder, Frame(2, {}));
        const Bytes before = decoder.Buffer();
        EXPECT_EQ(RefusalOf(decoder), std::optional<std::string>(c.message));
        EXPECT_EQ(decoder.Buffer(), before);
        EXPECT_EQ(RefusalOf(decoder), std::optional<std::string>(c.message));
    }
}

TEST(EventFrameDecoder, ATextBodyThatIsNoUtf8CarriesTheDecodersFailure) {
    try {
        EventFrame::DecodeBody(3, Of({'o', 'k', 0xFF}));
        FAIL() << "no refusal";
    } catch (const EventFrameException& error) {
        // Asserted before the rethrow, since std::rethrow_exception must not be given a null
        // pointer.
        ASSERT_TRUE(error.Cause());
        EXPECT_THROW(std::rethrow_exception(error.Cause()), Lumapak::Core::InvalidDataError);
    }
}

TEST(EventFrame, DecodesEachKindsBody) {
    const auto hello = EventFrame::DecodeBody(0, Of({1, 0, 2, 0}));
    const auto& h = dynamic_cast<const EventFrame::Hello&>(*hello);
    EXPECT_EQ(h.MajorVersion(), 1);
    EXPECT_EQ(h.MinorVersion(), 2);
    // Two different bytes in the major version fix the byte order: 34 12 reads as 0x1234. FF FF
    // shows that the minor version is unsigned.
    const auto wideHello = EventFrame::DecodeBody(0, Of({0x34, 0x12, 0xFF, 0xFF}));
    EXPECT_EQ(dynamic_cast<const EventFrame::Hello&>(*wideHello).MajorVersion(), 0x1234);
    EXPECT_EQ(dynamic_cast<const EventFrame::Hello&>(*wideHello).MinorVersion(), 0xFFFF);

    EXPECT_EQ(EventFrame::DecodeBody(1, {})->Kind(), 1);
    EXPECT_NE(dynamic_cast<const EventFrame::Finish*>(EventFrame::DecodeBody(2, {}).get()), nullptr);

    const auto out = EventFrame::DecodeBody(5, Of({0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(dynamic_cast<const EventFrame::StdoutOverflow&>(*out).SkippedBytes(), 4294967295u);
    const auto err = EventFrame::DecodeBody(6, Of({0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(err->Kind(), 6);
    EXPECT_EQ(dynamic_cast<const EventFrame::StderrOverflow&>(*err).SkippedBytes(), 0x04030201u);
}

TEST(EventFrame, TextBodiesAreDecodedStrictlyButKeepTheirByteOrderMark) {
    struct Case {
        const char* name;
        std::uint16_t kind;
        Bytes body;
        std::string text;
    };
    // The replacement character EF BF BD is valid input when it is really sent, so it must not be
    // taken for a decoding error. F4 8F BF BF is U+10FFFF, the last code point before the refused
    // range. The NUL case passes its length of 4 because a string built from a bare literal would
    // end before the NUL.
    const std::vector<Case> cases = {
        {"byte-order mark kept", 3, Of({0xEF, 0xBB, 0xBF, 'o', 'k'}), "\xEF\xBB\xBFok"},
        {"empty stderr", 4, {}, ""},
        {"four-byte sequence and replacement character", 4, Of({0xF0, 0x9F, 0x98, 0x80, 0xEF, 0xBF, 0xBD}),
         "\xF0\x9F\x98\x80\xEF\xBF\xBD"},
        {"highest code point", 3, Of({0xF4, 0x8F, 0xBF, 0xBF}), "\xF4\x8F\xBF\xBF"},
        {"line breaks and NUL pass", 3, Of({'a', '\r', '\n', 0}), std::string("a\r\n\0", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = EventFrame::DecodeBody(c.kind, c.body);
        // Stdout and Stderr are separate types, and a reference dynamic_cast throws if the kind
        // led to the wrong one.
        const std::string& text = c.kind == 3 ? dynamic_cast<const EventFrame::Stdout&>(*frame).Text()
                                              : dynamic_cast<const EventFrame::Stderr&>(*frame).Text();
        EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(EventFrame::DecodeUtf8(Of({0xEF, 0xBB, 0xBF, 'o', 'k'})).substr(0, 3), "\xEF\xBB\xBF");
}

TEST(EventFrame, KindsWithoutAMeaningKeepTheirRawBody) {
    // 7 is the first number after the known kinds 0 to 6, and 65535 is the largest that the two
    // header bytes can hold.
    for (const std::uint16_t kind : {std::uint16_t{7}, std::uint16_t{65535}}) {
        EventFrameDecoder decoder;
        Append(decoder, Frame(kind, Of({0x00, 0xFF, 0x80})));
        Append(decoder, Frame(kind, {}));
        std::shared_ptr<const EventFrame> frame;
        ASSERT_TRUE(decoder.TryReadFrame(frame));
        // This refers into the object held by frame, so it must not be used after the next read
        // has replaced that object.
        const auto& unknown = dynamic_cast<const EventFrame::Unknown&>(*frame);
        EXPECT_EQ(unknown.Kind(), kind);
        EXPECT_EQ(unknown.Body(), Of({0x00, 0xFF, 0x80}));
        ASSERT_TRUE(decoder.TryReadFrame(frame));
        EXPECT_TRUE(dynamic_cast<const EventFrame::Unknown&>(*frame).Body().empty());
    }
}
