/*
 * Checks how download speed is worked out from a series of byte counts and how progress reports
 * reach their listeners. A reporter takes each report, replaces its rate with one measured against
 * the manual clock, keeps the result as the current one and hands it to a callback, while a timer
 * on the same clock withdraws a rate that has gone stale. The clock moves only when a test
 * advances it, so every interval is exact. The final tests send reports through an operation's
 * event instead, with subscribers that throw.
 */
#include "Lumapak/PackageEngine/Operations/ProgressReporter.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/LogSink.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Operations/OperationTestSupport.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <vector>

using Lumapak::Core::Runtime::ManualClock;
using Lumapak::Core::Runtime::ScopedClockOverride;
using Lumapak::PackageEngine::Enums::OperationStatus;
using Lumapak::PackageEngine::Operations::OperationProgress;
using Lumapak::PackageEngine::Operations::OperationProgressStage;
using Lumapak::PackageEngine::Operations::ProgressReporter;
using std::chrono::milliseconds;

namespace {

constexpr std::uint64_t MiB = 1'048'576;
constexpr auto Down = OperationProgressStage::Downloading;

// The percentage is always 12.5, so a test can see that it passes through unchanged. By default
// the total is 10 MiB and no rate is given; a rate given here is one the reporter is expected to
// discard.
OperationProgress Report(OperationProgressStage stage, std::optional<std::uint64_t> downloaded,
                         std::optional<std::uint64_t> total = 10 * MiB, std::optional<double> rate = {}) {
    return OperationProgress{stage, 12.5, downloaded, total, rate};
}

// One report: how long after the previous one it comes, what it says and the rate published.
struct Step {
    milliseconds after;
    OperationProgress report;
    std::optional<double> published;
};

// The steps depend on each other: each is measured against what the earlier ones left in the
// reporter.
struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

class ProgressReporterTest : public ::testing::Test {
protected:
    ManualClock clock;
    // Declared before the reporter, so the manual clock is in force when the reporter is built and
    // still in force when it is destroyed.
    ScopedClockOverride clockOverride{clock};
    std::atomic<OperationStatus> status{OperationStatus::Running};
    std::vector<OperationProgress> published;
    // Both callbacks use members of the fixture, so status and published have to stay declared
    // above the reporter. The status is asked for through the callback, so a test can change it in
    // the middle of a run.
    ProgressReporter reporter{[this] { return status.load(); },
                              [this](const OperationProgress& report) { published.push_back(report); }};
};

} // namespace

