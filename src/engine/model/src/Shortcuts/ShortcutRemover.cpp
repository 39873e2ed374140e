/*
 * Deletes shortcut files, first directly and then, for those the system refuses, through an
 * elevated run of the program. Both Delete overloads try each path with TryDelete and pass the
 * refused ones to DeleteElevated, which filters them, starts RunElevated as a task and waits a
 * limited time for it. RunElevated prefers the elevator tool and turns to the system's consent
 * prompt when the tool cannot be used. Whether a protected file counts as deleted is read from the
 * disk, not from the run's answer. The task shares State with the remover, and the flags in it
 * keep a second prompt from appearing while one is open.
 */
#include "Lumapak/PackageEngine/Shortcuts/ShortcutFileRemover.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Processes/ManagedProcessRunner.h"
#include "Lumapak/Core/Security/Elevation.h"
#include "Lumapak/Core/Security/ElevationTool.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Shortcuts/DeleteShortcutsCommand.h"
#include "Lumapak/Platform/ExitCode.h"
#include "Lumapak/Platform/FileSystem.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "src/Shortcuts/ShortcutPaths.h"

#include <memory>
#include <mutex>

namespace fs = std::filesystem;

namespace Lumapak::PackageEngine::Shortcuts {

namespace {

using Core::Data::CoreData;
using Core::Logging::Logger;
using Core::Security::ElevationTool;
using Core::SettingsEngine::Settings;
namespace Text = Core::Text;

Core::Runtime::OverrideSlot<ShortcutRemover> gOverride;

// The elevated run has no time limit of its own; this budget only keeps the runner's arithmetic finite.
constexpr auto kElevatedRunBudget = std::chrono::hours(24 * 365);
// Bounds how much output of the elevated run is kept; the text is used for log messages and for
// recognising a canceled prompt.
constexpr std::int32_t kElevatedOutputLimit = 64 * 1024;
constexpr std::size_t kCollectedLines = 20;

std::error_code RemoveWithoutFollowing(const fs::path& path) {
    std::error_code error;
    // A link is removed itself and its target stays. A file that is already missing is no error
    // for fs::remove, so TryDelete reports it as deleted.
    fs::remove(path, error);
    return error;
}

bool IsAccessRefused(const std::error_code& error) {
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

std::vector<std::string> ElevatedRunArguments(const std::vector<std::string>& paths) {
    // The switch comes first and each path is an argument of its own, so spaces in a path need no
    // quoting here.
    std::vector<std::string> arguments{std::string(DeleteShortcutsSwitch)};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    return arguments;
}

// The non-empty lines of both outputs, standard output first, at most kCollectedLines.
std::vector<std::string> CollectLines(const Core::Processes::ProcessRunResult& run) {
    std::vector<std::string> lines;
    for (const std::string* output : {&run.StandardOutput, &run.StandardError}) {
        for (auto& line : Text::Split(*output, '\n')) {
            // Splitting "a\r\n\r\n" at '\n' leaves "a\r" and "\r"; without this step the second
            // would count as a non-empty line and use up one of the places.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (!line.empty() && lines.size() < kCollectedLines) {
                lines.push_back(std::move(line));
            }
        }
    }
    return lines;
}

} // namespace

// Held through a shared_ptr because a run whose waiter has given up still uses the hooks and
// flags, possibly after the remover is gone. Lock guards the fields below it; Hooks is filled in
// the constructor and only read afterwards, so it is used without the lock.
struct ShortcutRemover::State {
    ShortcutRemoverHooks Hooks;
    std::mutex Lock;
    // Set by the pending run itself when it ends, under the lock.
    std::shared_ptr<bool> PendingFinished;
    // Set by a waiter that gave up and cleared by the run when it ends. While it is set,
    // DeleteElevated starts no new run.
    bool PromptAbandoned = false;
    // Set once the tool has failed to elevate and not reset, so this remover goes straight to the
    // system prompt from then on.
    bool ElevationToolUnusable = false;
};

namespace {

bool RunThroughSystemPrompt(ShortcutRemover::State& state, const std::vector<std::string>& paths) {
    const auto run = state.Hooks.RunWithConsentPrompt(CoreData::LumapakExecutableFile(), ElevatedRunArguments(paths));
    // A refusal is tested before the error so that a canceled prompt is logged as the user's
    // choice and not as a failed launch.
    if (run.Refused) {
        Logger::Warn("The UAC prompt raised to delete protected shortcuts was canceled, the shortcuts will be left on "
                     "disk",
                     "RunThroughWindows");
        return false;
    }
    if (run.Error) {
        Logger::Error("Could not relaunch Lumapak elevated to delete protected shortcuts", "RunThroughWindows");
        Logger::Error(run.Error.message(), "RunThroughWindows");
        return false;
    }
    // This is only what the elevated instance claims; DeleteElevated checks the files afterwards.
    return run.ExitCode == 0;
}

bool RunElevated(ShortcutRemover::State& state, const std::vector<std::string>& paths) {
    bool unusable = false;
    {
        // The lock covers just the read. The run below can wait for the user for a long time, and
        // DeleteElevated needs the same lock to turn other callers away or to record that it
        // stopped waiting.
        std::lock_guard lock(state.Lock);
        unusable = state.ElevationToolUnusable;
    }
    if (!CoreData::ElevationToolPath().empty() && !unusable) {
        switch (ShortcutRemover::RunThroughElevator(paths)) {
        case ShortcutRemover::ElevatorResult::Deleted: return true;
        case ShortcutRemover::ElevatorResult::Canceled:
        // Neither case goes on to the system prompt: a canceled prompt is an answer already given,
        // and a failed run was elevated, so elevating again would change nothing.
        case ShortcutRemover::ElevatorResult::Failed: return false;
        case ShortcutRemover::ElevatorResult::FallBackToSystemPrompt: {
            std::lock_guard lock(state.Lock);
            // Later deletions then skip the tool instead of failing on it again before each system
            // prompt.
            state.ElevationToolUnusable = true;
            break;
        }
        }
        return RunThroughSystemPrompt(state, paths);
    }
    Logger::Warn("No usable elevator is available, the deletion of protected shortcuts will be elevated through "
                 "Windows instead, which cannot reuse cached administrator rights",
                 "RunElevatedDeletion");
    return RunThroughSystemPrompt(state, paths);
}

} // namespace

ShortcutRemover::ShortcutRemover() : ShortcutRemover(ShortcutRemoverHooks{}) {}

ShortcutRemover::ShortcutRemover(ShortcutRemoverHooks hooks) : state_(std::make_shared<State>()) {
    state_->Hooks = std::move(hooks);
    // Only empty hooks receive the real implementation, so a caller can replace one and keep the
    // other.
    if (!state_->Hooks.RemoveFile) {
        state_->Hooks.RemoveFile = RemoveWithoutFollowing;
    }
    if (!state_->Hooks.RunWithConsentPrompt) {
        state_->Hooks.RunWithConsentPrompt = Platform::RunWithConsentPrompt;
    }
}

ShortcutRemover::~ShortcutRemover() = default;

ShortcutRemover& ShortcutRemover::Current() {
    // An active override wins on each call; the process-wide remover is created on the first call
    // made without one.
    if (auto* remover = gOverride.Get()) {
        return *remover;
    }
    static ShortcutRemover processRemover;
    return processRemover;
}

ScopedShortcutRemoverOverride::ScopedShortcutRemoverOverride(ShortcutRemover& remover)
    : ScopedOverride(gOverride, remover) {}

bool ShortcutRemover::ElevationToolUnusable() const {
    std::lock_guard lock(state_->Lock);
    return state_->ElevationToolUnusable;
}

bool ShortcutRemover::TryDelete(const std::string& path, bool& needsElevation) {
    needsElevation = false;
    bool clearedOnce = false;
    // Runs at most twice: a refusal may be answered once by clearing the read-only state, and
    // clearedOnce sends a second refusal on to elevation.
    while (true) {
        const std::error_code error = state_->Hooks.RemoveFile(Platform::PathFromUtf8(path));
        if (!error) {
            return true;
        }
        if (IsAccessRefused(error)) {
            // The path is vetted before its permissions are touched, so the attribute changes only
            // on shortcuts below a known root.
            if (!clearedOnce && IsRemovableShortcutPath(path) && TryClearReadOnlyAttribute(path)) {
                clearedOnce = true;
                continue;
            }
            // Set for refused access alone. Other errors leave it false, since administrator
            // rights are not what was missing.
            needsElevation = true;
            Logger::Warn("Not allowed to delete shortcut {shortcutPath=" + path + "}: " + error.message(), "TryDelete");
            return false;
        }
        Logger::Error("Failed to delete shortcut {shortcutPath=" + path + "}: " + error.message(), "TryDelete");
        return false;
    }
}

bool ShortcutRemover::TryClearReadOnlyAttribute(const std::string& path) {
    std::error_code error;
    const auto status = fs::symlink_status(Platform::PathFromUtf8(path), error);
    // A file that already has the owner's write bit was refused for some other reason, so there is
    // nothing to clear and a retry would fail the same way. Links and folders are left alone.
    if (error || status.type() != fs::file_type::regular ||
        (status.permissions() & fs::perms::owner_write) != fs::perms::none) {
        return false;
    }
    // "add" keeps the other permission bits, and "nofollow" keeps the change from reaching a
    // link's target.
    fs::permissions(Platform::PathFromUtf8(path), fs::perms::owner_write,
                    fs::perm_options::add | fs::perm_options::nofollow, error);
    return !error;
}

bool ShortcutRemover::Delete(const std::string& path) {
    bool needsElevation = false;
    if (TryDelete(path, needsElevation)) {
        return true;
    }
    if (!needsElevation) {
        return false;
    }
    // The result is ignored on purpose of the check below: the file may be gone although the wait
    // ran out or another path decided the result.
    DeleteElevated({path});
    return !detail::Exists(Platform::PathFromUtf8(path));
}

std::vector<std::string> ShortcutRemover::Delete(const std::vector<std::string>& paths) {
    std::vector<std::string> gone;
    std::vector<std::string> protectedPaths;
    for (const auto& path : paths) {
        bool needsElevation = false;
        if (TryDelete(path, needsElevation)) {
            gone.push_back(path);
        } else if (needsElevation) {
            protectedPaths.push_back(path);
        }
    }
    if (!protectedPaths.empty()) {
        // All refused paths go into one call, so ten protected shortcuts share one elevated run
        // instead of asking ten times.
        DeleteElevated(protectedPaths);
        for (const auto& path : protectedPaths) {
            // Each path is checked by itself, so a run that deleted only some of them still gets
            // those reported. They follow the directly deleted ones, which means the result need
            // not keep the input order.
            if (!detail::Exists(Platform::PathFromUtf8(path))) {
                gone.push_back(path);
            }
        }
    }
    return gone;
}

// Decides which paths may be handed to an elevated run or have their read-only state cleared: a
// .lnk or .url file below a known desktop or Start Menu root, reached without passing through a
// linked folder. Whatever cannot be resolved is turned down.
bool ShortcutRemover::IsRemovableShortcutPath(std::string_view path) {
    if (Text::Trim(path).empty() || path.find_first_of("*?") != std::string_view::npos) {
        return false;
    }
    const auto full = detail::FullPathText(path);
    // On Windows a colon in a file name addresses an alternate data stream: "a.txt:b.lnk" ends in
    // ".lnk" but belongs to a.txt.
    if (!full || Platform::PathToUtf8(Platform::PathFromUtf8(*full).filename()).find(':') != std::string::npos) {
        return false;
    }
    if (!detail::HasShortcutExtension(*full)) {
        return false;
    }
    for (const auto& root : GetShortcutRoots()) {
        const auto fullRoot = detail::FullPathText(root);
        if (!fullRoot) {
            continue;
        }
        // The text test alone is not enough, because a linked folder below the root can lead to a
        // place outside it.
        if (detail::StartsWithPathText(*full, detail::WithTrailingSeparator(*fullRoot)) &&
            !CrossesReparsePoint(*fullRoot, *full)) {
            return true;
        }
    }
    return false;
}

// Climbs from the folder holding the file up to the root and reports a link on the way. For root
// "/m" and path "/m/a/b.lnk" it examines "/m/a" and stops at "/m"; neither the root nor the file
// itself is examined.
bool ShortcutRemover::CrossesReparsePoint(std::string_view root, std::string_view path) {
    const auto fullRoot = detail::FullPathText(root);
    const auto fullPath = detail::FullPathText(path);
    if (!fullRoot || !fullPath) {
        return true;
    }
    fs::path folder = Platform::PathFromUtf8(*fullPath).parent_path();
    while (true) {
        if (detail::SamePathText(Platform::PathToUtf8(folder), *fullRoot)) {
            return false;
        }
        if (detail::IsLinkOrUnknown(folder)) {
            return true;
        }
        const fs::path parent = folder.parent_path();
        // The top was reached without meeting the root, so the path does not lie below it and is
        // treated as crossing.
        if (parent == folder || parent.empty()) {
            return true;
        }
        folder = parent;
    }
}

std::vector<std::string> ShortcutRemover::GetShortcutRoots() {
    std::vector<std::string> roots;
    const auto addOnce = [&roots](const std::string& root) {
        for (const auto& known : roots) {
            if (detail::SamePathText(known, root)) {
                return;
            }
        }
        roots.push_back(root);
    };
    for (const auto folder : {Platform::KnownFolder::Desktop, Platform::KnownFolder::CommonDesktop,
                              Platform::KnownFolder::Programs, Platform::KnownFolder::CommonPrograms}) {
        const fs::path path = Platform::GetKnownFolder(folder);
        if (path.empty()) {
            continue;
        }
        addOnce(Platform::PathToUtf8(path));
        std::error_code error;
        // For a root that is itself a link the real folder is added as well, so that a shortcut
        // named by its real path is also found below a root.
        if (!fs::is_symlink(path, error) || error) {
            continue;
        }
        if (const auto target = Platform::GetFinalPath(path);
            target && Platform::PathFromUtf8(*target).has_parent_path()) {
            addOnce(*target);
        }
    }
    return roots;
}

bool ShortcutRemover::DeleteElevated(const std::vector<std::string>& paths) {
    if (Settings::Get(Settings::K::ProhibitElevation)) {
        Logger::Warn("Elevation is prohibited, protected shortcuts will be left on disk", "DeleteElevated");
        return false;
    }
    // With administrator rights already held, a relaunch would gain nothing; the refusal met by
    // TryDelete stands.
    if (Core::CoreTools::IsAdministrator()) {
        return false;
    }
    std::vector<std::string> kept;
    for (const auto& path : paths) {
        if (!IsRemovableShortcutPath(path)) {
            Logger::Warn("Refusing to elevate the deletion of {shortcutPath=" + path +
                             "}, it is not a shortcut under a known desktop or Start Menu folder",
                         "DeleteElevated");
            continue;
        }
        bool seen = false;
        for (const auto& known : kept) {
            // Letter case is ignored here on every system, so paths differing only in case are
            // passed on once.
            seen = seen || Text::EqualsIgnoreCase(known, path);
        }
        if (!seen) {
            kept.push_back(path);
        }
    }
    if (kept.empty()) {
        return false;
    }

    Core::Runtime::Task<bool> task;
    std::shared_ptr<bool> finishedFlag;
    {
        std::lock_guard lock(state_->Lock);
        // PendingFinished is null until the first run. This test and the storing of the new flag
        // happen under one hold of the lock, so two callers cannot both start a run.
        if (state_->PromptAbandoned || (state_->PendingFinished && !*state_->PendingFinished)) {
            Logger::Warn("A UAC prompt to delete protected shortcuts is still waiting to be answered, no new one will "
                         "be raised",
                         "DeleteElevated");
            return false;
        }
        Logger::Info("Relaunching Lumapak elevated to delete " + std::to_string(kept.size()) + " protected shortcut(s)",
                     "DeleteElevated");
        auto finished = std::make_shared<bool>(false);
        // Everything is captured by value, and not the remover itself, because the task may
        // outlive this call.
        task = Core::Runtime::Run([state = state_, kept, finished] {
            bool result = false;
            // An exception must not skip the block at the end: with the flag left false, each
            // later call would be turned away as if a prompt were still open.
            try {
                result = RunElevated(*state, kept);
            } catch (const std::exception& error) {
                Logger::Error("Could not run the elevated deletion of protected shortcuts", "DeleteElevated");
                Logger::Error(error, "DeleteElevated");
            }
            std::lock_guard end(state->Lock);
            *finished = true;
            state->PromptAbandoned = false;
            return result;
        });
        // The task takes the same lock to finish, so it cannot report its end before the flag is
        // stored here.
        state_->PendingFinished = finished;
        finishedFlag = std::move(finished);
    }

    if (task.WaitFor(state_->Hooks.ElevatedRunWait)) {
        if (!task.Get()) {
            return false;
        }
        // An elevated run that only claims success counts for nothing: the files must be gone.
        bool allGone = true;
        for (const auto& path : kept) {
            if (detail::Exists(Platform::PathFromUtf8(path))) {
                allGone = false;
                Logger::Warn("The elevated run reported success, but the shortcut {shortcutPath=" + path +
                                 "} is still on disk",
                             "DeleteElevated");
            }
        }
        return allGone;
    }
    {
        std::lock_guard lock(state_->Lock);
        // The run may have ended between the wait running out and this lock. Setting
        // PromptAbandoned then would block further prompts for good, since only a run that ends
        // clears it.
        if (!*finishedFlag) {
            state_->PromptAbandoned = true;
        }
    }
    Logger::Warn("The UAC prompt to delete protected shortcuts was left unanswered, Lumapak will stop waiting for it "
                 "and will not raise another one until it is answered",
                 "DeleteElevated");
    return false;
}

bool ShortcutRemover::RunElevatedDeletion(const std::vector<std::string>& paths) { return RunElevated(*state_, paths); }

ShortcutRemover::ElevatorResult ShortcutRemover::RunThroughElevator(const std::vector<std::string>& paths) {
    try {
        const std::string elevator = CoreData::ElevationToolPath();
        // If this throws, the catch below turns it into a fallback to the system prompt and the
        // tool is not started.
        CoreData::CheckElevationToolBeforeStart(elevator);
        auto process = std::make_shared<Platform::Process>();
        process->StartInfo().FileName = Platform::PathFromUtf8(elevator);
        process->StartInfo().ArgumentList = ElevationTool::RunElevatedArguments(
            Platform::PathToUtf8(CoreData::LumapakExecutableFile()), ElevatedRunArguments(paths));
        Core::CoreTools::PrepareForegroundForElevation();
        // Blocks until the process ends. The limit on how long a caller waits is applied in
        // DeleteElevated, which runs this on a separate task.
        const auto run = Core::Processes::ManagedProcessRunner::RunAsync(process, kElevatedRunBudget, {}, nullptr,
                                                                         kElevatedOutputLimit)
                             .Get();
        const int code = run.ExitCode;
        if (code == 0) {
            return ElevatorResult::Deleted;
        }
        const auto lines = CollectLines(run);
        const std::string output = lines.empty() ? std::string("no output") : Text::Join(lines, " | ");
        bool canceled = false;
        for (const auto& line : lines) {
            canceled = canceled || Text::ContainsIgnoreCase(line, "The operation was canceled by the user");
        }
        // A negative code arrives here as its low 8 bits.
        if (code < 0 || code == Platform::ReportedExitCode(DeleteShortcutsFailedExitCode)) {
            Logger::Error("The elevated instance could not delete every protected shortcut (code " +
                              std::to_string(code) + ": " + output + ")",
                          "RunThroughElevator");
            // These codes come from the elevated instance, so elevation itself worked and the tool
            // stays usable for the next call.
            return ElevatorResult::Failed;
        }
        // The message and the exit code must both point to a refusal; with just one of them the
        // system prompt is tried.
        if (canceled && ElevationTool::IsConsentRefusedExitCode(code)) {
            Logger::Warn("The elevator's UAC prompt to delete protected shortcuts was canceled, the shortcuts will be "
                         "left on disk",
                         "RunThroughElevator");
            return ElevatorResult::Canceled;
        }
        Logger::Warn("The elevator could not elevate the deletion of protected shortcuts (code " +
                         std::to_string(code) + ": " + output + "), falling back to a UAC prompt raised by Windows",
                     "RunThroughElevator");
        return ElevatorResult::FallBackToSystemPrompt;
    } catch (const std::exception& error) {
        Logger::Error("Could not run the elevator to delete protected shortcuts", "RunThroughElevator");
        Logger::Error(error, "RunThroughElevator");
        return ElevatorResult::FallBackToSystemPrompt;
    }
}

bool ShortcutRemover::RunThroughWindows(const std::vector<std::string>& paths) {
    return RunThroughSystemPrompt(*state_, paths);
}

} // namespace Lumapak::PackageEngine::Shortcuts
