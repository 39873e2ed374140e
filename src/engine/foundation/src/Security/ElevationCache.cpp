#include "Lumapak/Core/Security/ElevationCache.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Processes/ManagedProcessRunner.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Runtime/Gate.h"
#include "Lumapak/Core/Security/Elevation.h"
#include "Lumapak/Core/Security/ElevationTool.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/ProcessToken.h"

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace Lumapak::Core::Security {

namespace {

using Logging::Logger;
using SettingsEngine::Settings;

// Process-wide state of the cache. Written under the caching gate or by a probe; a stale read
// only causes one extra probe or caching run.
std::atomic<bool> gCacheActive{false};
std::atomic<bool> gStatusQueryUnsupported{false};
std::atomic<bool> gStatusWarningShown{false};
std::atomic<bool> gCacheNeverComesUp{false};

Runtime::Gate& CachingGate() {
    static Runtime::Gate gate(1);
    return gate;
}

constexpr std::chrono::milliseconds kWaitSeries[] = {std::chrono::milliseconds(250), std::chrono::milliseconds(500),
                                                     std::chrono::milliseconds(1000), std::chrono::milliseconds(2000),
                                                     std::chrono::milliseconds(4000)};

// Generous for the few lines the tool prints, yet bounded.
constexpr std::int32_t kOutputLimit = 1 << 20;

// Runs the elevator without a shell or window, its input closed at once, both outputs read to
// their end; raises TimeoutError when the limit passes first (the tool's tree is then killed).
Processes::ProcessRunResult RunElevator(const std::string& elevator, std::vector<std::string> arguments,
                                        std::chrono::nanoseconds limit) {
    Data::CoreData::CheckElevationToolBeforeStart(elevator);
    auto process = std::make_shared<Platform::Process>();
    auto& info = process->StartInfo();
    info.FileName = Platform::PathFromUtf8(elevator);
    info.ArgumentList = std::move(arguments);
    info.StandardOutputEncoding = "UTF-8";
    info.StandardErrorEncoding = "UTF-8";
    return Processes::ManagedProcessRunner::RunAsync(process, limit, {}, {}, kOutputLimit).Get();
}

// Standard output and error, each left out when blank, one per line, trimmed.
std::string OutputText(const Processes::ProcessRunResult& run) {
    std::string text;
    for (const std::string* part : {&run.StandardOutput, &run.StandardError}) {
        if (Text::Trim(*part).empty()) {
            continue;
        }
        if (!text.empty()) {
            text += "\r\n";
        }
        text += *part;
    }
    return std::string(Text::Trim(text));
}

ElevationCacheState Probe() {
    const std::string elevator = Data::CoreData::ElevationToolPath();
    if (gStatusQueryUnsupported.load() || elevator.empty()) {
        return ElevationCacheState::Unknown;
    }
    try {
        Processes::ProcessRunResult run;
        try {
            run = RunElevator(elevator, ElevationTool::CacheStatusArguments(), ElevationCacheProbeTimeLimit);
        } catch (const TimeoutError&) {
            Logger::Warn("The elevator did not report the administrator rights cache status");
            return ElevationCacheState::Unknown;
        }
        if (const auto available = ElevationTool::ReadCacheStatus(run.StandardOutput)) {
            return *available ? ElevationCacheState::Available : ElevationCacheState::Unavailable;
        }
        const std::string error(Text::Trim(run.StandardError));
        if (ElevationTool::ReportsUnknownStatusQuery(error)) {
            gStatusQueryUnsupported.store(true);
        }
        if (!gStatusWarningShown.exchange(true)) {
            Logger::Warn("The elevator did not report the administrator rights cache status (exit code " +
                         std::to_string(run.ExitCode) + ")");
            if (!error.empty()) {
                Logger::Warn(error);
            }
        }
        return ElevationCacheState::Unknown;
    } catch (const std::exception& error) {
        Logger::Warn("Failed to read the administrator rights cache status");
        Logger::Warn(error);
        return ElevationCacheState::Unknown;
    }
}

ElevationCacheState WaitForCache() {
    ElevationCacheState state = Probe();
    if (gCacheNeverComesUp.load()) {
        return state;
    }
    for (const auto delay : kWaitSeries) {
        if (state != ElevationCacheState::Unavailable) {
            return state;
        }
        Runtime::Clock::Current().SleepFor(delay);
        state = Probe();
    }
    if (state == ElevationCacheState::Unavailable) {
        gCacheNeverComesUp.store(true);
    }
    return state;
}

void CacheRights() {
    if (Settings::Get(Settings::K::ProhibitElevation)) {
        Logger::Error("Elevation is prohibited, CacheUACForCurrentProcess() call will be ignored");
        return;
    }
    const std::string elevator = Data::CoreData::ElevationToolPath();
    const auto kind = ElevationTool::CacheKindOf(elevator);
    if (kind == ElevationTool::CacheKind::None) {
        return;
    }
    const bool hasCache = kind == ElevationTool::CacheKind::Queryable;

    const Runtime::GateLease lease = CachingGate().Lease();
    try {
        if (hasCache && gCacheActive.load()) {
            if (Probe() != ElevationCacheState::Unavailable) {
                return;
            }
            Logger::Warn("The administrator rights cache is no longer reachable, it will be requested again");
            gCacheActive.store(false);
            gCacheNeverComesUp.store(false);
        }

        const std::string processId = std::to_string(Platform::CurrentProcessId());
        Logger::Info("Caching admin rights for process id " + processId);

        PrepareForegroundForElevation();
        Processes::ProcessRunResult run;
        try {
            run = RunElevator(elevator, ElevationTool::CachingArguments(kind, Platform::CurrentProcessId()),
                              ElevationCachingRunTimeLimit);
        } catch (const TimeoutError&) {
            gCacheActive.store(false);
            Logger::Error("The elevator did not finish caching administrator rights for process id " + processId +
                          " in time and was stopped. Every operation that requires elevation will ask for consent "
                          "separately.");
            return;
        }
        const std::string output = OutputText(run);

        if (run.ExitCode != 0) {
            gCacheActive.store(false);
            Logger::Error("The elevator could not cache administrator rights (exit code " +
                          std::to_string(run.ExitCode) +
                          "). Every operation that requires elevation will ask for consent separately.");
            if (!output.empty()) {
                Logger::Error(output);
            }
            return;
        }
        if (hasCache && WaitForCache() == ElevationCacheState::Unavailable) {
            gCacheActive.store(false);
            Logger::Error("The elevator reported success but no administrator rights cache became reachable for "
                          "process id " +
                          processId + ". Every operation that requires elevation will ask for consent separately.");
            if (!output.empty()) {
                Logger::Error(output);
            }
            return;
        }
        gCacheActive.store(true);
        Logger::Info("The elevator cached administrator rights for process id " + processId);
        if (!output.empty()) {
            Logger::Info(output);
        }
    } catch (const std::exception& error) {
        Logger::Error("Failed to cache administrator rights for the current process");
        Logger::Error(error);
    }
}

} // namespace

Runtime::Task<void> CacheUACForCurrentProcess() {
    return Runtime::Run([] {
        try {
            CacheRights();
        } catch (const std::exception& error) {
            // Only the settings read and the gate sit outside the logged block above.
            Logger::Error("Failed to cache administrator rights for the current process");
            Logger::Error(error);
        }
    });
}

Runtime::Task<ElevationCacheState> ProbeElevationCacheAsync() {
    return Runtime::Run([] { return Probe(); });
}

Runtime::Task<ElevationCacheState> WaitForElevationCacheAsync() {
    return Runtime::Run([] { return WaitForCache(); });
}

} // namespace Lumapak::Core::Security