TEST_F(ProgressReporterTest, TheRateIsMeasuredSmoothedAndWithdrawn) {
    // The first count only sets a baseline, and the second gives the first rate. After that a new
    // measurement weighs 30 percent and the held rate 70: 2 MiB in a second after 1 MiB a second
    // gives 1.3 MiB a second. A falling count or another stage throws away the held rate as well,
    // so the next measurement stands unblended: after 4.0, a restart at 1 MiB followed by 2 MiB
    // gives exactly 1.0. Rates supplied by the caller, such as 5.0 and 7.0, are not published.
    const Scenario scenarios[] = {
        {"steady megabyte a second",
         {{milliseconds(0), Report(Down, 0), std::nullopt},
          {milliseconds(1000), Report(Down, MiB), 1.0 * MiB},
          {milliseconds(1000), Report(Down, 2 * MiB), 1.0 * MiB}}},
        {"a faster second is blended 30 to 70",
         {{milliseconds(0), Report(Down, 0), std::nullopt},
          {milliseconds(1000), Report(Down, MiB), 1.0 * MiB},
          {milliseconds(1000), Report(Down, 3 * MiB), 0.3 * 2 * MiB + 0.7 * MiB}}},
        {"no new bytes keeps the rate until the window ends",
         {{milliseconds(0), Report(Down, 0), std::nullopt},
          {milliseconds(1000), Report(Down, MiB), 1.0 * MiB},
          {milliseconds(1500), Report(Down, MiB), 1.0 * MiB},
          {milliseconds(1000), Report(Down, MiB), std::nullopt}}},
        {"a lower count starts again without a rate",
         {{milliseconds(0), Report(Down, 0), std::nullopt},
          {milliseconds(1000), Report(Down, 4 * MiB), 4.0 * MiB},
          {milliseconds(500), Report(Down, MiB), std::nullopt},
          {milliseconds(1000), Report(Down, 2 * MiB), 1.0 * MiB}}},
        {"another stage drops its own rate and the baseline",
         {{milliseconds(0), Report(Down, 0), std::nullopt},
          {milliseconds(1000), Report(Down, MiB), 1.0 * MiB},
          {milliseconds(100), Report(OperationProgressStage::Installing, MiB, 10 * MiB, 5.0), std::nullopt},
          {milliseconds(1000), Report(Down, 2 * MiB), std::nullopt},
          {milliseconds(1000), Report(Down, 3 * MiB), 1.0 * MiB}}},
        {"a total of 0 or none measures nothing",
         {{milliseconds(0), Report(Down, 0, 0), std::nullopt},
          {milliseconds(1000), Report(Down, MiB, 0, 7.0), std::nullopt},
          {milliseconds(1000), Report(Down, 2 * MiB, std::nullopt), std::nullopt},
          {milliseconds(1000), Report(Down, std::nullopt, 10 * MiB, 7.0), std::nullopt}}},
        {"a report at the same instant keeps the held rate",
         {{milliseconds(0), Report(Down, 0), std::nullopt},
          {milliseconds(1000), Report(Down, MiB), 1.0 * MiB},
          {milliseconds(1000), Report(Down, MiB), 1.0 * MiB},
          {milliseconds(0), Report(Down, 2 * MiB), 1.0 * MiB}}},
    };
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // A new reporter for each scenario, so no baseline carries over. The clock does run on
        // from one scenario to the next, which is harmless because only the time between reports
        // counts.
        ProgressReporter fresh([] { return OperationStatus::Running; }, [](const OperationProgress&) {});
        for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
            const Step& step = scenario.steps[i];
            // Advancing comes before the report, so a timer that falls due in this interval acts
            // first, as it would in a real run.
            clock.Advance(step.after);
            fresh.Report(step.report);
            const OperationProgress current = fresh.Current();
            // An assert, because the comparison below reads both optionals, and reading an empty
            // one is undefined behaviour.
            ASSERT_EQ(current.BytesPerSecond.has_value(), step.published.has_value()) << "step " << i;
            if (step.published) {
                EXPECT_DOUBLE_EQ(*current.BytesPerSecond, *step.published) << "step " << i;
            }
            // Apart from the rate, the report is expected to come back as it was sent.
            OperationProgress expected = step.report;
            expected.BytesPerSecond = step.published;
            EXPECT_EQ(current.Stage, expected.Stage);
            EXPECT_EQ(current.BytesDownloaded, expected.BytesDownloaded);
            EXPECT_EQ(current.Percentage, expected.Percentage);
        }
    }
}

TEST_F(ProgressReporterTest, TheTimerWithdrawsAStaleRateOnlyWhileRunning) {
    reporter.Report(Report(Down, 0));
    clock.Advance(milliseconds(1000));
    reporter.Report(Report(Down, MiB));
    ASSERT_EQ(published.size(), 2u);

    // The rate was measured at 1000 ms and holds for 2000 ms. At 1999 ms nothing happens; the next
    // millisecond publishes a third report that has lost its rate but keeps its byte count.
    clock.Advance(milliseconds(1999));
    EXPECT_EQ(published.size(), 2u);
    clock.Advance(milliseconds(1));
    ASSERT_EQ(published.size(), 3u);
    EXPECT_FALSE(published.back().BytesPerSecond);
    EXPECT_EQ(published.back().BytesDownloaded, MiB);
    EXPECT_FALSE(reporter.Current().BytesPerSecond);

    // A rate measured again is withdrawn again by the same timer; a finished run keeps its last.
    reporter.Report(Report(Down, 2 * MiB));
    // Withdrawing the rate keeps the baseline, so the very next count with new bytes gives a rate
    // again. A change of stage, by contrast, needs two reports.
    ASSERT_TRUE(published.back().BytesPerSecond);
    status = OperationStatus::Succeeded;
    clock.Advance(milliseconds(5000));
    // The four are the three from before and the new measurement. The timer adds nothing once the
    // status is no longer Running, however far the clock moves.
    EXPECT_EQ(published.size(), 4u);
    EXPECT_TRUE(reporter.Current().BytesPerSecond);
    // Measuring again must not leave a second timer behind the first.
    EXPECT_LE(clock.TimerCount(), 1u);
}

