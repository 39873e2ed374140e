// The broker transport: its options and retry rules, and whole exchanges with the tests' broker
// peer as a real process behind the machine's pipe.

#include "Vestrel/Ilvane/Policy/Client/NamedPipeBrokerTransport.h"
#include "BrokerPeer.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerBusyRetry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>

namespace Client = Vestrel::Ilvane::Policy::Client;
namespace Runtime = Lumapak::Core::Runtime;
using BrokerClientTest::BrokerMachine;
using BrokerClientTest::BrokerPeer;
using Client::BrokerBusyRetry;
using Client::BrokerClientErrorKind;
using Client::BrokerClientException;
using Client::BrokerTimeSpan;
using Client::BrokerTransportRequest;
using Client::NamedPipeBrokerTransport;
using Client::NamedPipeBrokerTransportOptions;
using namespace std::chrono_literals;

namespace {

// Writes the form that ParseHttpDate reads. The names come from fixed tables instead of the C
// library's formatting, so the text stays English under any locale.
std::string HttpDate(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // Ordered to match weekday::c_encoding(), where Sunday is 0.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // floor rounds towards the earlier day, so even a moment before 1970 leaves a time of day from
    // 00:00:00 up to 23:59:59.
    const auto days = floor<std::chrono::days>(when);
    const year_month_day date(days);
    const hh_mm_ss time(floor<seconds>(when - days));
    // A four-digit year gives 29 characters and the terminator, well within the buffer.
    char text[64];
    // Months count from 1 and the table from 0: December is 12 and takes entry 11.
    std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[weekday(days).c_encoding()],
                  static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
                  static_cast<int>(date.year()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
    return text;
}

// std::nullopt stands for a response without the header, which is a different case from a header
// holding only white space.
Client::BrokerHttpResponse Busy(std::optional<std::string> retryAfter) { return {503, "", std::move(retryAfter)}; }

} // namespace

// Each case starts from the defaults and changes one member, so a refusal can only come from that
// member. The constructor is held to the same answer as Validate, so bad options cannot get into a
// transport.
TEST(NamedPipeBrokerTransportOptions, ValidateRefusesEachMemberOutOfRange) {
    using Options = NamedPipeBrokerTransportOptions;
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*change)(Options&);
        bool valid;
    };
    // The pairs on both sides of a limit matter most: a head limit of 15 is refused and 16
    // accepted. The infinite connect limit is itself negative, -1 ms, and is accepted while -2 ms
    // is not; for the retry delay even -1 ms is refused. One tick is 100 ns, the shortest limit
    // above zero.
    const std::vector<Case> cases{
        {"defaults", [](Options&) {}, true},
        {"connect limit zero", [](Options& o) { o.ConnectTimeout = 0ms; }, false},
        {"connect limit -2 ms", [](Options& o) { o.ConnectTimeout = -2ms; }, false},
        {"connect limit 25 days", [](Options& o) { o.ConnectTimeout = std::chrono::hours(24 * 25); }, false},
        {"connect limit infinite", [](Options& o) { o.ConnectTimeout = Client::kInfiniteTimeSpan; }, true},
        {"connect limit one tick", [](Options& o) { o.ConnectTimeout = BrokerTimeSpan(1); }, true},
        {"response limit zero", [](Options& o) { o.ResponseTimeout = 0ms; }, false},
        {"body limit negative", [](Options& o) { o.MaxResponseBodyBytes = -1; }, false},
        {"body limit zero", [](Options& o) { o.MaxResponseBodyBytes = 0; }, true},
        {"head limit 15", [](Options& o) { o.MaxResponseHeaderBytes = 15; }, false},
        {"head limit 16", [](Options& o) { o.MaxResponseHeaderBytes = 16; }, true},
        {"retries negative", [](Options& o) { o.MaxBusyRetries = -1; }, false},
        {"retry delay zero", [](Options& o) { o.MaxBusyRetryDelay = 0ms; }, true},
        {"retry delay negative", [](Options& o) { o.MaxBusyRetryDelay = -1ms; }, false},
        {"retry delay 25 days", [](Options& o) { o.MaxBusyRetryDelay = std::chrono::hours(24 * 25); }, false},
        {"unknown error kind", [](Options& o) { o.IncompleteResponseErrorKind = BrokerClientErrorKind(12); }, false},
        {"an empty service name",
         [](Options& o) {
             // One empty entry spoils the list, even next to a usable name.
             o.ServerServiceNames = {"VestrelAgent", ""};
         },
         false},
        {"a blank service name", [](Options& o) { o.ServerServiceNames = {" \t"}; }, false},
        // No service would vouch for the server then.
        {"no service names", [](Options& o) { o.ServerServiceNames.clear(); }, false},
    };
    for (const auto& c : cases) {
        Options options;
        // Changes the copy made for this case, so the next one starts from the defaults again.
        c.change(options);
        if (c.valid) {
            EXPECT_NO_THROW(options.Validate()) << c.name;
            EXPECT_NO_THROW(NamedPipeBrokerTransport{options}) << c.name;
        } else {
            EXPECT_THROW(options.Validate(), Lumapak::Core::ArgumentError) << c.name;
            EXPECT_THROW(NamedPipeBrokerTransport{options}, Lumapak::Core::ArgumentError) << c.name;
        }
    }
    Options names;
    names.ServerServiceNames = {""};
    try {
        names.Validate();
    } catch (const Lumapak::Core::ArgumentError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Server service names must not be empty. (Parameter 'ServerServiceNames')");
    }
}

