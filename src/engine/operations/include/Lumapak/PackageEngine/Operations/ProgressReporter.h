#pragma once
// An operation's progress reports: keeps the last one published and works out the transfer rate
// of downloads. While a download with a known total runs, the rate at which BytesDownloaded grows
// is measured on the runtime clock, smoothed (30 % new measurement, 70 % held rate) and attached
// as BytesPerSecond; it is withdrawn when no new bytes arrive for StaleSpeedWindow, by the next
// report or by a one-shot timer (one per reporter, created at first use and re-armed). Every other
// report is published without a rate; the caller's report is never changed.
//
// Reporting is observational: a failing publisher or timer never raises to the reporting code.
// The publisher is called with no lock of the reporter held, so it may report again.

#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/PackageEngine/Enums.h"
#include "Lumapak/PackageEngine/Operations/OperationProgress.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>

namespace Lumapak::PackageEngine::Operations {

class ProgressReporter {
public:
    using StatusReader = std::function<Enums::OperationStatus()>;
    using Publisher = std::function<void(const OperationProgress&)>;

    static constexpr std::chrono::seconds StaleSpeedWindow{2};

    // `status` tells whether the operation still runs (the timer withdraws a rate only then);
    // `publish` hands a published report to the listeners.
    ProgressReporter(StatusReader status, Publisher publish);
    // Disposes of the timer.
    ~ProgressReporter();
    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;

    // Publishes the report, with the measured rate in place of its own when it is a download with
    // known byte counts, without any rate otherwise.
    void Report(const OperationProgress& report);
    // The last report published; at first stage Unknown with every value absent.
    OperationProgress Current() const;
    // Stops and forgets the timer; a rate held is then no longer withdrawn by time alone.
    void DisposeStaleSpeedTimer();
    // Logs a subscriber's error as the warning of observational reporting; never raises. A
    // publisher with several subscribers calls it once for each that failed.
    static void LogSubscriberFailure(const std::exception_ptr& error) noexcept;

private:
    using SteadyTime = Core::Runtime::SteadyTime;

    OperationProgress EnrichWithThroughputUnlocked(const OperationProgress& report, SteadyTime now);
    void TakeBaselineUnlocked(std::uint64_t bytes, SteadyTime now);
    void ResetThroughputStateUnlocked();
    bool IsStaleUnlocked(SteadyTime now) const;
    void ArmStaleTimerUnlocked(std::chrono::nanoseconds due);
    void DisarmStaleTimerUnlocked();
    void OnStaleSpeedTimer();
    void Publish(const OperationProgress& report) const;

    const StatusReader status_;
    const Publisher publish_;

    mutable std::mutex lock_;
    OperationProgress current_;
    bool hasBaseline_ = false;
    std::uint64_t baselineBytes_ = 0;
    SteadyTime baselineTime_{};
    SteadyTime lastChange_{};
    std::optional<double> rate_;
    std::optional<Core::Runtime::Timer> timer_;
    bool timerArmed_ = false;
};

} // namespace Lumapak::PackageEngine::Operations
