/*
 * Adds a smoothed download speed to progress reports and passes them on to one publisher. Report
 * measures against a baseline of bytes and time, stores the result as the current progress and
 * publishes it. Each measured change also arms a timer, which withdraws the speed and publishes
 * again when no further bytes arrive within the stale window. One lock guards the baseline, rate,
 * timer and current report; methods ending in Unlocked expect the caller to hold it.
 */
#include "Lumapak/PackageEngine/Operations/ProgressReporter.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"

#include <exception>
#include <utility>

namespace Lumapak::PackageEngine::Operations {

using Core::Logging::Logger;
using Enums::OperationStatus;
using std::chrono::duration;
using std::chrono::nanoseconds;

namespace {

OperationProgress WithRate(OperationProgress report, std::optional<double> rate) {
    report.BytesPerSecond = rate;
    return report;
}

} // namespace

ProgressReporter::ProgressReporter(StatusReader status, Publisher publish)
    : status_(std::move(status)), publish_(std::move(publish)) {}

ProgressReporter::~ProgressReporter() { DisposeStaleSpeedTimer(); }

void ProgressReporter::Report(const OperationProgress& report) {
    OperationProgress published;
    {
        std::lock_guard lock(lock_);
        current_ = EnrichWithThroughputUnlocked(report, Core::Runtime::Clock::Current().SteadyNow());
        published = current_;
    }
    // Published from a copy after the lock is released, so a subscriber can call Current() or
    // Report() without blocking on itself.
    Publish(published);
}

OperationProgress ProgressReporter::Current() const {
    std::lock_guard lock(lock_);
    return current_;
}

void ProgressReporter::LogSubscriberFailure(const std::exception_ptr& error) noexcept {
    try {
        Logger::Warn("A progress subscriber threw; progress reporting is observational and will not fail the "
                     "operation: " +
                         Core::DescribeException(error),
                     "NotifyProgressSubscribers");
    } catch (...) {
        // Nothing is left to tell it to.
    }
}

void ProgressReporter::Publish(const OperationProgress& report) const {
    try {
        publish_(report);
    } catch (...) {
        LogSubscriberFailure(std::current_exception());
    }
}

OperationProgress ProgressReporter::EnrichWithThroughputUnlocked(const OperationProgress& report, SteadyTime now) {
    // Only a download with a known, non-zero total gets a speed. Any other report forgets the
    // measurement, so a later download starts afresh instead of inheriting an old rate.
    const bool measurable = report.Stage == OperationProgressStage::Downloading && report.BytesDownloaded &&
                            report.BytesTotal && *report.BytesTotal != 0;
    if (!measurable) {
        ResetThroughputStateUnlocked();
        DisarmStaleTimerUnlocked();
        return WithRate(report, std::nullopt);
    }
    const std::uint64_t bytes = *report.BytesDownloaded;
    // The first count, or one lower than the baseline, only sets a new starting point. Subtracting
    // a larger baseline from the unsigned count would wrap round to a huge number.
    if (!hasBaseline_ || bytes < baselineBytes_) {
        TakeBaselineUnlocked(bytes, now);
        return WithRate(report, std::nullopt);
    }
    if (bytes == baselineBytes_) {
        // Moves the baseline time but not lastChange_: the idle time is left out of the next rate,
        // while the stale window keeps running from the last real change.
        baselineTime_ = now;
        if (!rate_) {
            return WithRate(report, std::nullopt);
        }
        if (IsStaleUnlocked(now)) {
            DisarmStaleTimerUnlocked();
            return WithRate(report, std::nullopt);
        }
        return WithRate(report, rate_);
    }
    const nanoseconds elapsed = now - baselineTime_;
    // Two reports at the same instant would divide by zero. The baseline stays, so these bytes are
    // counted in the next measurement.
    if (elapsed <= nanoseconds::zero()) {
        return WithRate(report, rate_);
    }
    double raw = static_cast<double>(bytes - baselineBytes_) / duration<double>(elapsed).count();
    if (rate_) {
        // Smoothing gives the new sample 30 percent: an old rate of 1000 and a sample of 2000 give
        // 600 + 700 = 1300.
        raw = raw * 0.3 + *rate_ * 0.7;
    }
    // A rate that does not normalize is dropped before it can enter rate_, where smoothing would
    // carry it into later values.
    if (!OperationProgress::NormalizeBytesPerSecond(raw)) {
        return WithRate(report, rate_);
    }
    rate_ = raw;
    baselineBytes_ = bytes;
    baselineTime_ = now;
    lastChange_ = now;
    ArmStaleTimerUnlocked(StaleSpeedWindow);
    return WithRate(report, rate_);
}

void ProgressReporter::TakeBaselineUnlocked(std::uint64_t bytes, SteadyTime now) {
    hasBaseline_ = true;
    baselineBytes_ = bytes;
    baselineTime_ = now;
    lastChange_ = now;
    rate_.reset();
    DisarmStaleTimerUnlocked();
}

void ProgressReporter::ResetThroughputStateUnlocked() {
    hasBaseline_ = false;
    baselineBytes_ = 0;
    baselineTime_ = {};
    lastChange_ = {};
    rate_.reset();
}

// A rate measured a whole window ago counts as stale already: the timer fires exactly then, and
// must find it so, or it would re-arm itself with no time left, again and again.
bool ProgressReporter::IsStaleUnlocked(SteadyTime now) const { return now - lastChange_ >= StaleSpeedWindow; }

// Failing to arm is logged and swallowed, because a missing expiry must not break the report being
// made.
void ProgressReporter::ArmStaleTimerUnlocked(nanoseconds due) {
    try {
        if (!timer_) {
            timer_ = Core::Runtime::Clock::Current().StartTimer([this] { OnStaleSpeedTimer(); }, due);
        } else if (!timer_->Change(due)) {
            throw Core::InvalidOperationError("The stale-speed timer was stopped.");
        }
        timerArmed_ = true;
    } catch (...) {
        timerArmed_ = false;
        Logger::Warn("Could not arm the stale-speed timer; speed expiry is disabled for this report: " +
                     Core::DescribeException(std::current_exception()));
    }
}

// The timer is left to fire: a disarmed timer's callback does nothing, and re-arming replaces
// its due time.
void ProgressReporter::DisarmStaleTimerUnlocked() { timerArmed_ = false; }

void ProgressReporter::OnStaleSpeedTimer() {
    const SteadyTime now = Core::Runtime::Clock::Current().SteadyNow();
    std::optional<OperationProgress> withdrawn;
    {
        std::lock_guard lock(lock_);
        // A callback may already be under way when the timer is disarmed or disposed, so both are
        // checked under the lock.
        if (!timer_ || !timerArmed_) {
            return;
        }
        try {
            if (status_() != OperationStatus::Running || !hasBaseline_ || !rate_) {
                DisarmStaleTimerUnlocked();
            } else if (IsStaleUnlocked(now)) {
                DisarmStaleTimerUnlocked();
                // Only the published speed is withdrawn. rate_ remains, so the next growth in
                // bytes is still smoothed against it.
                if (current_.BytesPerSecond) {
                    current_ = WithRate(current_, std::nullopt);
                    withdrawn = current_;
                }
            } else {
                // Newer bytes came in, so only the rest of the window is waited for: with a window
                // of 5 s and a change 2 s ago, 3 s.
                ArmStaleTimerUnlocked(StaleSpeedWindow - (now - lastChange_));
            }
        } catch (...) {
            Logger::Warn("Stale-speed expiry failed; keeping the last measured speed: " +
                         Core::DescribeException(std::current_exception()));
        }
    }
    if (withdrawn) {
        Publish(*withdrawn);
    }
}

void ProgressReporter::DisposeStaleSpeedTimer() {
    std::optional<Core::Runtime::Timer> timer;
    {
        std::lock_guard lock(lock_);
        // Taken out under the lock but cancelled outside it: cancelling can wait for a running
        // callback, and that callback needs this same lock.
        timer = std::move(timer_);
        timer_.reset();
        timerArmed_ = false;
    }
    if (timer) {
        timer->Cancel();
    }
}

} // namespace Lumapak::PackageEngine::Operations
