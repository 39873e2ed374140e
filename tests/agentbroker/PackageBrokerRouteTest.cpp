// A package operation's attempt on the broker route, against a scripted client.

#include "Lumapak/PackageEngine/AgentBroker/PackageBrokerRoute.h"
#include "../engine/model/support/FakeManager.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/AgentBroker/BrokerFailureDescriber.h"
#include "Lumapak/PackageEngine/AgentBroker/StreamedOutputLineBuffer.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerClientException.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace {

using namespace ModelTest;
namespace Api = Vestrel::Ilvane::Policy::Api;
namespace Runtime = Lumapak::Core::Runtime;
using Lumapak::PackageEngine::AgentBroker::BrokerFailureDescriber;
using Lumapak::PackageEngine::AgentBroker::BrokerUnreachableCause;
using Lumapak::PackageEngine::AgentBroker::IBrokerEventChannel;
using Lumapak::PackageEngine::AgentBroker::IBrokerRouteClient;
using Lumapak::PackageEngine::AgentBroker::IBrokerRouteServices;
using Lumapak::PackageEngine::AgentBroker::PackageBrokerRoute;
using Lumapak::PackageEngine::AgentBroker::StreamedOutputLineBuffer;
using Lumapak::PackageEngine::Enums::LineType;
using Lumapak::PackageEngine::Enums::OperationType;
using Lumapak::PackageEngine::Enums::OperationVeredict;
using Lumapak::PackageEngine::Packages::InstallOptions;
using Lumapak::PackageEngine::Packages::OverridenInstallationOptions;
using Lumapak::PackageEngine::Packages::Package;
using Vestrel::Ilvane::Policy::Client::BrokerClientErrorKind;
using Vestrel::Ilvane::Policy::Client::BrokerClientException;
using Frame = Api::EventFrame;
using WrittenLine = std::pair<std::string, LineType>;
using Strings = std::vector<std::string>;

// A frame the channel hands over, or a step it takes at that point (raise, cancel, move time).
using ChannelItem = std::variant<std::shared_ptr<const Frame>, std::function<void()>>;

// Builds a frame of the derived type T and stores it as a shared pointer to the base, so
// F<Frame::Stdout>("one\n") can sit in a list beside other frames and steps. Sharing also lets a
// list be copied into a channel without slicing the frames.
template <class T, class... A> ChannelItem F(A&&... args) {
    return std::shared_ptr<const Frame>(std::make_shared<T>(std::forward<A>(args)...));
}

// An exit code or message that is left out stays empty, which the route reports differently from 0
// or from a given text: an absent code prints as "exitCode=" with nothing behind it.
Api::StatusResponse Status(Api::OperationStatus status, std::optional<std::int32_t> exitCode = std::nullopt,
                           std::optional<std::string> message = std::nullopt) {
    Api::StatusResponse response;
    response.Status = status;
    response.ExitCode = exitCode;
    response.Message = std::move(message);
    return response;
}

// The tests look for the text "scripted failure" inside the route's error lines. The path is the
// same whichever call throws, so it says nothing about where the failure happened; the status is
// for broker errors such as 403.
BrokerClientException Failure(BrokerClientErrorKind kind, std::optional<std::int32_t> status = std::nullopt) {
    return BrokerClientException(kind, "scripted failure", "/v1/capabilities", status);
}

// Replays a list of items and remembers its place between calls, so a read that was broken off by
// a throwing step can be taken up again behind that step.
class ScriptedChannel final : public IBrokerEventChannel {
public:
    explicit ScriptedChannel(std::vector<ChannelItem> items) : items_(std::move(items)) {}
    void ReadEvents(const Runtime::CancellationToken& token, const FrameHandler& onFrame) override {
        while (next_ < items_.size()) {
            // Checked before each item, so a read with an already cancelled token delivers
            // nothing. To drain the rest after a cancellation, the route has to read with a token
            // that isn't cancelled.
            token.ThrowIfCancellationRequested();
            // The position moves on before the item is handled. If the step at index 1 throws,
            // next_ is already 2, and the next ReadEvents starts with the item after the step
            // instead of throwing again.
            const auto& item = items_[next_++];
            if (const auto* frame = std::get_if<std::shared_ptr<const Frame>>(&item)) {
                onFrame(**frame);
                // Finish is handed over first and then ends the read, so items behind it stay
                // undelivered. A list without a Finish simply returns when it runs out.
                if (dynamic_cast<const Frame::Finish*>(frame->get()) != nullptr) {
                    return;
                }
            } else {
                // An exception from the step leaves ReadEvents unchanged, which is how a script
                // imitates a broken pipe, a malformed frame or a cancelled read.
                std::get<std::function<void()>>(item)();
            }
        }
    }

private:
    std::vector<ChannelItem> items_;
    std::size_t next_ = 0;
};

// Answers as the test scripted it and records each call by name.
class ScriptedClient final : public IBrokerRouteClient, public IBrokerRouteServices {
public:
    // False stands for a broker that gives no health answer. To make the check throw instead,
    // script checkAvailability, which runs before this value is returned.
    bool available = true;
    std::function<void()> checkAvailability = [] {};
    std::function<void()> capabilities = [] {};
    // Left empty, Execute answers with Accepted(), so a test scripts this only for a denial, an
    // incomplete answer or a failure.
    std::function<Api::ExecutionResponse()> execute;
    // Each query takes the next entry; the last one repeats.
    std::deque<std::function<Api::StatusResponse()>> statuses;
    std::function<Api::CancelResponse()> cancel = [] {
        Api::CancelResponse answer;
        answer.Status = Api::OperationStatus::Canceling;
        return answer;
    };
    // An empty optional means the response names no event channel and the route goes straight to
    // polling. An engaged but empty list still announces a channel, which the case of a channel
    // that cannot be opened relies on.
    std::optional<std::vector<ChannelItem>> channel;
    std::function<void()> openChannel = [] {};
    std::function<BrokerUnreachableCause()> diagnose = [] { return BrokerUnreachableCause::Unknown; };

    // Holds the calls in order. Each is added before its scripted callback runs, so a call that
    // throws is listed too. Create isn't recorded here.
    std::vector<std::string> calls;
    std::optional<bool> requestedElevation;
    std::optional<Api::PackageRequest> sent;
    std::vector<std::string> queriedIds;

