#pragma once
// Deletes shortcut files for the desktop and Start Menu shortcut stores: directly when it can
// (clearing a read-only mark once if that is what stands in the way), else by one elevated run of
// the program's own executable with "--delete-shortcuts" and the paths (DeleteShortcutsCommand.h),
// through the elevation tool when one is known, through the system's consent prompt otherwise.
// Only shortcut files (".lnk", ".url") inside the desktop and Start Menu folders are ever handed
// to an elevated run. Nothing here raises: failures are logged and leave the file on disk.
//
// The state (the outstanding elevated run and its two flags) lives in a ShortcutRemover; the
// static front ShortcutFileRemover uses ShortcutRemover::Current(), which a test may replace.

#include "Lumapak/Core/Runtime/OverrideSlot.h"
#include "Lumapak/Platform/ConsentPrompt.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace Lumapak::PackageEngine::Shortcuts {

// What a remover does to the system, replaceable by a test.
struct ShortcutRemoverHooks {
    // Deletes one file without following a link; a missing file is no error. Default: unlink.
    std::function<std::error_code(const std::filesystem::path&)> RemoveFile;
    // The system's consent prompt (Platform::RunWithConsentPrompt by default).
    std::function<Platform::ConsentPromptRun(const std::filesystem::path&, const std::vector<std::string>&)>
        RunWithConsentPrompt;
    // How long a caller waits for an elevated run before it stops waiting.
    std::chrono::milliseconds ElevatedRunWait{60000};
};

class ShortcutRemover {
public:
    // The answers of RunThroughElevator.
    enum class ElevatorResult { Deleted = 0, Canceled = 1, Failed = 2, FallBackToSystemPrompt = 3 };

    ShortcutRemover();
    explicit ShortcutRemover(ShortcutRemoverHooks hooks);
    ~ShortcutRemover();
    ShortcutRemover(const ShortcutRemover&) = delete;
    ShortcutRemover& operator=(const ShortcutRemover&) = delete;

    // The remover the front uses: the one set by ScopedShortcutRemoverOverride, else the process's own.
    static ShortcutRemover& Current();

    // True when the file is gone afterwards (elevating once when the direct deletion was refused).
    bool Delete(const std::string& path);
    // Deletes what it can directly and elevates once for the rest. Answers the paths that are gone
    // afterwards, so an elevated run that claims success without deleting reports nothing.
    std::vector<std::string> Delete(const std::vector<std::string>& paths);

    // One direct deletion; `needsElevation` is set when only an administrator may delete it.
    bool TryDelete(const std::string& path, bool& needsElevation);
    // Gives the file back its owner's write permission when it lacked it; false otherwise and on error.
    static bool TryClearReadOnlyAttribute(const std::string& path);
    // A shortcut file (".lnk"/".url") inside one of GetShortcutRoots, reached without a link between
    // the root and the file, with no wildcard and no ":" in its name.
    static bool IsRemovableShortcutPath(std::string_view path);
    // Walking up from the file's folder meets a link before `root`, or never meets `root`; true on error.
    static bool CrossesReparsePoint(std::string_view root, std::string_view path);
    // The desktop, common desktop, Programs and common Programs folders that are known, each once
    // (ignoring case), each followed by its final target when it is a link. Built on every call.
    static std::vector<std::string> GetShortcutRoots();

    // Elevated deletion of the paths that pass IsRemovableShortcutPath (each once, ignoring case);
    // true when the elevated run ended within the wait, reported success and every path is gone.
    bool DeleteElevated(const std::vector<std::string>& paths);
    bool RunElevatedDeletion(const std::vector<std::string>& paths);
    static ElevatorResult RunThroughElevator(const std::vector<std::string>& paths);
    bool RunThroughWindows(const std::vector<std::string>& paths);

    // The elevation tool failed once: only the consent prompt is used from then on.
    bool ElevationToolUnusable() const;

    struct State;

private:
    // Shared with an elevated run still outstanding, which may outlive the remover: nobody waits
    // for a prompt that is never answered.
    std::shared_ptr<State> state_;
};

class ScopedShortcutRemoverOverride : public Core::Runtime::ScopedOverride<ShortcutRemover> {
public:
    explicit ScopedShortcutRemoverOverride(ShortcutRemover& remover);
};

// The static front of the current remover.
class ShortcutFileRemover {
public:
    static bool Delete(const std::string& path) { return ShortcutRemover::Current().Delete(path); }
    static std::vector<std::string> Delete(const std::vector<std::string>& paths) {
        return ShortcutRemover::Current().Delete(paths);
    }
    static bool IsRemovableShortcutPath(std::string_view path) {
        return ShortcutRemover::IsRemovableShortcutPath(path);
    }

    ShortcutFileRemover() = delete;
};

} // namespace Lumapak::PackageEngine::Shortcuts