TEST_F(ProgressReporterTest, ReportsAfterTheLastMeasurementPostponeNothing) {
    reporter.Report(Report(Down, 0));
    clock.Advance(milliseconds(1000));
    reporter.Report(Report(Down, MiB));
    clock.Advance(milliseconds(1000));
    reporter.Report(Report(Down, MiB)); // no new bytes: the window still runs from the measurement
    // Now 3000 ms, which is 2000 after the measurement at 1000. Had the report at 2000 restarted
    // the window, the rate would last until 4000.
    clock.Advance(milliseconds(1000));
    EXPECT_FALSE(reporter.Current().BytesPerSecond);
    EXPECT_FALSE(published.back().BytesPerSecond);
}

// The listener throws on every call, yet the reporter goes on keeping its state, so the rate is
// still measured and later withdrawn.
TEST_F(ProgressReporterTest, AFailingListenerNeverReachesTheReporter) {
    ProgressReporter throwing([] { return OperationStatus::Running; },
                              [](const OperationProgress&) { throw std::runtime_error("listener broke"); });
    EXPECT_NO_THROW(throwing.Report(Report(Down, 0)));
    clock.Advance(milliseconds(1000));
    EXPECT_NO_THROW(throwing.Report(Report(Down, MiB)));
    // Here the listener is called from the timer and not from Report, so this second path has to
    // hold the exception back as well.
    EXPECT_NO_THROW(clock.Advance(milliseconds(3000)));
    EXPECT_FALSE(throwing.Current().BytesPerSecond);
}

// The operation is not run here; reporting works without it. Before the first report the current
// progress is a default-constructed value.
TEST(OperationProgressReporting, AnOperationPublishesThroughItsEventAndKeepsTheLast) {
    ManualClock clock;
    ScopedClockOverride clockOverride(clock);
    auto op = OperationTest::ScriptedOperation::Make();
    EXPECT_EQ(op->CurrentProgress(), OperationProgress{});
    std::vector<OperationProgress> seen;
    auto subscription = op->ProgressChanged().Subscribe([&](auto*, const OperationProgress& report) {
        seen.push_back(report);
        // The report is stored before the throw, so both calls are counted. The second one shows
        // that a subscriber that failed once is still called.
        if (seen.size() == 1) {
            throw std::runtime_error("first listener call fails");
        }
    });
    op->ReportProgress(OperationProgress::ForStage(OperationProgressStage::Installing));
    op->ReportProgress(Report(Down, 0, 10 * MiB, 99.0));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], OperationProgress::ForStage(OperationProgressStage::Installing));
    // The 99.0 from the caller is dropped, and a first download count is only a baseline, so there
    // is no rate yet.
    EXPECT_FALSE(seen[1].BytesPerSecond);
    EXPECT_EQ(op->CurrentProgress(), seen[1]);
    op->Dispose();
}

// Every subscriber gets the report, and each one that fails is logged on its own.
TEST(OperationProgressReporting, EachFailingSubscriberIsLoggedAndTheOthersStillHearTheReport) {
    Lumapak::Core::Logging::LogSink sink;
    // Puts the test's own sink in place before the operation exists, so the warnings looked up
    // below come from this test.
    Lumapak::Core::Logging::ScopedLogSinkOverride logOverride(sink);
    auto op = OperationTest::ScriptedOperation::Make();
    std::vector<OperationProgress> heard;
    auto first = op->ProgressChanged().Subscribe(
        [](auto*, const OperationProgress&) { throw std::runtime_error("first listener broke"); });
    auto second = op->ProgressChanged().Subscribe(
        [](auto*, const OperationProgress&) { throw Lumapak::Core::IoError("second listener broke"); });
    // Subscribed after the two that throw, so it hears the report only if their exceptions do not
    // end the round.
    auto third =
        op->ProgressChanged().Subscribe([&](auto*, const OperationProgress& report) { heard.push_back(report); });

    const auto installing = OperationProgress::ForStage(OperationProgressStage::Installing);
    EXPECT_NO_THROW(op->ReportProgress(installing));
    EXPECT_EQ(heard, std::vector<OperationProgress>{installing});
    const std::string prefix =
        "A progress subscriber threw; progress reporting is observational and will not fail the operation: ";
    std::vector<std::string> failures;
    for (const auto& text : VkzTest::LogTexts(Lumapak::Core::Logging::LevelWarn)) {
        // Keeps only the warnings about subscribers and cuts off the common start, leaving the
        // error type and its message.
        if (text.starts_with(prefix)) {
            failures.push_back(text.substr(prefix.size()));
        }
    }
    // One warning for each failing subscriber, in the order they subscribed, so the second failure
    // is not hidden by the first.
    EXPECT_EQ(failures,
              (std::vector<std::string>{"std::runtime_error: first listener broke", "IoError: second listener broke"}));
    op->Dispose();
}