// A blank pipe name counts as not set and is replaced only when it is resolved; a name that is set
// is used as it is.
TEST(NamedPipeBrokerTransportOptions, ABlankPipeNameResolvesToTheBrokersAndTheServiceListIsTheTransportsOwnCopy) {
    NamedPipeBrokerTransportOptions options;
    options.PipeName = " ";
    EXPECT_EQ(options.ResolvedPipeName(), "Vestrel.Ilvane.PackageBroker.v1");
    options.PipeName = "Other.Pipe";
    EXPECT_EQ(options.ResolvedPipeName(), "Other.Pipe");
    const NamedPipeBrokerTransport transport(options);
    // Changes the caller's list after construction. If the transport shared it, a caller could
    // widen the set of accepted services while the transport is in use.
    options.ServerServiceNames.push_back("Squatter");
    EXPECT_EQ(transport.Options().ServerServiceNames, (std::vector<std::string>{"VestrelAgent", "vestrel-agent"}));
}

// The moment is passed in, so no clock is needed. An empty result means the 503 is not to be
// retried, while a zero delay means retry at once; the two must not be mixed up. A delay is held
// between zero and the longest.
TEST(BrokerBusyRetry, RetryAfterGivesTheDelayWithinTheLongest) {
    // A Sunday at 15:00 UTC; the literal dates below depend on that weekday.
    const auto now = std::chrono::sys_days(std::chrono::year(2026) / 12 / 27) + 15h;
    const BrokerTimeSpan longest = 5s;
    struct Case {
        const char* name;
        Client::BrokerHttpResponse response;
        std::optional<BrokerTimeSpan> delay;
    };
    // With a longest delay of 5 s, a date 10 s ahead is cut to 5 s, one 3 s ahead stays 3 s and
    // one an hour ago becomes 0. A count of seconds too large for 64 bits is no delay at all,
    // whereas a date far in the future is still a date and is cut to 5 s.
    const std::vector<Case> cases{
        {"seconds", Busy("2"), BrokerTimeSpan(2s)},
        {"seconds beyond the longest", Busy("60"), BrokerTimeSpan(5s)},
        {"seconds beyond 64 bits", Busy("99999999999999999999"), std::nullopt},
        {"zero seconds", Busy("0"), BrokerTimeSpan(0s)},
        {"a date 10 s ahead", Busy(HttpDate(now + 10s)), BrokerTimeSpan(5s)},
        {"a date 3 s ahead", Busy(HttpDate(now + 3s)), BrokerTimeSpan(3s)},
        {"a date in the past", Busy(HttpDate(now - 1h)), BrokerTimeSpan(0s)},
        {"junk", Busy("soon"), std::nullopt},
        {"a signed number", Busy("+2"), std::nullopt},
        {"white space", Busy(" "), std::nullopt},
        {"no Retry-After", Busy(std::nullopt), std::nullopt},
        {"not 503", {429, "", "2"}, std::nullopt},
        {"a date with the wrong weekday", Busy("Mon, 27 Dec 2026 15:00:03 GMT"), std::nullopt},
        {"a date not in the exact form", Busy("Sun, 27 Dec 2026 15:00:03 UTC"), std::nullopt},
        // Beyond the years the system clock's nanoseconds reach, either way.
        {"the last date the form can write", Busy("Fri, 31 Dec 9999 23:59:59 GMT"), BrokerTimeSpan(5s)},
        {"a date just past 2262", Busy("Thu, 01 Jan 2263 00:00:00 GMT"), BrokerTimeSpan(5s)},
        {"the first date the form can write", Busy("Mon, 01 Jan 0001 00:00:00 GMT"), BrokerTimeSpan(0s)},
    };
    // Checks the helper before the cases run: a date it wrote wrongly would be refused by the
    // parser and look like a fault in the retry rule.
    ASSERT_EQ(HttpDate(now + 3s), "Sun, 27 Dec 2026 15:00:03 GMT");
    for (const auto& c : cases) {
        EXPECT_EQ(BrokerBusyRetry::GetRetryDelay(c.response, longest, now), c.delay) << c.name;
    }
}

// The form is matched strictly, down to letter case, separators and a trailing space, and the date
// must also exist in the calendar.
TEST(BrokerBusyRetry, ADateIsTheExactRfc1123FormWithItsZoneWrittenGmt) {
    using namespace std::chrono;
    // Kept in whole seconds, as is the far date below; a 64-bit count of nanoseconds would not
    // reach the year 9999.
    const auto moment = sys_days(year(1994) / 11 / 6) + 8h + 49min + 37s;
    const auto far = sys_days(year(9999) / 12 / 31) + 23h + 59min + 59s;
    struct Case {
        const char* text;
        bool date;
    };
    // Each refused text departs from the first in one part: the zone, a separator, the letter case
    // of a name, or a value out of range such as hour 24, 31 November or year 0.
    const std::vector<Case> cases{
        {"Sun, 06 Nov 1994 08:49:37 GMT", true},    {"Sun, 06 Nov 1994 08:49:37 GxT", false},
        {"Sun, 06 Nov 1994 08:49:37 G?T", false},   {"Sun, 06 Nov 1994 08:49:37 gmt", false},
        {"Sun, 06 Nov 1994 08:49:37 UTC", false},   {"Sun, 06 Nov 1994 08:49:37 GMT ", false},
        {"Sun, 06 Nov 1994 08:49:37 +0000", false}, {"Sun; 06 Nov 1994 08:49:37 GMT", false},
        {"sun, 06 Nov 1994 08:49:37 GMT", false},   {"Sun, 06 nov 1994 08:49:37 GMT", false},
        {"Sun, 06 Nov 1994 08.49.37 GMT", false},   {"Sun, 06 Nov 1994 24:00:00 GMT", false},
        {"Sun, 31 Nov 1994 08:49:37 GMT", false},   {"Sun, 06 Nov 0000 08:49:37 GMT", false},
    };
    for (const auto& c : cases) {
        const auto parsed = BrokerBusyRetry::ParseHttpDate(c.text);
        EXPECT_EQ(parsed.has_value(), c.date) << c.text;
        // Compares the moment only where a date was expected, so a text accepted by mistake is
        // reported once.
        if (parsed && c.date) {
            EXPECT_TRUE(*parsed == moment) << c.text;
        }
    }
    const auto last = BrokerBusyRetry::ParseHttpDate("Fri, 31 Dec 9999 23:59:59 GMT");
    ASSERT_TRUE(last);
    // Comparing the raw counts also fixes the unit: they agree only if the parser returns whole
    // seconds.
    EXPECT_EQ(last->time_since_epoch().count(), far.time_since_epoch().count());
}

