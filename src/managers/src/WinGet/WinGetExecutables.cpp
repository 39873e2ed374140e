// The WinGet manager's executables: the candidate list, the version probe with its one budget,
// the substitution of an executable that cannot run, and the version text.

#include "Lumapak/PackageEngine/WinGet/WinGet.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Processes/ExecutableSearch.h"
#include "Lumapak/Core/Processes/ManagedProcessRunner.h"
#include "Lumapak/Core/Processes/ProcessWaits.h"
#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Security/Elevation.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/WinGet/SystemWinGetLocator.h"
#include "Lumapak/Platform/FileProtection.h"
#include "Lumapak/Platform/Process.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace Lumapak::PackageEngine::WinGet {

namespace {

using Core::InvalidOperationError;
using Core::OperationCanceledError;
using Core::Logging::Logger;
using Core::Processes::ManagedProcessRunner;
namespace Runtime = Core::Runtime;
namespace Text = Core::Text;

using ReadTask = Runtime::Task<std::pair<std::string, bool>>;

// An entry that cannot be examined counts as missing, because the error_code overload reports
// failure by returning false instead of throwing. A directory is refused too, while a link to a
// regular file is accepted.
bool FileExistsOnDisk(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// Builds the spelling that IsSameExecutablePath compares. Dots are folded by text alone, so
// "/a/../b/tool" becomes "/b/tool" and links are not followed. If the absolute path cannot be
// found, the path is normalized as given.
std::string FullPathText(const fs::path& path) {
    std::error_code error;
    const auto full = fs::absolute(path, error);
    return Platform::PathToUtf8((error ? path : full).lexically_normal());
}

// Kills a child that did not exit in time with what it started; one that exited leaving its
// output held open loses what is left in its process group.
void KillProcessTree(Platform::Process& process, const fs::path& path) {
    // TryReadExecutableVersion also calls this from its own catch handler, so an exception leaving
    // here would escape the probe instead of becoming a failure reason.
    try {
        if (!process.HasExited()) {
            process.Kill(true);
        } else {
            process.KillLeftInGroup();
        }
    } catch (const std::exception& error) {
        Logger::Warn("Could not kill the unresponsive " + Platform::PathToUtf8(path) + " process: " + error.what(),
                     "KillProcessTree");
    }
}

// A read abandoned after a time-out never surfaces as an unobserved error.
void ObserveAbandonedRead(const std::optional<ReadTask>& task) {
    // The optional is empty when the probe failed before that read was begun, for instance because
    // the process did not start.
    if (task && task->IsValid()) {
        ManagedProcessRunner::Observe(*task);
    }
}

} // namespace

// Binds the real path search, disk check, bundled path and user preference to the overload below,
// then filters its list when this process is elevated. The order of preference survives the
// filter.
std::vector<fs::path> WinGet::FindCandidateExecutableFiles() {
    const PathFinder pathFinder = [](std::string_view name) { return Core::Processes::WhichMultiple(name); };
    const FileExists fileExists = &FileExistsOnDisk;
    auto candidates = FindCandidateExecutableFiles(
        pathFinder, fileExists, GetBundledTamselExecutablePath(), GetCliToolPreference(),
        [](const FileExists& exists) { return SystemWinGetLocator::EnumerateOffPathExecutables(exists); });
    if (!Core::Security::IsAdministrator()) {
        return candidates;
    }
    // Elevated, a program that others than administrators can change would run with our rights.
    // Links are resolved once, so the file judged is the file started.
    std::vector<fs::path> trusted;
    for (const auto& candidate : candidates) {
        std::error_code error;
        // A path that cannot be resolved is dropped as well, since there is then no file whose
        // protection could be judged.
        auto resolved = fs::canonical(candidate, error);
        if (error || !Platform::IsAdministratorOnly(resolved)) {
            Logger::Warn("Not running " + Platform::PathToUtf8(candidate) +
                             " elevated: users other than administrators can change it.",
                         "FindCandidateExecutableFiles");
            continue;
        }
        // Elevated callers therefore receive link targets. Such an entry can compare as different
        // from the link it was found through, because IsSameExecutablePath compares text.
        trusted.push_back(std::move(resolved));
    }
    return trusted;
}

// The order of the result is the order of preference, and ResolveLaunchableExecutableFile takes
// the first entry that runs: WinGet on the search path, WinGet found elsewhere, then Tamsel. A
// preference for one tool leaves the other out entirely; any other preference lists both.
std::vector<fs::path> WinGet::FindCandidateExecutableFiles(const PathFinder& pathFinder, const FileExists& fileExists,
                                                           const fs::path& shippedTamsel, CliToolPreference preference,
                                                           const OffPathLocator& offPathLocator) {
    std::vector<fs::path> all;
    if (preference != CliToolPreference::Tamsel) {
        for (const auto& found : pathFinder(WinGetExecutableName)) {
            all.emplace_back(found);
        }
        // The locator may be left empty; calling an empty std::function would throw.
        if (offPathLocator) {
            for (auto& found : offPathLocator(fileExists)) {
                all.push_back(std::move(found));
            }
        }
    }
    if (preference != CliToolPreference::WinGet) {
        for (auto& found : FindTamselExecutableFiles(pathFinder, fileExists, shippedTamsel)) {
            all.push_back(std::move(found));
        }
    }
    // Drops repeats but keeps the first of each, so the order of preference holds. The paths are
    // compared as written, ignoring case: of "/a/winget", "/b/winget" and "/A/WINGET" the first
    // two remain. Two different paths to one file both stay.
    std::vector<fs::path> unique;
    for (auto& candidate : all) {
        const bool seen = std::any_of(unique.begin(), unique.end(), [&](const fs::path& kept) {
            return Text::EqualsIgnoreCase(Platform::PathToUtf8(kept), Platform::PathToUtf8(candidate));
        });
        if (!seen) {
            unique.push_back(std::move(candidate));
        }
    }
    return unique;
}

// Puts the shipped copy ahead of those on the search path, whose entries are taken without another
// existence check. Repeats are left for the caller to remove.
std::vector<fs::path> WinGet::FindTamselExecutableFiles(const PathFinder& pathFinder, const FileExists& fileExists,
                                                        const fs::path& shippedTamsel) {
    std::vector<fs::path> found;
    // GetBundledTamselExecutablePath returns a path even when no such file exists, so the
    // existence check belongs here.
    if (!shippedTamsel.empty() && fileExists(shippedTamsel)) {
        found.push_back(shippedTamsel);
    }
    for (const auto& path : pathFinder(TamselExecutableName)) {
        found.emplace_back(path);
    }
    return found;
}

fs::path WinGet::GetBundledTamselExecutablePath() {
    return GetBundledTamselExecutablePath(Core::Data::AppPaths::InstallationDirectory(), &FileExistsOnDisk);
}

// Prefers a copy directly in the installation folder over one in the front end's subfolder. With
// neither present it still returns the direct path, so a result does not prove that the file
// exists.
fs::path WinGet::GetBundledTamselExecutablePath(const fs::path& baseFolder, const FileExists& fileExists) {
    using Core::Data::AppPaths;
    const fs::path folder = AppPaths::ResolveInstallationDirectory(
        baseFolder, [&fileExists](const fs::path& path) { return fileExists(path); },
        [](const fs::path&) { return false; });
    const fs::path direct = folder / TamselExecutableName;
    if (fileExists(direct)) {
        return direct;
    }
    const fs::path inFrontEnd = folder / AppPaths::FrontEndFolderName / TamselExecutableName;
    if (fileExists(inFrontEnd)) {
        return inFrontEnd;
    }
    return direct;
}

// Accepts a path either by its file name, wherever the file lies, or because it is the bundled
// copy. A blank path is never Tamsel.
bool WinGet::IsTamselExecutablePath(const fs::path& path) {
    if (Text::Trim(Platform::PathToUtf8(path)).empty()) {
        return false;
    }
    // Only the file name is folded to lower case, so the constant must itself be lower case for
    // this test to match.
    if (Text::ToLowerAscii(Platform::PathToUtf8(path.filename())) == TamselExecutableName) {
        return true;
    }
    return IsSameExecutablePath(path, GetBundledTamselExecutablePath());
}

// Matches relative and dotted spellings of one path, but compares names and not files: two links
// to the same program count as different, and names that differ only in case count as equal.
bool WinGet::IsSameExecutablePath(const fs::path& a, const fs::path& b) {
    return Text::EqualsIgnoreCase(FullPathText(a), FullPathText(b));
}

// Prepares the version call for TryReadExecutableVersion. The call arguments come before the
// switch, so "--x" gives "--x --version"; when they are empty a leading space remains.
void WinGet::BuildVersionProcessStartInfo(Platform::ProcessStartInfo& info, const fs::path& path,
                                          std::string_view callArguments) {
    info.FileName = path;
    info.Arguments = std::string(callArguments) + " --version";
    info.UseShellExecute = false;
    info.CreateNoWindow = true;
    info.RedirectStandardInput = false;
    // Both streams must be redirected, because the probe reads the version from one and the
    // explanation of a failure from the other.
    info.RedirectStandardOutput = true;
    info.RedirectStandardError = true;
    info.StandardOutputEncoding = "UTF-8";
    info.StandardErrorEncoding = "UTF-8";
    if (Core::Security::IsAdministrator()) {
        Core::Data::AppPaths::RedirectTempToElevatedDirectory(info.Environment());
    }
}

// Runs the program once and reports standard exceptions as a failed result, so callers can go on
// to the next candidate. Exit code 0 with "v1.2" on standard output succeeds with "v1.2"; exit
// code 1 with "bad option" on standard error fails with "exit code 1: bad option".
ExecutableProbeResult WinGet::TryReadExecutableVersion(const fs::path& path, std::string_view callArguments) const {
    ExecutableProbeResult result;
    auto process = std::make_shared<Platform::Process>();
    // Declared outside the try block so that both reads can still be observed after an exception.
    std::optional<ReadTask> output;
    std::optional<ReadTask> error;
    try {
        BuildVersionProcessStartInfo(process->StartInfo(), path, callArguments);
        // One budget on the engine's clock for the exit and both streams.
        Runtime::CancellationTokenSource budget;
        // The clock starts before the process does, so a slow launch uses up the same budget.
        budget.CancelAfter(options_.VersionReadTimeout);
        process->Start();
        // Both reads must be under way before the wait below. A child that fills a pipe nobody
        // empties would block and never exit.
        output = ManagedProcessRunner::ReadBoundedAsync(process->StandardOutput(), ListingOutputLimit, budget.Token());
        error = ManagedProcessRunner::ReadBoundedAsync(process->StandardError(), ListingOutputLimit, budget.Token());
        bool exited = true;
        try {
            Core::Processes::WaitForExitAsync(process, budget.Token()).Wait();
        } catch (const OperationCanceledError&) {
            // The budget may have run out just as the child ended; ended is what counts.
            exited = process->HasExited();
        }
        if (!exited) {
            KillProcessTree(*process, path);
            result.FailureReason = "the process did not exit in time";
        } else {
            auto reads = Runtime::WhenAll(std::vector<ReadTask>{*output, *error});
            std::vector<std::pair<std::string, bool>> texts;
            try {
                // The end of the child does not end its streams, since a process it started may
                // have inherited them. This wait is therefore bounded by the budget too, and
                // running out means killing what is left.
                texts = reads.Get();
            } catch (const OperationCanceledError&) {
                KillProcessTree(*process, path);
                result.FailureReason = "the process exited but something it started still holds its output open";
            }
            if (result.FailureReason.empty()) {
                // The results come in the order in which the reads were passed to WhenAll: output
                // first, then error.
                const std::string standardOutput(Text::Trim(texts[0].first));
                const std::string standardError(Text::Trim(texts[1].first));
                const int exitCode = process->ExitCode();
                // The exit code is judged before the text, so a version printed by a failing
                // program is not accepted.
                if (exitCode != 0) {
                    result.FailureReason = "exit code " + std::to_string(exitCode) +
                                           (standardError.empty() ? std::string() : ": " + standardError);
                } else if (standardOutput.empty()) {
                    result.FailureReason = "no version was reported";
                } else {
                    // Error text alone does not spoil a probe that ended with code 0 and reported
                    // a version; it is only logged.
                    if (!standardError.empty()) {
                        Logger::Error("WinGet STDERR not empty: " + standardError, "TryReadExecutableVersion");
                    }
                    result.Version = standardOutput;
                    result.Succeeded = true;
                }
            }
        }
    } catch (const std::exception& failure) {
        // Without a started process there is nothing to kill; with one, leaving here would abandon
        // a running child.
        if (process->HasStarted()) {
            KillProcessTree(*process, path);
        }
        // The whole result is replaced, so nothing filled in before the exception survives.
        result = ExecutableProbeResult{"", failure.what(), false};
    }
    ObserveAbandonedRead(output);
    ObserveAbandonedRead(error);
    return result;
}

// Probes the chosen path, then the other candidates, and leaves the outcome for
// ConsumePendingVersion. If the first fails and the second reports "v1.2", the second path is
// returned and "v1.2" is kept. If none runs, the original path comes back with its own failure
// reason, so the result alone does not show whether it can run.
fs::path WinGet::ResolveLaunchableExecutableFile(const fs::path& path, std::string_view callArguments) {
    constexpr std::string_view caller = "ResolveLaunchableExecutableFile";
    const auto first = TryReadExecutableVersion(path, callArguments);
    fs::path chosen = path;
    std::optional<std::string> version;
    std::optional<std::string> failure;
    if (first.Succeeded) {
        version = first.Version;
    } else {
        Logger::Warn("The WinGet executable at " + Platform::PathToUtf8(path) + " cannot be run (" +
                         first.FailureReason + "); looking for another usable executable...",
                     caller);
        for (const auto& candidate : FindCandidateExecutableFiles()) {
            // This path has just failed. Probing it again could cost another full time-out, as
            // each probe has its own budget.
            if (IsSameExecutablePath(candidate, path)) {
                continue;
            }
            const auto probe = TryReadExecutableVersion(candidate, callArguments);
            if (probe.Succeeded) {
                Logger::Add("WinGet will use " + Platform::PathToUtf8(candidate) + ", since " +
                                Platform::PathToUtf8(path) + " cannot be run on this machine",
                            Core::Logging::LevelNotice, caller);
                chosen = candidate;
                version = probe.Version;
                break;
            }
            Logger::Warn("The WinGet executable at " + Platform::PathToUtf8(candidate) + " cannot be run either (" +
                             probe.FailureReason + ")",
                         caller);
        }
        // The first failure is kept and not the last, because the path returned is still the first
        // one and the later error message names it.
        if (!version) {
            Logger::Error("No usable WinGet executable could be found on this machine", caller);
            failure = first.FailureReason;
        }
    }
    // The lock is taken only after the probes, so a reader never waits for child processes. Both
    // fields are replaced together and exactly one of them holds a value, which clears what an
    // earlier selection left.
    std::lock_guard lock(pendingMutex_);
    pendingVersion_ = std::move(version);
    pendingFailure_ = std::move(failure);
    return chosen;
}

// Hands out the version found at selection once. A second call finds nothing pending and probes
// the current executable again, which starts a process and can take the full time-out. Throws if
// there is no version to give.
std::string WinGet::ConsumePendingVersion() {
    std::optional<std::string> version;
    std::optional<std::string> failure;
    {
        // Both values are taken under one lock so they belong to the same selection. The block
        // ends before any probe, which would otherwise hold the lock for as long as the child
        // runs.
        std::lock_guard lock(pendingMutex_);
        version = std::exchange(pendingVersion_, std::nullopt);
        failure = std::exchange(pendingFailure_, std::nullopt);
    }
    if (version) {
        return *version;
    }
    const auto status = Status();
    std::string reason;
    // A failure recorded at selection is reported as it stands, without running the executable
    // again.
    if (failure) {
        reason = *failure;
    } else {
        // Not probed at selection (the user chose it): probe it now.
        const auto probe =
            TryReadExecutableVersion(Platform::PathFromUtf8(status->ExecutablePath), status->ExecutableCallArgs);
        if (probe.Succeeded) {
            return probe.Version;
        }
        reason = probe.FailureReason;
    }
    throw InvalidOperationError("The WinGet executable at " + status->ExecutablePath + " cannot be run: " + reason);
}

// The text is assigned only after ConsumePendingVersion returns, so when that throws the caller's
// string is unchanged. A WinGet version "v1.2" read with the command-line back end gives "System
// WinGet (CLI) Version: v1.2" and a second line naming the helper.
void WinGet::LoadManagerVersion(std::string& version) {
    const auto backEnd = ActiveBackEnd();
    const bool tamsel = UsesTamselExecutable();
    const std::string number = ConsumePendingVersion();
    version = (tamsel ? "Tamsel CLI Version: " : "System WinGet (CLI) Version: ") + number;
    // The Tamsel executable decides the text first, whatever back end is active.
    if (tamsel) {
        version += "\nUsing Tamsel CLI helper (JSON parsing)";
    } else if (backEnd && backEnd->Kind() == BackEndKind::WinGetCli) {
        version += "\nUsing WinGet CLI helper (CLI parsing)";
    } else {
        version += "\nUsing Native WinGet helper (COM Api)";
        // The branch is also reached without a back end or with another kind, so the activation
        // details need this second check.
        if (backEnd && backEnd->Kind() == BackEndKind::Native) {
            version += "\nActivation mode: " + backEnd->ActivationMode();
            version += "\nActivation source: " + backEnd->ActivationSource();
        }
    }
}

} // namespace Lumapak::PackageEngine::WinGet