    // An allowing execution response for operation "op-1", with an event channel when one is scripted.
    Api::ExecutionResponse Accepted() const {
        Api::ExecutionResponse response;
        response.Decision.Decision = Api::Decision::Allow;
        response.Operation.emplace();
        response.Operation->OperationId = "op-1";
        // The announcement follows the script: the route learns of the channel from this response
        // alone, and OpenEventChannel then finds a list to replay.
        if (channel) {
            response.Operation->EventChannel = Api::EventChannel{Api::EventChannelKind::LocalPipe, "op-1-events"};
        }
        return response;
    }

    std::shared_ptr<IBrokerRouteClient> Create(bool requestsElevation) override {
        requestedElevation = requestsElevation;
        // Aliasing an empty shared_ptr gives a pointer to this object that owns nothing. The route
        // can drop it freely; an owning pointer would delete the client that the fixture holds as
        // a member.
        return std::shared_ptr<IBrokerRouteClient>(std::shared_ptr<void>(), this);
    }
    BrokerUnreachableCause DiagnoseUnreachable(const Runtime::CancellationToken&) override {
        calls.push_back("Diagnose");
        return diagnose();
    }
    bool IsAvailable(const Runtime::CancellationToken&) override {
        calls.push_back("IsAvailable");
        checkAvailability();
        return available;
    }
    Api::CapabilitiesResponse GetCapabilities(const Runtime::CancellationToken&) override {
        calls.push_back("GetCapabilities");
        capabilities();
        // An empty capabilities answer is enough for the route to go on to Execute, so these tests
        // need not describe any manager.
        return {};
    }
    Api::ExecutionResponse Execute(const Api::PackageRequest& request, const Runtime::CancellationToken&) override {
        calls.push_back("Execute");
        // Keeps a copy of the request, because the tests inspect it after the route has finished
        // and its own request is gone.
        sent = request;
        return execute ? execute() : Accepted();
    }
    Api::StatusResponse QueryStatus(const Api::StatusRequest& request,
                                    const Runtime::CancellationToken& token) override {
        calls.push_back("QueryStatus");
        queriedIds.push_back(request.OperationId);
        // The query is recorded first, so one made with a cancelled token still shows up in calls.
        // It throws before taking an entry, so the script isn't used up by it.
        token.ThrowIfCancellationRequested();
        if (statuses.empty()) {
            // A query the test didn't expect fails loudly here instead of reading the front of an
            // empty deque, which would be undefined.
            throw std::logic_error("no status scripted");
        }
        // Copied, not referenced, because pop_front destroys the entry before it is called below.
        const auto answer = statuses.front();
        // The last entry stays in place. With Running and Completed scripted, the first query
        // takes Running and leaves one entry; the second and later queries get Completed.
        if (statuses.size() > 1) {
            statuses.pop_front();
        }
        return answer();
    }
    Api::CancelResponse Cancel(const Api::CancelRequest& request, const Runtime::CancellationToken& token) override {
        calls.push_back("Cancel " + request.OperationId);
        // The cancel request has to travel with a token other than the attempt's, since that one
        // is already cancelled by the time the route asks the broker to cancel.
        token.ThrowIfCancellationRequested();
        return cancel();
    }
    std::unique_ptr<IBrokerEventChannel> OpenEventChannel(const Api::ExecutionResponse&,
                                                          const Runtime::CancellationToken&) override {
        calls.push_back("OpenEventChannel");
        // May throw to imitate a pipe that can't be opened. The dereference below needs a scripted
        // channel, which holds because Accepted names a channel only when there is one.
        openChannel();
        // Each opening gets its own copy of the items and starts at the first one, so a route that
        // reopened the channel would show the earlier lines twice.
        return std::make_unique<ScriptedChannel>(*channel);
    }
};

// The package operation as the route sees it: lines, failure texts and the verdict mapping recorded.
class RecordingAttempt final : public Lumapak::PackageEngine::Operations::IBrokerRouteAttempt {
public:
    // The manager name decides which manager's rules the request meets, as in the Pip and
    // PowerShell tests; the overrides carry retry settings such as PS_AllowClobber into the
    // package.
    explicit RecordingAttempt(std::string managerName = "Winget", OverridenInstallationOptions overrides = {})
        : manager_(std::make_shared<FakeManager>(managerName, managerName)),
          source_(std::make_shared<FakeSource>(*manager_, "winget", "https://feed.example/v3")),
          package_(std::make_shared<Lumapak::PackageEngine::Packages::Package>("Contoso App", "Contoso.App", "1.0",
                                                                               "1.1", source_, manager_, overrides)) {}

    InstallOptions options;
    OperationType role = OperationType::Install;
    Runtime::CancellationTokenSource cancellation;
    // What ProcessVerdict returns whatever the exit code, so a test can let the manager's mapping
    // disagree with the broker's status.
    OperationVeredict verdict = OperationVeredict::Success;

    std::vector<WrittenLine> lines;
    // Optional, so a text that was not set differs from one set to an empty string.
    std::optional<std::string> title, message;
    std::optional<bool> elevated;
    std::optional<std::pair<int, Strings>> mapped;

    const Lumapak::PackageEngine::Interfaces::PackagePtr& Package() const override { return package_; }
    InstallOptions& Options() override { return options; }
    OperationType CommandRole() const override { return role; }
    Runtime::CancellationToken CancellationToken() const override { return cancellation.Token(); }
    void Line(std::string_view text, LineType type) override { lines.emplace_back(std::string(text), type); }
    void SetFailureTitle(std::string text) override { title = std::move(text); }
    void SetFailureMessage(std::string text) override { message = std::move(text); }
    void SetElevationDecision(bool value) override { elevated = value; }
    OperationVeredict ProcessVerdict(int exitCode, Strings output) override {
        // Holds the last call only: emplace replaces an earlier pair.
        mapped.emplace(exitCode, std::move(output));
        return verdict;
    }