// The delay is 100 ms doubled once for each earlier retry: 0 gives 100 ms and 2 gives 400 ms.
// Retry 10 would give 102.4 s and is cut to the longest, 5 s.
TEST(BrokerBusyRetry, DisconnectDelaysDoubleFrom100MsUpToTheLongest) {
    EXPECT_EQ(BrokerBusyRetry::GetDisconnectRetryDelay(0, 5s), BrokerTimeSpan(100ms));
    EXPECT_EQ(BrokerBusyRetry::GetDisconnectRetryDelay(2, 5s), BrokerTimeSpan(400ms));
    EXPECT_EQ(BrokerBusyRetry::GetDisconnectRetryDelay(10, 5s), BrokerTimeSpan(5s));
    // 2 to the power of 1000 fits no integer type, so the limit has to take effect without
    // computing the full product.
    EXPECT_EQ(BrokerBusyRetry::GetDisconnectRetryDelay(1000, 5s), BrokerTimeSpan(5s));
    // A longest delay of zero beats even the first step of 100 ms.
    EXPECT_EQ(BrokerBusyRetry::GetDisconnectRetryDelay(3, 0ms), BrokerTimeSpan(0ms));
}

// Sending a request twice is harmless only if the broker changes nothing for it. The method is
// compared without regard to letter case, but the path exactly, so an odd spelling falls on the
// side of not resending.
TEST(BrokerBusyRetry, OnlyReadsAndReadOnlyOperationsAreSentAgain) {
    struct Case {
        const char* method;
        const char* path;
        bool safe;
    };
    // The query after get-status is ignored for the match. A PUT to the same path is refused,
    // because the listed operations count as reads only when they are posted.
    const std::vector<Case> cases{
        {"GET", "/v1/health", true},
        {"head", "/v1/capabilities", true},
        {"POST", "/v1/package-operations/get-status?id=1", true},
        {"post", "/v1/package-operations/evaluate", true},
        {"POST", "/v1/policy/validate", true},
        {"POST", "/V1/package-operations/get-status", false},
        {"POST", "/v1/package-operations/execute", false},
        {"POST", "/v1/package-operations/cancel", false},
        {"PUT", "/v1/package-operations/get-status", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BrokerBusyRetry::IsSafeToResend(BrokerTransportRequest(c.method, c.path)), c.safe)
            << c.method << " " << c.path;
    }
}

// --- Against the tests' broker ---------------------------------------------------------------

namespace {

// In the script a real line break ends a command, so the line ends of the HTTP text are written as
// backslash escapes for the peer to turn into bytes.
const std::string kOk = "send HTTP/1.1 200 OK\\r\\nContent-Length: 2\\r\\n\\r\\nok\n";

// Runs the transport on a manual clock against a peer that is a real process. Limits and retry
// waits pass only when a test advances the clock, while the peer's own sleeps and the pipe run in
// real time. A test therefore starts the peer, registers its process id, sends, waits until the
// transport is waiting, and only then moves the clock.
class BrokerExchangeTest : public ::testing::Test {
protected:
    // Sends on another thread, so the test can step the clock while the transport waits.
    std::future<Client::BrokerTransportResponse> SendLater(BrokerTransportRequest request,
                                                           Runtime::CancellationToken token = {}) {
        // The task uses transport_ through this, so Use must not be called while a send is
        // pending. A future from std::async waits in its destructor, so a test that leaves early
        // still waits for the send to end.
        return std::async(std::launch::async,
                          [this, request = std::move(request), token] { return transport_->Send(request, token); });
    }
    // Returns a copy made under the lock, as the trace callback can run on the sending thread.
    std::vector<std::string> Traces() {
        std::lock_guard lock(mutex_);
        return traces_;
    }
    // The trace callback belongs to the transport, so it has to be set again on each new one.
    // Traces already recorded are kept.
    void Use(NamedPipeBrokerTransportOptions options) {
        transport_ = std::make_unique<NamedPipeBrokerTransport>(std::move(options));
        transport_->SetTrace([this](const std::string& text) {
            std::lock_guard lock(mutex_);
            traces_.push_back(text);
        });
    }
    void SetUp() override { Use({}); }

