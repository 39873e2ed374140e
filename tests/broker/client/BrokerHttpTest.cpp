// The broker's HTTP framing: how a request is written and which responses the strict reader takes.

#include "Vestrel/Ilvane/Policy/Client/BrokerHttp.h"
#include "ScriptedStream.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace Client = Vestrel::Ilvane::Policy::Client;
using BrokerClientTest::Chunk;
using BrokerClientTest::ScriptedStream;
using Client::BrokerClientErrorKind;
using Client::BrokerClientException;
using Client::BrokerConnectionClosedException;
using Client::BrokerHttp;
using Client::BrokerTransportRequest;

namespace {

// Requests in these tests mostly use this path, and the reader is given it as the endpoint, so it
// must also turn up in failure messages and in Endpoint().
constexpr const char* kPath = "/v1/health";

// Builds the string from pointer and size rather than from a terminated string, so a body with
// non-ASCII or zero bytes would be compared in full.
std::string Encoded(const BrokerTransportRequest& request) {
    const auto bytes = BrokerHttp::EncodeRequest(request);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Runs the strict reader over a scripted stream. When `keep` is given, that stream is read and
// `chunks` is ignored, which lets a caller look at the stream's records afterwards; otherwise the
// stream lives only for this call.
Client::BrokerHttpResponse Read(std::vector<Chunk> chunks, Client::BrokerHttpLimits limits = {},
                                ScriptedStream* keep = nullptr) {
    ScriptedStream local(std::move(chunks));
    ScriptedStream& stream = keep ? *keep : local;
    // EmptyResponse is the kind the cut-off cases below expect, while broken framing is expected
    // as InvalidResponse although that kind is not passed here. The last argument is a default
    // cancellation token.
    return BrokerHttp::ReadResponse(stream, kPath, limits, BrokerClientErrorKind::EmptyResponse, {});
}

} // namespace

// Compares whole requests byte for byte, so header order and line ends count too. A request
// without a body still carries Content-Length: 0, and the computed length comes after the caller's
// headers.
TEST(BrokerHttpEncode, WritesTheFixedLinesTheCallersHeadersInOrderAndTheComputedLength) {
    EXPECT_EQ(Encoded(BrokerTransportRequest("GET", "/v1/health")),
              "GET /v1/health HTTP/1.1\r\nHost: ilvane-package-broker\r\nConnection: close\r\n"
              "Content-Length: 0\r\n\r\n");
    // The body is one character but two bytes in UTF-8, C3 A9, so the expected length is 2: bytes
    // are counted, not characters. A header whose value is nullopt is still written, with nothing
    // after the colon and space.
    EXPECT_EQ(
        Encoded(BrokerTransportRequest("POST", "/v1/x?a=1", std::string("\xC3\xA9"),
                                       {{"X-B", "2"}, {"Accept", "application/json"}, {"X-Empty", std::nullopt}})),
        "POST /v1/x?a=1 HTTP/1.1\r\nHost: ilvane-package-broker\r\nConnection: close\r\n"
        "X-B: 2\r\nAccept: application/json\r\nX-Empty: \r\nContent-Length: 2\r\n\r\n\xC3\xA9");
    // The caller's own framing lines, in any letter case, are dropped: the fixed lines and the
    // computed length win, and the other headers keep their order around them.
    EXPECT_EQ(Encoded(BrokerTransportRequest("POST", "/v1/x", std::string("{}"),
                                             {{"host", "elsewhere"},
                                              {"X-A", "1"},
                                              {"CONNECTION", "keep-alive"},
                                              {"content-length", "9"},
                                              {"Transfer-encoding", "chunked"},
                                              {"X-B", std::nullopt}})),
              "POST /v1/x HTTP/1.1\r\nHost: ilvane-package-broker\r\nConnection: close\r\n"
              "X-A: 1\r\nX-B: \r\nContent-Length: 2\r\n\r\n{}");
}

TEST(BrokerHttpEncode, RefusesUnsafePartsBeforeAnythingIsWritten) {
    // A space in the method or in a header name would shift the parts of its line, and a CR LF in
    // a path or value would start a header line of its own. The path with a zero byte is built
    // with an explicit length of 7, since a plain literal would end at the zero and leave a valid
    // "/v1/a". DEL (7F) in a value is refused as well.
    const std::vector<BrokerTransportRequest> refused{
        BrokerTransportRequest("GE T", kPath),
        BrokerTransportRequest("", kPath),
        BrokerTransportRequest("GET", "/v1/health\r\nX-Evil: 1"),
        BrokerTransportRequest("GET", std::string("/v1/a\0b", 7)),
        BrokerTransportRequest("GET", kPath, std::nullopt, {{"X Bad", "1"}}),
        BrokerTransportRequest("GET", kPath, std::nullopt, {{"X-A", "1\r\nHost: elsewhere"}}),
        BrokerTransportRequest("GET", kPath, std::nullopt, {{"X-A", "a\x7F"}}),
        // A header that would be dropped is still checked.
        BrokerTransportRequest("GET", kPath, std::nullopt, {{"Host", "x\r\nX-Evil: 1"}}),
    };
    for (const auto& request : refused) {
        ScriptedStream stream;
        EXPECT_THROW(BrokerHttp::WriteRequest(stream, request, {}), Lumapak::Core::ArgumentError)
            << request.Method() << " " << request.Path();
        // The check has to come before the first write: once part of a request is in the pipe it
        // cannot be taken back. Each request gets a fresh stream, so this count belongs to it
        // alone.
        EXPECT_EQ(stream.writes, 0);
    }
}

// A request must reach the stream in a single write holding exactly the bytes EncodeRequest
// returns. A broken pipe becomes BrokerConnectionClosedException, which keeps the stream's own
// error as Inner().
TEST(BrokerHttpWrite, WritesOnceAndTellsWhetherTheRequestWasHandedOverWhenThePipeBreaks) {
    ScriptedStream ok;
    BrokerHttp::WriteRequest(ok, BrokerTransportRequest("POST", kPath, std::string("{}")), {});
    EXPECT_EQ(ok.writes, 1);
    EXPECT_EQ(ok.written, Encoded(BrokerTransportRequest("POST", kPath, std::string("{}"))));

    // The two rounds break different steps. With flushFails false the write itself fails, so
    // RequestSent() must be false; with flushFails true the write has succeeded and only the flush
    // fails, so the request counts as sent.
    for (const bool flushFails : {false, true}) {
        ScriptedStream broken;
        broken.failWrite = !flushFails;
        broken.failFlush = flushFails;
        try {
            BrokerHttp::WriteRequest(broken, BrokerTransportRequest("GET", kPath), {});
            ADD_FAILURE() << "no failure";
        } catch (const BrokerConnectionClosedException& closed) {
            EXPECT_EQ(closed.RequestSent(), flushFails);
            EXPECT_TRUE(closed.Inner());
            EXPECT_STREQ(closed.what(), "The package broker closed the connection without responding.");
        }
    }
}

// Each case scripts how the bytes arrive, one chunk after another, and the result must depend on
// the bytes alone. The split inside CR LF CR LF matters because a search for the blank line
// limited to the newest chunk would miss it.
TEST(BrokerHttpRead, TakesWellFormedResponsesHoweverTheBytesAreSplit) {
    struct Case {
        const char* name;
        std::vector<Chunk> chunks;
        int status;
        std::string body;
        // Stays nullopt when the response has no Retry-After header; otherwise it holds the text
        // without surrounding spaces and tabs, not a parsed number.
        std::optional<std::string> retryAfter;
    };
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    // In the last case the declared 5 bytes are the three of the byte-order mark, "a" and FF. FF
    // turns into the three bytes of U+FFFD, so the body ends up 7 bytes long: the length applies
    // to the bytes received, before decoding. The literals are split before "a" because a hex
    // escape would otherwise take it in as another digit.
    const std::vector<Case> cases{
        {"one read", {Chunk::Data(ok)}, 200, "hello", std::nullopt},
        {"blank line split after CR LF CR",
         {Chunk::Data("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r"), Chunk::Data("\nhello")},
         200,
         "hello",
         std::nullopt},
        {"one byte per read",
         [&] {
             // Cuts the 43-byte response into 43 chunks, so every boundary is crossed: in the
             // status line, in the header, in the blank line and in the body.
             std::vector<Chunk> bytes;
             for (const char c : ok) {
                 bytes.push_back(Chunk::Data(std::string(1, c)));
             }
             return bytes;
         }(),
         200, "hello", std::nullopt},
        {"body after the head in later reads",
         {Chunk::Data("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhe"), Chunk::Data("l"), Chunk::Data("lo")},
         200,
         "hello",
         std::nullopt},
        {"empty reason after one space",
         {Chunk::Data("HTTP/1.1 204 \r\nContent-Length: 0\r\n\r\n")},
         204,
         "",
         std::nullopt},
        {"length padded by spaces and a tab",
         {Chunk::Data("HTTP/1.1 200 OK\r\nContent-Length:   5\t\r\n\r\nhello")},
         200,
         "hello",
         std::nullopt},
        {"header names in any case, other headers ignored",
         {Chunk::Data("HTTP/1.1 200 OK\r\ncontent-LENGTH: 2\r\nX-Other: a:b\r\nServer:\r\n\r\nhi")},
         200,
         "hi",
         std::nullopt},
        {"the last Retry-After wins, trimmed",
         {Chunk::Data("HTTP/1.1 503 Busy\r\nRetry-After: 1\r\nretry-after: \t 7 \r\nContent-Length: 0\r\n\r\n")},
         503,
         "",
         "7"},
        {"a zero-length body then the end",
         {Chunk::Data("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"), Chunk::End()},
         200,
         "",
         std::nullopt},
        {"an I/O error after the body counts as its end",
         {Chunk::Data("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"), Chunk::Fail()},
         200,
         "hi",
         std::nullopt},
        {"invalid UTF-8 becomes U+FFFD, a byte-order mark stays",
         {Chunk::Data("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n\xEF\xBB\xBF"
                      "a\xFF")},
         200,
         "\xEF\xBB\xBF"
         "a\xEF\xBF\xBD",
         std::nullopt},
    };
    for (const auto& c : cases) {
        ScriptedStream stream(c.chunks);
        // The empty chunk list is only a placeholder, since the stream passed last is the one
        // read. It is kept outside the helper because its `asked` record is needed below.
        const auto response = Read({}, {}, &stream);
        EXPECT_EQ(response.StatusCode, c.status) << c.name;
        EXPECT_EQ(response.Body, c.body) << c.name;
        EXPECT_EQ(response.RetryAfter, c.retryAfter) << c.name;
        // The response ends with one read of one byte that finds the end of the stream.
        ASSERT_FALSE(stream.asked.empty()) << c.name;
        // This one-byte read is how surplus data is noticed when it arrives after the body, as the
        // refusal test below expects. The fatal assertion before it is needed because back() on an
        // empty vector is undefined.
        EXPECT_EQ(stream.asked.back(), 1u) << c.name;
    }
}

// Each case breaks one rule and pins the whole failure: kind, message, status, endpoint and
// whether a cause is attached. Changing a message text or the point at which a rule is checked
// will show up here.
TEST(BrokerHttpRead, RefusesWhatTheStrictRulesDoNotExpect) {
    struct Case {
        const char* name;
        std::vector<Chunk> chunks;
        BrokerClientErrorKind kind;
        std::string message;
        // Set to 200 where the status line was accepted and a later rule failed. It is nullopt for
        // a bad status line, for an oversized head and for a response cut short, even when the cut
        // comes in the body after a valid 200.
        std::optional<int> status;
        // True only for the cases scripted with an I/O error; a plain end of the stream has no
        // underlying error to carry.
        bool inner = false;
        // The head limit comes first, then the body limit. With {17, 100} the status line and its
        // CR LF take exactly 17 bytes, so the head counts as too large before the closing CR LF is
        // read.
        Client::BrokerHttpLimits limits{};
    };
    const std::string path = kPath;
    // Adds the status line, the last line's CR LF and the blank line, so `lines` must not end in
    // CR LF itself. The status line is valid, which is why the cases built with it expect status
    // 200.
    const auto head = [](const std::string& lines) { return Chunk::Data("HTTP/1.1 200 OK\r\n" + lines + "\r\n\r\n"); };
    const std::string statusLine = "The package broker returned an invalid HTTP status line for " + path + ".";
    const std::string malformed = "The package broker returned a malformed response header for " + path + ".";
    const std::string badLength = "The package broker returned an invalid Content-Length for " + path + ".";
    const std::string moreData = "The package broker returned more response data than declared for " + path + ".";
    const std::string incompleteHead =
        "The package broker closed the connection before sending a complete response for " + path + ".";
    const std::string incompleteBody =
        "The package broker closed the connection before sending the complete response body for " + path + ".";
    const auto invalid = BrokerClientErrorKind::InvalidResponse;
    const auto cut = BrokerClientErrorKind::EmptyResponse;
    // 2147483648 is one more than a signed 32-bit integer holds. Two Content-Length lines are
    // refused even when they agree, and Transfer-Encoding is refused whichever side of
    // Content-Length it stands on. A length of 11 against a limit of 10 fails on the header alone:
    // no body is scripted, so waiting for it would give the cut-off error instead.
    const std::vector<Case> cases{
        {"HTTP/1.0", {Chunk::Data("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n")}, invalid, statusLine, std::nullopt},
        {"lower-case version",
         {Chunk::Data("http/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")},
         invalid,
         statusLine,
         std::nullopt},
        {"code 99", {Chunk::Data("HTTP/1.1 99 OK\r\nContent-Length: 0\r\n\r\n")}, invalid, statusLine, std::nullopt},
        {"code 600", {Chunk::Data("HTTP/1.1 600 OK\r\nContent-Length: 0\r\n\r\n")}, invalid, statusLine, std::nullopt},
        {"code 2000",
         {Chunk::Data("HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n")},
         invalid,
         statusLine,
         std::nullopt},
        {"line ends after the code",
         {Chunk::Data("HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n")},
         invalid,
         statusLine,
         std::nullopt},
        {"two spaces before the code",
         {Chunk::Data("HTTP/1.1  200 OK\r\nContent-Length: 0\r\n\r\n")},
         invalid,
         statusLine,
         std::nullopt},
        {"no head at all", {Chunk::Data("\r\n\r\n")}, invalid, statusLine, std::nullopt},
        {"line without a colon", {head("Content-Length: 0\r\nbroken")}, invalid, malformed, 200},
        {"line starting with a colon", {head(": x\r\nContent-Length: 0")}, invalid, malformed, 200},
        {"space before the colon", {head("Content-Length : 0")}, invalid, malformed, 200},
        {"folded continuation line", {head("Content-Length: 0\r\n X-Fold: 1")}, invalid, malformed, 200},
        {"LF-only line end inside a name", {head("X-A\n: 1\r\nContent-Length: 0")}, invalid, malformed, 200},
        {"plus sign", {head("Content-Length: +5")}, invalid, badLength, 200},
        {"minus sign", {head("Content-Length: -5")}, invalid, badLength, 200},
        {"inner space", {head("Content-Length: 1 0")}, invalid, badLength, 200},
        {"empty length", {head("Content-Length:")}, invalid, badLength, 200},
        {"beyond 32 bits", {head("Content-Length: 2147483648")}, invalid, badLength, 200},
        {"two equal lengths", {head("Content-Length: 0\r\nContent-Length: 0")}, invalid, badLength, 200},
        {"length above the body limit",
         {head("Content-Length: 11")},
         invalid,
         "The package broker response for " + path + " exceeds the 10-byte response size limit.",
         200,
         false,
         {65536, 10}},
        {"Transfer-Encoding chunked",
         {head("Transfer-Encoding: chunked\r\nContent-Length: 0")},
         invalid,
         "The package broker returned an unsupported Transfer-Encoding for " + path + ".",
         200},
        {"Transfer-Encoding identity",
         {head("Content-Length: 0\r\nTransfer-Encoding: identity")},
         invalid,
         "The package broker returned an unsupported Transfer-Encoding for " + path + ".",
         200},
        {"no Content-Length",
         {head("X-A: 1")},
         invalid,
         "The package broker response for " + path + " omitted Content-Length.",
         200},
        {"extra bytes with the head",
         {Chunk::Data("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nab")},
         invalid,
         moreData,
         200},
        {"extra bytes after the body",
         {Chunk::Data("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na"), Chunk::Data("b")},
         invalid,
         moreData,
         200},
        {"head fills the buffer",
         {Chunk::Data("HTTP/1.1 200 OK\r\nX: 123\r\n")},
         invalid,
         "The package broker returned response headers that are too large for " + path + ".",
         std::nullopt,
         false,
         {16, 100}},
        {"head fills the buffer though more would follow",
         {Chunk::Data("HTTP/1.1 200 OK\r\n"), Chunk::Data("\r\n")},
         invalid,
         "The package broker returned response headers that are too large for " + path + ".",
         std::nullopt,
         false,
         {17, 100}},
        {"end inside the head", {Chunk::Data("HTTP/1.1 200 OK\r\n"), Chunk::End()}, cut, incompleteHead, std::nullopt},
        {"I/O error inside the head",
         {Chunk::Data("HTTP/1.1 2"), Chunk::Fail()},
         cut,
         incompleteHead,
         std::nullopt,
         true},
        {"end inside the body",
         {Chunk::Data("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab"), Chunk::End()},
         cut,
         incompleteBody,
         std::nullopt},
        {"I/O error inside the body",
         {Chunk::Data("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n"), Chunk::Fail()},
         cut,
         incompleteBody,
         std::nullopt,
         true},
    };
    for (const auto& c : cases) {
        try {
            // A response that is wrongly accepted is recorded as a non-fatal failure, so the
            // remaining cases still run. The case name in each message tells which one failed.
            Read(c.chunks, c.limits);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const BrokerClientException& failure) {
            EXPECT_EQ(failure.Kind(), c.kind) << c.name;
            EXPECT_EQ(failure.what(), c.message) << c.name;
            EXPECT_EQ(failure.StatusCode(), c.status) << c.name;
            EXPECT_EQ(failure.Endpoint(), path) << c.name;
            EXPECT_EQ(static_cast<bool>(failure.Inner()), c.inner) << c.name;
            // The reader must not claim that no work was started, whatever went wrong with the
            // response.
            EXPECT_FALSE(failure.NoWorkStarted()) << c.name;
        }
    }
}

// Zero bytes received is a case apart from a head cut in the middle: it gives
// BrokerConnectionClosedException instead of the incomplete-response message. RequestSent() is
// true both times, and only the I/O error leaves a cause in Inner().
TEST(BrokerHttpRead, NothingReceivedIsAClosedConnectionAfterTheRequestWasSent) {
    for (const bool ioError : {false, true}) {
        try {
            Read({ioError ? Chunk::Fail() : Chunk::End()});
            ADD_FAILURE() << "accepted";
        } catch (const BrokerConnectionClosedException& closed) {
            EXPECT_TRUE(closed.RequestSent());
            EXPECT_EQ(static_cast<bool>(closed.Inner()), ioError);
        }
    }
}

// The token is cancelled before reading starts. The scripted head is incomplete, so a reader that
// ignored the token could not return a response either, but it would fail with a different
// exception. Cancellation must come out as its own type, not wrapped as a broker failure.
TEST(BrokerHttpRead, CancellationPassesUnchanged) {
    Lumapak::Core::Runtime::CancellationTokenSource cancel;
    cancel.Cancel();
    ScriptedStream stream({Chunk::Data("HTTP/1.1 200 OK\r\n")});
    EXPECT_THROW(BrokerHttp::ReadResponse(stream, kPath, {}, BrokerClientErrorKind::InvalidResponse, cancel.Token()),
                 Lumapak::Core::OperationCanceledError);
}

TEST(BrokerHttpResponse, TextFormShowsEveryMember) {
    // An absent RetryAfter prints as nothing, which leaves two spaces before the brace, and values
    // are not quoted. The parentheses around the braced value keep the macro from splitting its
    // arguments at the commas.
    EXPECT_EQ((Client::BrokerHttpResponse{503, "x", std::nullopt}).ToString(),
              "BrokerHttpResponse { StatusCode = 503, Body = x, RetryAfter =  }");
    EXPECT_EQ((Client::BrokerHttpResponse{503, "", "5"}).ToString(),
              "BrokerHttpResponse { StatusCode = 503, Body = , RetryAfter = 5 }");
}