    // Needs the exact text and the exact type on the same line, at whatever position it was
    // written.
    bool Wrote(const std::string& text, LineType type) const {
        return std::find(lines.begin(), lines.end(), WrittenLine{text, type}) != lines.end();
    }
    // Keeps the order in which the lines were written, so comparing the result with a full list
    // also catches missing, extra and swapped lines.
    Strings TextsOf(LineType type) const {
        Strings texts;
        for (const auto& [text, lineType] : lines) {
            if (lineType == type) {
                texts.push_back(text);
            }
        }
        return texts;
    }

private:
    std::shared_ptr<FakeManager> manager_;
    std::shared_ptr<FakeSource> source_;
    std::shared_ptr<Lumapak::PackageEngine::Packages::Package> package_;
};

// Runs the attempt on a thread of its own and moves the test clock on whenever the route waits,
// so the status polling's pauses pass without real time.
class PackageBrokerRouteTest : public ::testing::Test {
protected:
    // The tests compare against English texts, so the language is set before each one.
    void SetUp() override { Lumapak::Core::CoreTools::ReloadLanguageEngineInstance("en"); }

    // The route blocks while it waits between polls, so it needs a thread of its own while this
    // one drives the clock. The result comes back as if the call had been direct: the verdict is
    // returned, and an exception is thrown again here.
    OperationVeredict Perform(RecordingAttempt& attempt) {
        // A pointer that owns nothing, as in ScriptedClient::Create: the client is a member of the
        // fixture and outlives the route.
        PackageBrokerRoute route(std::shared_ptr<IBrokerRouteServices>(std::shared_ptr<void>(), &client));
        std::atomic<bool> done{false};
        // A start value that no test here expects, so a verdict that was not set can't pass for a
        // result.
        OperationVeredict verdict = OperationVeredict::AutoRetry;
        std::exception_ptr error;
        std::thread worker([&] {
            try {
                verdict = route.Perform(attempt);
            } catch (...) {
                // An exception that left the thread function would end the process through
                // std::terminate. Storing it lets EXPECT_THROW see it on the test's thread.
                error = std::current_exception();
            }
            // Set last, after the verdict or the error is written, because the loop below stops
            // moving the clock once it sees this.
            done = true;
        });
        while (!done) {
            // Time moves only while somebody sleeps on the test clock, one poll interval per step.
            // The number of steps is thus the number of pauses the route took, which the polling
            // tests compare with 1 or 2.
            if (clock.SleeperCount() > 0) {
                clock.Advance(PackageBrokerRoute::StatusPollInterval);
                ++pauses;
            } else {
                std::this_thread::yield();
            }
        }
        // The thread writes to locals of this function, so it must have ended before they are read
        // or go out of scope.
        worker.join();
        if (error) {
            std::rethrow_exception(error);
        }
        return verdict;
    }

    // Declared before useClock, which refers to it. Members are destroyed in reverse, so the
    // override is gone before the clock it points to.
    Runtime::ManualClock clock;
    Runtime::ScopedClockOverride useClock{clock};
    ScriptedClient client;
    // Adds up over calls of Perform and isn't reset there, so a test that loops over cases and
    // checks it sets it to 0 for each one.
    int pauses = 0;
};

const Strings kNoChannelCalls{"IsAvailable", "GetCapabilities", "Execute", "QueryStatus"};

} // namespace