    // Waits for the transport's retry wait, then lets it pass.
    void PassRetryWait(std::chrono::nanoseconds delay) {
        // Advancing before the transport sleeps would lose the step: its wait would begin at the
        // later time and nothing would end it.
        ASSERT_TRUE(VkzTest::WaitUntil([&] { return clock_.SleeperCount() == 1; }));
        clock_.Advance(delay);
    }

    BrokerMachine machine_;
    Runtime::ManualClock clock_;
    // Declared after clock_, so the override is lifted before the clock it points to is destroyed.
    Runtime::ScopedClockOverride useClock_{clock_};
    std::unique_ptr<NamedPipeBrokerTransport> transport_;
    // Guards traces_, which the sending thread fills while the test reads it.
    std::mutex mutex_;
    std::vector<std::string> traces_;
};

// Takes the future over, since its result can be fetched only once. An exception of another type
// is not caught here and fails the test by itself.
BrokerClientException SendFails(std::future<Client::BrokerTransportResponse> pending) {
    try {
        pending.get();
    } catch (const BrokerClientException& failure) {
        return failure;
    }
    ADD_FAILURE() << "the exchange did not fail as a broker failure";
    // Reached only when the send succeeded. No test expects this kind, so the caller's own checks
    // fail too instead of passing by chance.
    return BrokerClientException(BrokerClientErrorKind::UnsupportedEndpoint, "none");
}

} // namespace

TEST_F(BrokerExchangeTest, ExchangesOneRequestWithTheVerifiedBrokerAndNamesTheServerThatAnswered) {
    VKZ_SKIP_WITHOUT_SERVICE_TABLE();
    // The peer has to be running before it is registered, as the service entry carries its process
    // id.
    BrokerPeer peer(machine_, "connection\nread-request\n" + kOk);
    // Uses the second accepted name and a lower-case account, so both allowances of the verifier
    // are met in a whole exchange too.
    machine_.RegisterBroker(peer.Pid(), "vestrel-agent", "Running", "localsystem");
    const auto response =
        transport_->Send(BrokerTransportRequest("POST", "/v1/package-operations/execute", std::string("{}"),
                                                {{"Content-Type", "application/json"}}),
                         {});
    EXPECT_EQ(response.StatusCode, 200);
    EXPECT_EQ(response.Body, "ok");
    ASSERT_TRUE(response.ServerIdentity);
    EXPECT_EQ(response.ServerIdentity->ProcessId, peer.Pid());
    EXPECT_EQ(response.ServerIdentity->SessionId, peer.Session());
    // The caller gave only Content-Type. The transport adds Host, asks for the connection to be
    // closed after one exchange, and takes Content-Length from the body, 2 for "{}".
    EXPECT_EQ(peer.Requests(),
              (std::vector<std::string>{
                  "POST /v1/package-operations/execute HTTP/1.1\r\nHost: ilvane-package-broker\r\n"
                  "Connection: close\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"}));
}

// Every case gets a 503 first and a 200 on a second connection. The trace shows the delay that was
// chosen, and the clock shows that it was really waited for.
TEST_F(BrokerExchangeTest, ABusyBrokerIsAskedAgainAfterEachFormOfRetryAfterOnTheClock) {
    VKZ_SKIP_WITHOUT_SERVICE_TABLE();
    struct Case {
        const char* name;
        // A date that many seconds from now, else the text.
        std::optional<std::chrono::seconds> dateAhead;
        std::string retryAfter;
        // The chosen delay in milliseconds, as the trace prints it: "60" asks for 60 s but is cut
        // to the longest, so 5000.
        const char* traced;
        // How far the clock must move before the second attempt; zero means it need not move.
        std::chrono::nanoseconds wait;
    };
    const std::vector<Case> cases{
        {"seconds", std::nullopt, "2", "2000", 2s},
        {"seconds beyond the longest", std::nullopt, "60", "5000", 5s},
        {"a date 10 s ahead", 10s, "", "5000", 5s},
        {"a date in the past", -1h, "", "0", 0s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No send is pending between cases, so nothing else touches the list and the lock is not
        // needed.
        traces_.clear();
        // Built from the manual clock, the one the transport measures the date against; the real
        // time would give an unrelated delay.
        const std::string retryAfter = c.dateAhead ? HttpDate(clock_.UtcNow() + *c.dateAhead) : c.retryAfter;
        BrokerPeer peer(machine_, "connection\nread-request\nsend HTTP/1.1 503 Busy\\r\\nRetry-After: " + retryAfter +
                                      "\\r\\nContent-Length: 0\\r\\n\\r\\n\nconnection\nread-request\n" + kOk);
        // Each peer is a new process, and the verifier would refuse it under the id of the one
        // before.
        machine_.RegisterBroker(peer.Pid());
        auto pending = SendLater(BrokerTransportRequest("GET", "/v1/health"));
        // A zero delay gives no lasting sleep, so waiting here for a sleeper could fail.
        if (c.wait > 0s) {
            PassRetryWait(c.wait);
        }
        EXPECT_EQ(pending.get().StatusCode, 200);
        EXPECT_EQ(Traces(), (std::vector<std::string>{std::string("Package broker is busy; retrying /v1/health in ") +
                                                      c.traced + " ms."}));
        // One request for the busy answer and one for the retry.
        EXPECT_EQ(peer.Requests().size(), 2u);
    }
    // Neither digits nor a date: the 503 is the answer.
    BrokerPeer junk(machine_, "connection\nread-request\nsend HTTP/1.1 503 Busy\\r\\nRetry-After: soon\\r\\n"
                              "Content-Length: 4\\r\\n\\r\\nbusy\n");
    machine_.RegisterBroker(junk.Pid());
    // Sent on this thread, because no retry wait is expected that would need the clock moved.
    const auto busy = transport_->Send(BrokerTransportRequest("GET", "/v1/health"), {});
    EXPECT_EQ(busy.StatusCode, 503);
    EXPECT_EQ(busy.Body, "busy");
}

// Three retries are allowed by default, which makes four attempts: busy, dropped, busy, busy. Both
// kinds of failure draw on the same three, so mixing them does not gain attempts.
TEST_F(BrokerExchangeTest, BusyAndDroppedAttemptsShareOneBudgetAndTheLastBusyAnswerIsReturned) {
    VKZ_SKIP_WITHOUT_SERVICE_TABLE();
    // Retry-After 0 lets the busy attempts follow at once, so the dropped one is the only wait the
    // test has to pass.
    const std::string busy = "connection\nread-request\nsend HTTP/1.1 503 Busy\\r\\nRetry-After: 0\\r\\n"
                             "Content-Length: 1\\r\\n\\r\\nb\n";
    const std::string dropped = "connection\nread-request\nclose\n";
    BrokerPeer peer(machine_, busy + dropped + busy + busy);
    machine_.RegisterBroker(peer.Pid());
    auto pending = SendLater(BrokerTransportRequest("GET", "/v1/health"));
    // The dropped attempt is the second retry, so its delay is the second one.
    PassRetryWait(200ms);
    const auto response = pending.get();
    // With the budget used up, the broker's 503 is returned as a response, not thrown.
    EXPECT_EQ(response.StatusCode, 503);
    EXPECT_EQ(peer.Requests().size(), 4u);
    // Three lines for four attempts: the last busy answer is not followed by a retry, so it leaves
    // no trace. The 200 ms are 100 ms doubled once, for the busy retry that came before.
    EXPECT_EQ(Traces(), (std::vector<std::string>{
                            "Package broker is busy; retrying /v1/health in 0 ms.",
                            "Package broker closed the connection without responding; retrying /v1/health in 200 ms.",
                            "Package broker is busy; retrying /v1/health in 0 ms."}));

    NamedPipeBrokerTransportOptions once;
    // Zero retries still means one attempt.
    once.MaxBusyRetries = 0;
    Use(once);
    // The first peer still serves the pipe until its script ends.
    EXPECT_EQ(peer.Wait(), 0);
    BrokerPeer second(machine_, busy);
    machine_.RegisterBroker(second.Pid());
    // Only one connection is scripted, so the 503 has to come from the first and only attempt.
    EXPECT_EQ(transport_->Send(BrokerTransportRequest("GET", "/v1/health"), {}).StatusCode, 503);
}

// Unlike a busy broker, one that drops every connection leaves no answer to return, so the send
// ends with an exception once the three retries are spent.
TEST_F(BrokerExchangeTest, AReadThatGetsNoAnswerIsSentAgainWithGrowingDelaysThenTheBrokerIsUnavailable) {
    VKZ_SKIP_WITHOUT_SERVICE_TABLE();
    const std::string dropped = "connection\nread-request\nclose\n";
    BrokerPeer peer(machine_, dropped + dropped + dropped + dropped);
    machine_.RegisterBroker(peer.Pid());
    auto pending = SendLater(BrokerTransportRequest("GET", "/v1/health"));
    // Each step is exactly the expected delay. If the transport chose a longer one it would still
    // be asleep, and the next request would not follow.
    for (const auto delay : {100ms, 200ms, 400ms}) {
        PassRetryWait(delay);
    }
    const auto failure = SendFails(std::move(pending));
    EXPECT_EQ(failure.Kind(), BrokerClientErrorKind::BrokerUnavailable);
    EXPECT_STREQ(failure.what(), "The package broker closed the connection without responding to /v1/health.");
    EXPECT_EQ(peer.Requests().size(), 4u);
    // The fourth drop is the failure itself and is not traced as a retry.
    EXPECT_EQ(Traces().size(), 3u);
}

// The broker may have begun the work before it closed the connection, so a second send could run
// the operation twice.
TEST_F(BrokerExchangeTest, AnExecuteTheBrokerReceivedIsNeverSentAgain) {
    VKZ_SKIP_WITHOUT_SERVICE_TABLE();
    // Offers a second connection that would succeed, so a wrong resend would show as a 200 and a
    // second request.
    BrokerPeer peer(machine_, "connection\nread-request\nclose\n" + std::string("connection\nread-request\n") + kOk);
    machine_.RegisterBroker(peer.Pid());
    const auto failure =
        SendFails(SendLater(BrokerTransportRequest("POST", "/v1/package-operations/execute", std::string("{}"))));
    EXPECT_EQ(failure.Kind(), BrokerClientErrorKind::BrokerUnavailable);
    EXPECT_EQ(peer.Requests().size(), 1u);
    EXPECT_TRUE(Traces().empty());
}

// Runs the verifier's refusals through the real pipe, and shows for each that the request never
// reached the server.
TEST_F(BrokerExchangeTest, EveryServerTheVerifierRefusesIsRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        // Empty leaves the peer under the test's own account; a value makes it run as that user.
        std::optional<int> uid;
        // The service table, with the peer's process id for "PID" and another's for "OTHER".
        std::string services;
        std::string reason;
    };
    const std::string both = "'VestrelAgent' or 'vestrel-agent'";
    // The stopped service has no account in its entry: its state already rules it out, so the
    // reason speaks of the running process.
    const std::vector<Case> cases{
        {"a squatter of another account", 65534,
         R"({"VestrelAgent": {"State": "Running", "ProcessId": PID, "Account": "LocalSystem"}})",
         "the pipe server process does not run as LocalSystem"},
        {"a server named as another service", std::nullopt,
         R"({"OtherAgent": {"State": "Running", "ProcessId": PID, "Account": "LocalSystem"}})",
         "no " + both + " service is installed"},
        {"the broker service stopped", std::nullopt, R"({"VestrelAgent": {"State": "Stopped", "ProcessId": PID}})",
         "the pipe server process is not the running " + both + " service process"},
        {"the broker service runs elsewhere", std::nullopt,
         R"({"vestrel-agent": {"State": "Running", "ProcessId": OTHER, "Account": "LocalSystem"}})",
         "the pipe server process is not the running " + both + " service process"},
        {"the broker service configured as a user", std::nullopt,
         R"({"VestrelAgent": {"State": "Running", "ProcessId": PID, "Account": "someone"}})",
         "the 'VestrelAgent' service is not configured to run as LocalSystem"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (VkzTest::MachinePipesAreShared() && c.reason != "no " + both + " service is installed") {
            // The service control manager there knows no broker service, whatever the table says.
            continue;
        }
        BrokerPeer peer(machine_, "connection\nread-request\n" + kOk, c.uid);
        // A copy, because the marks are replaced by ids that are known only once the peer runs.
        std::string services = c.services;
        // The search heeds letter case, so the mark PID does not hit the key "ProcessId". Each
        // table holds one mark, so replacing the first hit is enough. OTHER becomes the id of this
        // test process, which is alive but does not serve the pipe.
        for (const auto& [mark, pid] : {std::pair<std::string, int>{"PID", peer.Pid()},
                                        {"OTHER", static_cast<int>(Lumapak::Platform::CurrentProcessId())}}) {
            if (const auto at = services.find(mark); at != std::string::npos) {
                services.replace(at, mark.size(), std::to_string(pid));
            }
        }
        machine_.WriteServices(services);
        const auto failure = SendFails(SendLater(BrokerTransportRequest("GET", "/v1/health")));
        EXPECT_EQ(failure.Kind(), BrokerClientErrorKind::ServerVerificationFailed);
        EXPECT_EQ(failure.what(),
                  "The package broker pipe server could not be verified for /v1/health: " + c.reason + ".");
        // Tells the caller that the broker cannot have begun the operation, because nothing was
        // sent.
        EXPECT_TRUE(failure.NoWorkStarted());
        // Waits for the peer to end before its requests are read, so a late one could not be
        // missed.
        EXPECT_EQ(peer.Wait(), 0);
        EXPECT_TRUE(peer.Requests().empty());
    }
}

// Covers both waits, for the pipe and for the answer, each ended once by its limit and once by the
// caller. The limit gives a Timeout failure and the caller's cancellation an
// OperationCanceledError, so callers can tell them apart.
TEST_F(BrokerExchangeTest, TimeLimitsAreTimeoutsOnlyWhenTheCallerDidNotCancel) {
    VKZ_SKIP_WITHOUT_SERVICE_TABLE();
    // No broker at all: the pipe is waited for until the connect limit, and that is not retried.
    {
        auto pending = SendLater(BrokerTransportRequest("GET", "/v1/health"));
        // The limit has to be pending on the clock first; if time moved earlier, the limit would
        // count from the later moment and not run out.
        ASSERT_TRUE(clock_.WaitForPending(1));
        // The default connect limit, which ends the wait for a pipe that nobody serves.
        clock_.Advance(5s);
        const auto failure = SendFails(std::move(pending));
        EXPECT_EQ(failure.Kind(), BrokerClientErrorKind::Timeout);
        EXPECT_STREQ(failure.what(), "Timed out communicating with the package broker at /v1/health.");
        EXPECT_TRUE(Traces().empty());
    }
    {
        Runtime::CancellationTokenSource caller;
        auto pending = SendLater(BrokerTransportRequest("GET", "/v1/health"), caller.Token());
        ASSERT_TRUE(clock_.WaitForPending(1));
        // The clock has not moved, so only the cancellation can end the wait.
        caller.Cancel();
        EXPECT_THROW(pending.get(), Lumapak::Core::OperationCanceledError);
    }
    // A broker that never answers: the response limit.
    {
        // This sleep is real time in the peer, long enough that it neither answers nor closes
        // while the test runs.
        BrokerPeer peer(machine_, "connection\nread-request\nsleep 60000\n");
        machine_.RegisterBroker(peer.Pid());
        auto pending = SendLater(BrokerTransportRequest("GET", "/v1/health"));
        // Once the request has arrived the connect stage is over, so the 30 s below count against
        // the response limit.
        ASSERT_TRUE(VkzTest::WaitUntil([&] { return peer.Requests().size() == 1; }));
        clock_.Advance(30s);
        const auto failure = SendFails(std::move(pending));
        EXPECT_EQ(failure.Kind(), BrokerClientErrorKind::Timeout);
        // The broker has received the request, so it can no longer be ruled out that work began.
        EXPECT_FALSE(failure.NoWorkStarted());
    }
    {
        BrokerPeer peer(machine_, "connection\nread-request\nsleep 60000\n");
        machine_.RegisterBroker(peer.Pid());
        Runtime::CancellationTokenSource caller;
        auto pending = SendLater(BrokerTransportRequest("GET", "/v1/health"), caller.Token());
        // Cancels only after the request was received, so this covers the wait for the answer and
        // not the one for the pipe.
        ASSERT_TRUE(VkzTest::WaitUntil([&] { return peer.Requests().size() == 1; }));
        caller.Cancel();
        EXPECT_THROW(pending.get(), Lumapak::Core::OperationCanceledError);
    }
}

// A limit that began again with each read would never run out here, since every read brings a
// byte. The limit has to be counted once for the whole response.
TEST_F(BrokerExchangeTest, TheResponseLimitCoversTheWholeResponseOfABrokerThatTricklesIt) {
    VKZ_SKIP_WITHOUT_SERVICE_TABLE();
    // A byte every 50 ms, for longer than the test runs: every read gets something.
    std::string script = "connection\nread-request\nsend HTTP/1.1 200 OK\\r\\nX-Pad: \n";
    // 400 bytes at 50 ms make about 20 s of real time. The header line is never ended, so the
    // response stays incomplete, and it stays far below the head limit of 65536 bytes.
    for (int i = 0; i < 400; ++i) {
        script += "send a\nsleep 50\n";
    }
    BrokerPeer peer(machine_, script);
    machine_.RegisterBroker(peer.Pid());
    auto pending = SendLater(BrokerTransportRequest("GET", "/v1/health"));
    ASSERT_TRUE(VkzTest::WaitUntil([&] { return peer.Requests().size() == 1; }));
    // 20 of the 30 s have passed, so the send must still be waiting.
    clock_.Advance(20s);
    EXPECT_EQ(pending.wait_for(200ms), std::future_status::timeout);
    // More bytes came meanwhile; the limit runs on regardless.
    clock_.Advance(10s);
    // 20 s and 10 s reach the limit of 30 s, although bytes kept arriving in between.
    const auto failure = SendFails(std::move(pending));
    EXPECT_EQ(failure.Kind(), BrokerClientErrorKind::Timeout);
    EXPECT_STREQ(failure.what(), "Timed out communicating with the package broker at /v1/health.");
    EXPECT_FALSE(failure.NoWorkStarted());
    // The peer is still sending, so the failure came from the limit and not from a closed
    // connection.
    EXPECT_TRUE(peer.Running());
}

TEST_F(BrokerExchangeTest, AnUnsafeRequestIsRefusedBeforeThePipeIsOpened) {
    // Refused before anything else is looked at, the caller's cancellation too.
    Runtime::CancellationTokenSource cancelled;
    cancelled.Cancel();
    // The line break in the value would end the header and add a second Host line. The
    // ArgumentError shows that the request is checked before the cancelled token, which would have
    // given an OperationCanceledError.
    EXPECT_THROW(transport_->Send(BrokerTransportRequest("GET", "/v1/health", std::nullopt, {{"X", "a\r\nHost: x"}}),
                                  cancelled.Token()),
                 Lumapak::Core::ArgumentError);
    // Nothing is pending on the clock, so not even the connect limit was started.
    EXPECT_EQ(clock_.PendingCount(), 0u);
}

// The authenticator returns an object that the transport holds for the length of the attempt;
// letting go of it is how the caller learns that the attempt is over.
TEST_F(BrokerExchangeTest, TheCallersAuthenticatorSeesTheVerifiedServerAndItsLeaseGoesWithTheAttempt) {
    VKZ_SKIP_WITHOUT_SERVICE_TABLE();
    BrokerPeer peer(machine_, "connection\nread-request\n" + kOk);
    machine_.RegisterBroker(peer.Pid());
    std::optional<Client::BrokerPipeServerContext> seen;
    // Shared with the deleter, so the flag lives as long as the last holder of the lease.
    auto released = std::make_shared<std::atomic<bool>>(false);
    NamedPipeBrokerTransportOptions options;
    options.ServerAuthenticator = Client::BrokerPipeServerAuthenticator(
        [&, released](const Client::BrokerPipeServerContext& context, const Runtime::CancellationToken&) {
            seen = context;
            // A shared_ptr made from a null pointer and a deleter still owns something: the
            // deleter runs when the last copy goes. An empty shared_ptr would never set the flag.
            return std::shared_ptr<void>(nullptr, [released](void*) { *released = true; });
        });
    Use(options);
    const auto response = transport_->Send(BrokerTransportRequest("GET", "/v1/health"), {});
    EXPECT_EQ(response.StatusCode, 200);
    EXPECT_EQ(peer.Requests().size(), 1u);
    // Read right after Send, so the lease must have been released by the time it returned.
    EXPECT_TRUE(*released);
    ASSERT_TRUE(seen);
    // The options left the name blank; the authenticator is given the resolved one.
    EXPECT_EQ(seen->PipeName, "Vestrel.Ilvane.PackageBroker.v1");
    EXPECT_EQ(seen->Endpoint, "/v1/health");
    EXPECT_EQ(seen->ServerProcessId, peer.Pid());
}

// An authenticator rejects by throwing. A BrokerClientException passes through with its own kind
// and text, while any other error becomes ServerVerificationFailed with a fixed text that leaves
// out the original words.
TEST_F(BrokerExchangeTest, AnAuthenticatorThatRejectsStopsTheAttemptBeforeAnythingIsSent) {
    VKZ_SKIP_WITHOUT_SERVICE_TABLE();
    struct Case {
        const char* name;
        std::function<void()> reject;
        BrokerClientErrorKind kind;
        std::string message;
    };
    const std::vector<Case> cases{
        {"any error", [] { throw std::runtime_error("not ours"); }, BrokerClientErrorKind::ServerVerificationFailed,
         "The package broker pipe server could not be verified for /v1/health: the server authenticator rejected the "
         "pipe server."},
        {"a broker failure of its own",
         [] { throw BrokerClientException(BrokerClientErrorKind::ServerAuthenticationFailed, "own words"); },
         BrokerClientErrorKind::ServerAuthenticationFailed, "own words"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BrokerPeer peer(machine_, "connection\nread-request\n" + kOk);
        machine_.RegisterBroker(peer.Pid());
        NamedPipeBrokerTransportOptions options;
        options.ServerAuthenticator = Client::BrokerPipeServerAuthenticator(
            [&](const Client::BrokerPipeServerContext&, const Runtime::CancellationToken&) -> std::shared_ptr<void> {
                c.reject();
                // Not reached, since both cases throw; it only completes the lambda.
                return nullptr;
            });
        Use(options);
        const auto failure = SendFails(SendLater(BrokerTransportRequest("GET", "/v1/health")));
        EXPECT_EQ(failure.Kind(), c.kind);
        EXPECT_EQ(failure.what(), c.message);
        EXPECT_TRUE(failure.NoWorkStarted());
        // The peer ends once the transport gives up the connection, so its list of requests is
        // final below.
        EXPECT_EQ(peer.Wait(), 0);
        EXPECT_TRUE(peer.Requests().empty());
    }
}

// The authenticator ignores its cancellation token, so the transport can stop waiting for it but
// cannot stop it. The pipe must stay open meanwhile, because the authenticator may still be
// examining the server behind it.
TEST_F(BrokerExchangeTest, AnAuthenticatorThatNeverEndsIsATimeoutAndKeepsThePipeUntilItEnds) {
    VKZ_SKIP_WITHOUT_SERVICE_TABLE();
    BrokerPeer peer(machine_, "connection\nread-request\n" + kOk);
    machine_.RegisterBroker(peer.Pid());
    // Tells the test that the authenticator is running, so the clock is not moved during an
    // earlier stage. It can be set only once, which is enough because a timeout here is not
    // retried.
    std::promise<void> started;
    std::promise<void> release;
    // A shared future can be copied into the lambda, and the lambda into the options; a plain
    // future can only be moved.
    auto released = release.get_future().share();
    NamedPipeBrokerTransportOptions options;
    options.ServerAuthenticator = Client::BrokerPipeServerAuthenticator(
        [&started, released](const Client::BrokerPipeServerContext&,
                             const Runtime::CancellationToken&) -> std::shared_ptr<void> {
            started.set_value();
            released.wait();
            return nullptr;
        });
    Use(options);
    auto pending = SendLater(BrokerTransportRequest("GET", "/v1/health"));
    started.get_future().wait();
    ASSERT_TRUE(clock_.WaitForPending(1));
    // The authenticator's own limit is 4 s, shorter than the connect limit of 5 s, so the failure
    // speaks of verifying and not of communicating.
    clock_.Advance(4s);
    const auto failure = SendFails(std::move(pending));
    EXPECT_EQ(failure.Kind(), BrokerClientErrorKind::Timeout);
    EXPECT_STREQ(failure.what(), "Timed out verifying the package broker pipe server for /v1/health.");
    // The broker still has the connection, nothing sent on it, until the authenticator ends.
    EXPECT_TRUE(peer.Running());
    // Must come before the wait for the peer, which ends only when the authenticator returns and
    // the pipe is closed.
    release.set_value();
    EXPECT_EQ(peer.Wait(), 0);
    EXPECT_TRUE(peer.Requests().empty());
}

// Fixes the defaults as well as the layout, so a changed default shows up here. Whole seconds are
// written without a fraction.
TEST(NamedPipeBrokerTransportOptions, TextFormListsTheMembersWithConstantTimeSpans) {
    NamedPipeBrokerTransportOptions options;
    // The pipe name is printed as it was set, blank, and not as the name it resolves to; an absent
    // authenticator is blank too.
    EXPECT_EQ(options.ToString(),
              "NamedPipeBrokerTransportOptions { PipeName = , ConnectTimeout = 00:00:05, ResponseTimeout = 00:00:30, "
              "MaxResponseBodyBytes = 67108864, MaxResponseHeaderBytes = 65536, ServerServiceNames = VestrelAgent, "
              "vestrel-agent, ServerAuthenticator = , ServerAuthenticatorTimeout = 00:00:04, MaxBusyRetries = 3, "
              "MaxBusyRetryDelay = 00:00:05, IncompleteResponseErrorKind = InvalidResponse }");
    // Infinite is -1 ms, or -10,000 ticks of 100 ns, and prints as an ordinary negative span with
    // seven decimals.
    options.ConnectTimeout = Client::kInfiniteTimeSpan;
    // The days stand before a dot, and 12 ticks are 1.2 microseconds, written as .0000012.
    options.ResponseTimeout = std::chrono::hours(24 * 2) + 3h + 4min + 5s + BrokerTimeSpan(12);
    const std::string text = options.ToString();
    // The comma in the searched text makes sure that no further digits follow the seventh.
    EXPECT_NE(text.find("ConnectTimeout = -00:00:00.0010000,"), std::string::npos) << text;
    EXPECT_NE(text.find("ResponseTimeout = 2.03:04:05.0000012,"), std::string::npos) << text;
}