TEST_F(PackageBrokerRouteTest, TheTerminalStatusDecidesTheVerdictAndTexts) {
    using S = Api::OperationStatus;
    // The field mapped is what the manager's mapping would answer, and verdict is what the route
    // must return. An empty mappedExitCode means the mapping must not be asked at all.
    struct Case {
        const char* what;
        Api::StatusResponse status;
        OperationVeredict mapped;
        OperationVeredict verdict;
        std::optional<int> mappedExitCode;
        std::optional<std::string> message;
        Strings information;
    };
    // A completed operation takes its verdict from the mapping, with -1 in place of a missing exit
    // code. The failed rows script a mapping that says Success and still expect Failure, which
    // shows that the mapping has no say there. A message of two blanks counts as no message, so
    // the text with the exit code is used.
    const std::vector<Case> cases{
        {"completed and mapped as a success",
         Status(S::Completed, 0),
         OperationVeredict::Success,
         OperationVeredict::Success,
         0,
         std::nullopt,
         {"Routing operation through Vestrel Agent broker...", "Broker status: Completed, exitCode=0",
          "Operation completed successfully via agent broker."}},
        {"completed without an exit code maps -1",
         Status(S::Completed),
         OperationVeredict::RestartRequired,
         OperationVeredict::RestartRequired,
         -1,
         std::nullopt,
         {"Routing operation through Vestrel Agent broker...",
          "Broker status: Completed, exitCode=", "Operation completed successfully via agent broker."}},
        {"completed but the manager's mapping fails: the broker's message explains",
         Status(S::Completed, 5, "Reboot pending"),
         OperationVeredict::Failure,
         OperationVeredict::Failure,
         5,
         "Reboot pending",
         {"Routing operation through Vestrel Agent broker...", "Broker status: Completed, exitCode=5",
          "  Message: Reboot pending"}},
        {"failed with a message",
         Status(S::Failed, 1603, "Installer failed"),
         OperationVeredict::Success,
         OperationVeredict::Failure,
         std::nullopt,
         "Installer failed",
         {"Routing operation through Vestrel Agent broker...", "Broker status: Failed, exitCode=1603",
          "  Message: Installer failed"}},
        {"failed without a message",
         Status(S::Failed, 3, "  "),
         OperationVeredict::Success,
         OperationVeredict::Failure,
         std::nullopt,
         "The package manager run by the Vestrel Agent reported an error (exit code 3).",
         {"Routing operation through Vestrel Agent broker...", "Broker status: Failed, exitCode=3"}},
        {"failed without an exit code",
         Status(S::Failed),
         OperationVeredict::Success,
         OperationVeredict::Failure,
         std::nullopt,
         "The package manager run by the Vestrel Agent reported an error (exit code ?).",
         {"Routing operation through Vestrel Agent broker...", "Broker status: Failed, exitCode="}},
        {"a status that is no member ends the wait as a failure",
         Status(static_cast<S>(9), 1),
         OperationVeredict::Success,
         OperationVeredict::Failure,
         std::nullopt,
         "The package manager run by the Vestrel Agent reported an error (exit code 1).",
         {"Routing operation through Vestrel Agent broker...", "Broker status: 9, exitCode=1"}},
        {"canceled",
         Status(S::Canceled),
         OperationVeredict::Success,
         OperationVeredict::Canceled,
         std::nullopt,
         std::nullopt,
         {"Routing operation through Vestrel Agent broker...",
          "Broker status: Canceled, exitCode=", "Broker operation was canceled."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh client drops the calls, ids and scripts of the previous case; otherwise the
        // exact comparison of calls below would fail from the second case on.
        client = ScriptedClient();
        // The Running answer makes the route poll a second time before it meets the terminal
        // status. The second lambda refers to c, which lives as long as this pass of the loop.
        client.statuses = {[] { return Status(Api::OperationStatus::Running); }, [&c] { return c.status; }};
        RecordingAttempt attempt;
        attempt.verdict = c.mapped;
        pauses = 0;
        EXPECT_EQ(Perform(attempt), c.verdict);
        EXPECT_EQ(client.calls, (Strings{"IsAvailable", "GetCapabilities", "Execute", "QueryStatus", "QueryStatus"}));
        EXPECT_EQ(client.queriedIds, (Strings{"op-1", "op-1"}));
        // One pause comes before each query, so the two queries, Running and then the end, take
        // two.
        EXPECT_EQ(pauses, 2);
        // The whole list is compared, so the Running answer must not leave an Information line.
        EXPECT_EQ(attempt.TextsOf(LineType::Information), c.information);
        EXPECT_EQ(attempt.message, c.message);
        if (c.mappedExitCode) {
            ASSERT_TRUE(attempt.mapped);
            EXPECT_EQ(attempt.mapped->first, *c.mappedExitCode);
            EXPECT_EQ(attempt.mapped->second, Strings{});
        } else {
            EXPECT_FALSE(attempt.mapped);
        }
        // Rows with S::Failed all carry an expected message, so the dereference below has a value.
        // The row with status 9 ends as a failure too but isn't covered by this check.
        if (c.status.Status == S::Failed) {
            EXPECT_EQ(attempt.title, "Operation failed via broker");
            EXPECT_TRUE(attempt.Wrote("Operation failed via broker: " + *c.message, LineType::Error));
        }
    }
}

TEST_F(PackageBrokerRouteTest, TheRequestIsSentWithItsDetailsAndTheElevationAsked) {
    client.statuses = {[] { return Status(Api::OperationStatus::Completed, 0); }};
    RecordingAttempt attempt;
    // This one option must show up twice: in the elevation asked of Create and in the decision
    // reported back to the attempt.
    attempt.options.Set(InstallOptions::Flag::RunAsAdministrator, true);
    attempt.role = OperationType::Update;
    EXPECT_EQ(Perform(attempt), OperationVeredict::Success);
    EXPECT_EQ(client.requestedElevation, true);
    EXPECT_EQ(attempt.elevated, true);
    ASSERT_TRUE(client.sent);
    EXPECT_EQ(client.sent->Operation, Api::Operation::Update);
    // The package was built with versions 1.0 and 1.1, and the update asks for the second.
    EXPECT_EQ(client.sent->Package.Version, "1.1");
    const auto verbose = attempt.TextsOf(LineType::VerboseDetails);
    // An ASSERT, because the six checks that follow read fixed positions.
    ASSERT_GE(verbose.size(), 6u);
    EXPECT_EQ(verbose[0], "Sending request to broker: " + client.sent->RequestId);
    EXPECT_EQ(verbose[1], "  Package: Contoso.App (Update)");
    EXPECT_EQ(verbose[2], "  Manager: Winget");
    // Only the label is compared, as the test itself doesn't fix which user is named.
    EXPECT_TRUE(verbose[3].starts_with("  User: "));
    EXPECT_EQ(verbose[4], "  Elevation: Elevated");
    EXPECT_EQ(verbose[5], "Broker accepted operation: op-1");
}

TEST_F(PackageBrokerRouteTest, LiveOutputBecomesLinesAndTheVerdictMappingsOutput) {
    // Traced through: each carriage return shows a progress line, and the line feed that opens the
    // second chunk turns the pending "Downloading 100%" into a real line. "Instal" waits until
    // "led" and its line feed arrive. The stderr text in between doesn't split it, because the two
    // streams are gathered apart. The frame behind Finish must leave no trace.
    client.channel = std::vector<ChannelItem>{
        F<Frame::Hello>(1, 0),
        F<Frame::Stdout>("Downloading 10%\rDownloading 100%\r"),
        F<Frame::Stdout>("\nInstal"),
        F<Frame::Stderr>("warning: old"),
        F<Frame::Stdout>("led\n"),
        F<Frame::StdoutOverflow>(12u),
        F<Frame::StderrOverflow>(3u),
        F<Frame::StatusUpdated>(),
        F<Frame::Stdout>("no line break"),
        F<Frame::Finish>(),
        F<Frame::Stdout>("after the end\n"),
    };
    // The StatusUpdated frame uses up the first answer, and the query after the stream gets the
    // second.
    client.statuses = {[] { return Status(Api::OperationStatus::Running); },
                       [] { return Status(Api::OperationStatus::Completed, 0); }};
    RecordingAttempt attempt;
    EXPECT_EQ(Perform(attempt), OperationVeredict::Success);
    EXPECT_EQ(client.calls,
              (Strings{"IsAvailable", "GetCapabilities", "Execute", "OpenEventChannel", "QueryStatus", "QueryStatus"}));
    EXPECT_EQ(attempt.TextsOf(LineType::ProgressIndicator), (Strings{"Downloading 10%", "Downloading 100%"}));
    EXPECT_EQ(attempt.TextsOf(LineType::StandardError), Strings{"warning: old"});
    // "Downloading 100%" is here as well as among the progress lines because the line feed
    // completed it, while "Downloading 10%" was replaced before any line feed came.
    EXPECT_EQ(attempt.TextsOf(LineType::Information),
              (Strings{"Routing operation through Vestrel Agent broker...", "Downloading 100%", "Installed",
                       "Warning: 12 bytes of process output were skipped by the broker.",
                       "Warning: 3 bytes of process error output were skipped by the broker.", "no line break",
                       "Broker status: Completed, exitCode=0", "Operation completed successfully via agent broker."}));
    EXPECT_TRUE(attempt.Wrote("Live output streaming enabled via broker event channel.", LineType::VerboseDetails));
    EXPECT_TRUE(attempt.Wrote("Broker operation status: Running", LineType::VerboseDetails));
    ASSERT_TRUE(attempt.mapped);
    // The verdict mapping gets process output only, so the two warnings about skipped bytes are
    // absent. The stderr text comes last although it arrived before "Installed" was complete: it
    // has no line break and is written out at the end.
    EXPECT_EQ(attempt.mapped->second, (Strings{"Downloading 100%", "Installed", "no line break", "warning: old"}));
}

TEST_F(PackageBrokerRouteTest, ABrokenEventChannelFallsBackToStatusPolling) {
    // A case breaks the channel either in openChannel or through a throwing step among the items.
    // The field output lists what the verdict mapping must still receive from before the break.
    struct Case {
        const char* what;
        std::function<void()> openChannel;
        std::vector<ChannelItem> items;
        std::string information;
        Strings output;
    };
    // A break must not lose text that has already arrived: "partial" has no line feed, yet it
    // reaches the output as a line. When the channel can't be opened, nothing was streamed and the
    // output is empty.
    const std::vector<Case> cases{
        {"the channel cannot be opened",
         [] { throw Lumapak::Core::IoError("no pipe"); },
         {},
         "Live output is not available for this operation; progress will be tracked via status polling.",
         {}},
        {"a malformed frame mid-stream",
         [] {},
         {F<Frame::Stdout>("partial"),
          ChannelItem(std::function<void()>([] { throw Api::EventFrameException("bad frame"); }))},
         "Live output streaming was interrupted; progress will be tracked via status polling.",
         {"partial"}},
        {"the pipe breaks mid-stream",
         [] {},
         {F<Frame::Stdout>("one\n"),
          ChannelItem(std::function<void()>([] { throw Lumapak::Core::IoError("broken pipe"); }))},
         "Live output streaming was interrupted; progress will be tracked via status polling.",
         {"one"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        client = ScriptedClient();
        client.openChannel = c.openChannel;
        // Set even when the list is empty, so that the response names a channel and the route
        // tries to open it.
        client.channel = c.items;
        client.statuses = {[] { return Status(Api::OperationStatus::Completed, 0); }};
        RecordingAttempt attempt;
        pauses = 0;
        // The broker runs the operation whether or not its output can be followed, so the status
        // still decides and a lost stream alone isn't a failure.
        EXPECT_EQ(Perform(attempt), OperationVeredict::Success);
        EXPECT_TRUE(attempt.Wrote(c.information, LineType::Information));
        // Polling pauses before its first query.
        EXPECT_EQ(pauses, 1);
        ASSERT_TRUE(attempt.mapped);
        EXPECT_EQ(attempt.mapped->second, c.output);
    }
}

TEST_F(PackageBrokerRouteTest, AnUnreachableBrokerFailsWithItsDiagnosis) {
    // Expected texts come from the describer itself, so the test checks which description was
    // chosen and not its wording.
    const auto notRunning = BrokerFailureDescriber::DescribeBrokerNotRunning();
    const auto rejected = BrokerFailureDescriber::DescribeClientRejected();
    const auto unavailableTitle = std::string("Agent broker unavailable");
    // The script says at which call the broker is lost, and diagnose says what the probe finds
    // afterwards. Both together fix the title and the last call made.
    struct Case {
        const char* what;
        std::function<void(ScriptedClient&)> script;
        std::function<BrokerUnreachableCause()> diagnose;
        std::string title;
        Strings calls;
    };
    // NotListening gives the title for a broker that isn't running, and ConnectionClosed the one
    // for a rejected client. An unknown cause and a probe that throws share the general title, so
    // a failed diagnosis must not replace the original failure with its own exception.
    const std::vector<Case> cases{
        {"no health answer, no pipe",
         [](ScriptedClient& c) { c.available = false; },
         [] { return BrokerUnreachableCause::NotListening; },
         notRunning.Title,
         {"IsAvailable", "Diagnose"}},
        {"no health answer, connection closed",
         [](ScriptedClient& c) { c.available = false; },
         [] { return BrokerUnreachableCause::ConnectionClosed; },
         rejected.Title,
         {"IsAvailable", "Diagnose"}},
        {"the diagnosis fails",
         [](ScriptedClient& c) { c.available = false; },
         []() -> BrokerUnreachableCause { throw Lumapak::Core::IoError("probe failed"); },
         unavailableTitle,
         {"IsAvailable", "Diagnose"}},
        {"gone while reading the capabilities",
         [](ScriptedClient& c) { c.capabilities = [] { throw Failure(BrokerClientErrorKind::BrokerUnavailable); }; },
         [] { return BrokerUnreachableCause::Unknown; },
         unavailableTitle,
         {"IsAvailable", "GetCapabilities", "Diagnose"}},
        {"gone during the execute call",
         [](ScriptedClient& c) {
             c.execute = []() -> Api::ExecutionResponse { throw Failure(BrokerClientErrorKind::BrokerUnavailable); };
         },
         [] { return BrokerUnreachableCause::NotListening; },
         notRunning.Title,
         {"IsAvailable", "GetCapabilities", "Execute", "Diagnose"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The reset comes before the script and the diagnosis are put in, as it would wipe them
        // out.
        client = ScriptedClient();
        c.script(client);
        client.diagnose = c.diagnose;
        RecordingAttempt attempt;
        EXPECT_EQ(Perform(attempt), OperationVeredict::Failure);
        // The lists end with Diagnose: once the broker is found missing, no further call may
        // follow, and the diagnosis is made once.
        EXPECT_EQ(client.calls, c.calls);
        EXPECT_EQ(attempt.title, c.title);
        EXPECT_TRUE(attempt.Wrote("Agent broker is not available. The operation cannot continue.", LineType::Error));
    }
}

TEST_F(PackageBrokerRouteTest, ABrokerThatFailsWhileTheRouteWaitsForTheEndIsUnavailableOrAFailedOperation) {
    const auto notRunning = BrokerFailureDescriber::DescribeBrokerNotRunning();
    // A path is one place from which the route queries the status. The kind of failure must lead
    // to the same result from each of them.
    struct Path {
        const char* what;
        std::optional<std::vector<ChannelItem>> channel;
        // The status answers before the failing query.
        std::size_t answersFirst;
    };
    // Polling gets one Running answer first, so the failure hits its second query. In the other
    // two the first query fails: after Finish for one, and while the stream is still being read
    // for the other.
    const std::vector<Path> paths{
        {"polling", std::nullopt, 1},
        {"the query after the stream", std::vector<ChannelItem>{F<Frame::Stdout>("one\n"), F<Frame::Finish>()}, 0},
        {"a status update in the stream", std::vector<ChannelItem>{F<Frame::StatusUpdated>(), F<Frame::Finish>()}, 0},
    };
    for (const auto& path : paths) {
        // BrokerUnavailable means the broker is gone and calls for a diagnosis. A Timeout means it
        // was reached but didn't answer in time, so it is reported as a communication error
        // without one.
        for (const auto kind : {BrokerClientErrorKind::BrokerUnavailable, BrokerClientErrorKind::Timeout}) {
            SCOPED_TRACE(std::string(path.what) + ", " + Vestrel::Ilvane::Policy::Client::ToString(kind));
            client = ScriptedClient();
            client.channel = path.channel;
            for (std::size_t i = 0; i < path.answersFirst; ++i) {
                client.statuses.emplace_back([] { return Status(Api::OperationStatus::Running); });
            }
            // Being the last entry, this repeats, so a route that asked again would meet the same
            // failure and not run out of script.
            client.statuses.emplace_back([kind]() -> Api::StatusResponse { throw Failure(kind); });
            client.diagnose = [] { return BrokerUnreachableCause::NotListening; };
            RecordingAttempt attempt;
            EXPECT_EQ(Perform(attempt), OperationVeredict::Failure);
            const bool diagnosed =
                std::find(client.calls.begin(), client.calls.end(), "Diagnose") != client.calls.end();
            if (kind == BrokerClientErrorKind::BrokerUnavailable) {
                EXPECT_TRUE(diagnosed);
                EXPECT_TRUE(
                    attempt.Wrote("Agent broker is not available. The operation cannot continue.", LineType::Error));
                EXPECT_EQ(attempt.title, notRunning.Title);
                EXPECT_EQ(attempt.message, notRunning.Message);
            } else {
                EXPECT_FALSE(diagnosed);
                EXPECT_EQ(attempt.TextsOf(LineType::Error), Strings{"Broker operation failed: scripted failure"});
                EXPECT_EQ(attempt.title, "Broker communication error");
                EXPECT_EQ(attempt.message, "The Vestrel Agent did not respond in time. Try again in a moment.");
            }
            // No terminal status was read, so there is no exit code to map.
            EXPECT_FALSE(attempt.mapped);
            // A failed query isn't a wish to cancel, so the route must not ask the broker to stop
            // the operation.
            EXPECT_EQ(std::count(client.calls.begin(), client.calls.end(), "Cancel op-1"), 0);
        }
    }
}

TEST_F(PackageBrokerRouteTest, ACancellationDuringTheAvailabilityCheckEndsTheAttemptWithoutADiagnosis) {
    RecordingAttempt attempt;
    // Cancels from inside the call and then throws as a cancelled call does, so the token and the
    // exception agree when the route catches it.
    client.checkAvailability = [&attempt] {
        attempt.cancellation.Cancel();
        attempt.cancellation.Token().ThrowIfCancellationRequested();
    };
    // The operation's own cancellation handling takes it from here.
    EXPECT_THROW(Perform(attempt), Lumapak::Core::OperationCanceledError);
    // A cancelled check says nothing about the broker, so no Diagnose may follow it.
    EXPECT_EQ(client.calls, Strings{"IsAvailable"});
    EXPECT_FALSE(attempt.title);
    EXPECT_TRUE(attempt.TextsOf(LineType::Error).empty());
}

TEST_F(PackageBrokerRouteTest, RefusalsBeforeAndAtTheExecuteCallEndTheAttemptWithTheirTexts) {
    const auto notAuthorized = BrokerFailureDescriber::DescribeClientNotAuthorized();
    // The script gets the attempt as well as the client, because the validator's case is set up
    // through the install options. The calls show how far the route came before it stopped.
    struct Case {
        const char* what;
        std::string manager;
        std::function<void(ScriptedClient&, RecordingAttempt&)> script;
        std::string errorLine;
        std::string title;
        Strings calls;
    };
    // The Pip case stops after GetCapabilities, so the request is validated before it is sent.
    // After Execute, only an explicit Allow with an operation id counts: a default response prints
    // as a denial with empty rule and reason, and an Allow without an id is a failure because the
    // status could not be queried.
    const std::vector<Case> cases{
        {"capabilities refused with 403",
         "Winget",
         [](ScriptedClient& c, RecordingAttempt&) {
             c.capabilities = [] { throw Failure(BrokerClientErrorKind::BrokerError, 403); };
         },
         "The agent broker did not accept this client: scripted failure",
         notAuthorized.Title,
         {"IsAvailable", "GetCapabilities"}},
        {"capabilities timed out",
         "Winget",
         [](ScriptedClient& c, RecordingAttempt&) {
             c.capabilities = [] { throw Failure(BrokerClientErrorKind::Timeout); };
         },
         "Could not read the broker capabilities: scripted failure",
         "Broker communication error",
         {"IsAvailable", "GetCapabilities"}},
        {"the validator refuses the request",
         "Pip",
         [](ScriptedClient&, RecordingAttempt& a) { a.options.Set(InstallOptions::Flag::RunAsAdministrator, true); },
         "Pip operations cannot run with administrator rights through the Vestrel Agent. Turn off \"Run as admin\" "
         "for this package.",
         "The package broker cannot accept this request",
         {"IsAvailable", "GetCapabilities"}},
        {"a denial",
         "Winget",
         [](ScriptedClient& c, RecordingAttempt&) {
             c.execute = [] {
                 Api::ExecutionResponse response;
                 // Filled in the order decision, rule id and reason, which the expected error line
                 // repeats as R1 and "Not on the list".
                 response.Decision = {Api::Decision::Deny, "R1", "Not on the list"};
                 return response;
             };
         },
         "Operation denied by policy: rule=R1, reason=Not on the list",
         "Operation denied by policy",
         {"IsAvailable", "GetCapabilities", "Execute"}},
        {"no decision is no allowance",
         "Winget",
         [](ScriptedClient& c, RecordingAttempt&) { c.execute = [] { return Api::ExecutionResponse(); }; },
         "Operation denied by policy: rule=, reason=",
         "Operation denied by policy",
         {"IsAvailable", "GetCapabilities", "Execute"}},
        {"allowed without a submission",
         "Winget",
         [](ScriptedClient& c, RecordingAttempt&) {
             c.execute = [] {
                 Api::ExecutionResponse response;
                 response.Decision.Decision = Api::Decision::Allow;
                 return response;
             };
         },
         "Broker allowed the operation but did not return an operation submission.",
         "Operation failed via broker",
         {"IsAvailable", "GetCapabilities", "Execute"}},
        {"a submission without an id names nothing to follow",
         "Winget",
         [](ScriptedClient& c, RecordingAttempt&) {
             c.execute = [] {
                 Api::ExecutionResponse response;
                 response.Decision.Decision = Api::Decision::Allow;
                 // Creates the submission but leaves its id unset, so the route has to look at the
                 // id too and not only at whether a submission is present.
                 response.Operation.emplace();
                 return response;
             };
         },
         "Broker allowed the operation but did not return an operation submission.",
         "Operation failed via broker",
         {"IsAvailable", "GetCapabilities", "Execute"}},
        {"the execute call fails",
         "Winget",
         [](ScriptedClient& c, RecordingAttempt&) {
             c.execute = []() -> Api::ExecutionResponse { throw Failure(BrokerClientErrorKind::RequestTooLarge); };
         },
         "Broker operation failed: scripted failure",
         "The request is too large",
         {"IsAvailable", "GetCapabilities", "Execute"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        client = ScriptedClient();
        RecordingAttempt attempt(c.manager);
        // Runs after the attempt is built and before Perform, since it may change the options from
        // which the request is made.
        c.script(client, attempt);
        EXPECT_EQ(Perform(attempt), OperationVeredict::Failure);
        EXPECT_EQ(client.calls, c.calls);
        EXPECT_TRUE(attempt.Wrote(c.errorLine, LineType::Error));
        EXPECT_EQ(attempt.title, c.title);
    }
}

TEST_F(PackageBrokerRouteTest, AnAllowClobberRetryIsRefusedBeforeAnyBrokerCall) {
    OverridenInstallationOptions overrides;
    // The override marks the package as a retry that needs -AllowClobber, which the broker can't
    // be asked for.
    overrides.PS_AllowClobber = true;
    RecordingAttempt attempt("PowerShell", overrides);
    EXPECT_EQ(Perform(attempt), OperationVeredict::Failure);
    // Not even the health check may run. Create leaves no entry in calls, so this doesn't say
    // whether a client was made.
    EXPECT_TRUE(client.calls.empty());
    EXPECT_EQ(attempt.title, "The module conflicts with installed commands");
    EXPECT_EQ(attempt.message, "Contoso App provides commands that another installed module already provides. "
                               "Installing it anyway requires the -AllowClobber option, which cannot be used through "
                               "the Vestrel Agent.");
}

TEST_F(PackageBrokerRouteTest, CancellingAsksTheBrokerToCancelAndConfirmsTheEnd) {
    // The field streaming chooses where the cancellation strikes: inside the event stream or
    // inside the first status query. The verdict follows from finalStatus, the answer the route
    // gets when it checks how the operation ended.
    struct Case {
        const char* what;
        bool streaming;
        std::function<Api::StatusResponse()> finalStatus;
        bool cancelFails;
        OperationVeredict verdict;
        Strings information;
    };
    // In the streaming cases "after" must appear behind the cancellation line, so the route keeps
    // reading what the broker still sends. An operation that completed first counts as Success in
    // spite of the request. If neither the cancel call nor the final query gets an answer, the
    // result is Canceled, because that is what was asked for.
    const std::vector<Case> cases{
        {"while streaming, drained and confirmed",
         true,
         [] { return Status(Api::OperationStatus::Canceled); },
         false,
         OperationVeredict::Canceled,
         {"Routing operation through Vestrel Agent broker...", "before",
          "Cancellation requested; asking broker to "
          "cancel the remote operation...",
          "after", "Broker operation was canceled."}},
        {"while streaming, finished first",
         true,
         [] { return Status(Api::OperationStatus::Completed, 0); },
         false,
         OperationVeredict::Success,
         {"Routing operation through Vestrel Agent broker...", "before",
          "Cancellation requested; asking broker to cancel the remote operation...", "after",
          "Broker operation finished before cancellation took effect: Completed",
          "Broker status: Completed, exitCode=0", "Operation completed successfully via agent broker."}},
        {"while polling, the cancel call fails and the end cannot be confirmed",
         false,
         []() -> Api::StatusResponse { throw Failure(BrokerClientErrorKind::Timeout); },
         true,
         OperationVeredict::Canceled,
         {"Routing operation through Vestrel Agent broker...",
          "Cancellation requested; asking broker to cancel the remote operation...",
          "Broker cancel request failed; checking final operation status...", "Broker operation was canceled."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        client = ScriptedClient();
        RecordingAttempt attempt;
        // Runs on the route's thread, in the middle of a call, and leaves it by an exception, so
        // the cancellation strikes at the same point in each run.
        const auto cancelNow = [&attempt] {
            attempt.cancellation.Cancel();
            attempt.cancellation.Token().ThrowIfCancellationRequested();
        };
        if (c.streaming) {
            // The channel keeps its place past the throwing step, so the second read delivers
            // "after" and Finish without repeating "before".
            client.channel =
                std::vector<ChannelItem>{F<Frame::Stdout>("before\n"), ChannelItem(std::function<void()>(cancelNow)),
                                         F<Frame::Stdout>("after\n"), F<Frame::Finish>()};
            client.statuses = {c.finalStatus};
        } else {
            // The first query cancels and throws; the return below it only satisfies the lambda's
            // type. The entry is removed before it runs, so the check after the cancel call gets
            // finalStatus.
            client.statuses = {[&cancelNow]() -> Api::StatusResponse {
                                   cancelNow();
                                   return {};
                               },
                               c.finalStatus};
        }
        if (c.cancelFails) {
            client.cancel = []() -> Api::CancelResponse { throw Failure(BrokerClientErrorKind::Timeout); };
        }
        EXPECT_EQ(Perform(attempt), c.verdict);
        EXPECT_EQ(attempt.TextsOf(LineType::Information), c.information);
        // Holds for the failing cancel call too, since the client records a call before it
        // answers.
        EXPECT_NE(std::find(client.calls.begin(), client.calls.end(), "Cancel op-1"), client.calls.end());
        if (!c.cancelFails) {
            // Canceling is the status in the client's default cancel answer.
            EXPECT_TRUE(attempt.Wrote("Broker acknowledged cancel request: Canceling", LineType::VerboseDetails));
        }
    }
}

TEST_F(PackageBrokerRouteTest, AnOperationPastItsHourFailsAsTimedOutWithoutCancelling) {
    // The step moves the clock past the limit and throws the same error type as a cancellation,
    // while the attempt's own token stays untouched. The route must therefore tell a timeout from
    // the user's cancel by more than the exception type.
    client.channel = std::vector<ChannelItem>{F<Frame::Stdout>("working\n"), ChannelItem(std::function<void()>([this] {
                                                  clock.Advance(PackageBrokerRoute::OperationLimit);
                                                  throw Lumapak::Core::OperationCanceledError("read cancelled");
                                              }))};
    client.statuses = {[] { return Status(Api::OperationStatus::Running); }};
    RecordingAttempt attempt;
    EXPECT_EQ(Perform(attempt), OperationVeredict::Failure);
    // The limit is printed as hours, minutes and seconds, so changing OperationLimit changes this
    // text.
    EXPECT_TRUE(attempt.Wrote("Broker operation timed out after 01:00:00.", LineType::Error));
    EXPECT_EQ(attempt.title, "Operation failed via broker");
    EXPECT_EQ(attempt.message, "The operation did not finish within the allotted time. It may still be running on the "
                               "agent.");
    // Output that came before the limit is kept.
    EXPECT_TRUE(attempt.Wrote("working", LineType::Information));
    // The operation may still finish on the agent, as the message says, so running out of time
    // must not cancel it.
    EXPECT_EQ(std::count(client.calls.begin(), client.calls.end(), "Cancel op-1"), 0);
}

// Unlike a cancellation during the availability check, which leaves Perform as an exception, one
// during the execute call is turned into the Canceled verdict.
TEST_F(PackageBrokerRouteTest, ACancelledExecuteCallEndsCanceled) {
    RecordingAttempt attempt;
    client.execute = [&attempt]() -> Api::ExecutionResponse {
        // The token is cancelled before the throw, which marks this as the user's cancellation and
        // not as a call that ended for some other reason.
        attempt.cancellation.Cancel();
        throw Lumapak::Core::OperationCanceledError("cancelled");
    };
    EXPECT_EQ(Perform(attempt), OperationVeredict::Canceled);
    EXPECT_TRUE(attempt.Wrote("Broker operation was canceled.", LineType::Information));
}

TEST(StreamedOutputLineBuffer, CutsChunksIntoLinesAndProgress) {
    // The field written is what the callback receives, progress included, while lines is the
    // collected output that holds finished lines only.
    struct Case {
        const char* what;
        Strings chunks;
        bool flush;
        std::vector<WrittenLine> written;
        Strings lines;
    };
    // A carriage return shows the text as progress and keeps it pending; a line feed makes pending
    // text a line. So "a", CR, LF is written twice, once as progress and once as a line, but
    // collected once. New text after a carriage return replaces what was pending, so of "10%" and
    // "20%" only the second is collected. A flush writes an unfinished tail but drops text that
    // was already shown as progress.
    const std::vector<Case> cases{
        {"a line feed ends a line",
         {"one\ntwo\n"},
         false,
         {{"one", LineType::Information}, {"two", LineType::Information}},
         {"one", "two"}},
        {"a line across chunks", {"o", "ne", "\n"}, false, {{"one", LineType::Information}}, {"one"}},
        {"progress then a line feed is one line",
         {"50%\r", "\n"},
         false,
         {{"50%", LineType::ProgressIndicator}, {"50%", LineType::Information}},
         {"50%"}},
        {"CR LF line ends",
         {"a\r\nb\r\n"},
         false,
         {{"a", LineType::ProgressIndicator},
          {"a", LineType::Information},
          {"b", LineType::ProgressIndicator},
          {"b", LineType::Information}},
         {"a", "b"}},
        {"empty lines are dropped", {"\n\n\r\n"}, false, {}, {}},
        {"text without a break waits for the flush", {"tail"}, false, {}, {}},
        {"the flush writes it", {"tail"}, true, {{"tail", LineType::Information}}, {"tail"}},
        {"the flush forgets pending progress", {"90%\r"}, true, {{"90%", LineType::ProgressIndicator}}, {}},
        {"a later line replaces pending progress",
         {"10%\r20%\n"},
         false,
         {{"10%", LineType::ProgressIndicator}, {"20%", LineType::Information}},
         {"20%"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<WrittenLine> written;
        Strings lines;
        // The buffer adds finished lines to the caller's list, so lines is declared before the
        // buffer and read once the chunks are in.
        StreamedOutputLineBuffer buffer(
            [&written](std::string_view text, LineType type) { written.emplace_back(std::string(text), type); }, lines,
            LineType::Information);
        // Chunks go in one at a time, because the text kept between two Append calls is what
        // several cases test.
        for (const auto& chunk : c.chunks) {
            buffer.Append(chunk);
        }
        // Without the flush, a tail with no line break must stay unwritten; the two "tail" cases
        // differ in this flag alone.
        if (c.flush) {
            buffer.Flush();
        }
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(lines, c.lines);
    }
}
