#pragma once
// The reports the test modes leave on the disposable test machine: one JSON object per file, only
// written, never read back. Value types.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace VKZ::UpdateManager::TestModes {

// The elevation probe's outcome: the token it started with, what the helper's child said and how
// the helper's run ended.
struct ElevationProbeReport {
    bool NativeBuild = true;
    bool ParentAdministrator = false;
    bool ChildAdministrator = false;
    bool ExpectedCancellation = false;
    std::string HelperPath; // the active elevation helper when the report was made; "" when none
    std::int32_t ExitCode = -1; // -1 when the helper never ran
    bool Passed = false;
    std::optional<std::string> Error; // none when nothing failed
    bool operator==(const ElevationProbeReport&) const = default;
};

// The gsudo update probe's outcome over a fresh data directory.
struct GsudoUpdateProbeReport {
    bool NativeBuild = true;
    std::string OfferedVersion; // "" when no release was offered
    bool StoredCopyActivated = false;
    bool TamperedCopyBlocked = false;
    bool CurrentVersionNotOffered = false;
    bool Passed = false;
    std::optional<std::string> Error;
    bool operator==(const GsudoUpdateProbeReport&) const = default;
};

// The release smoke test's outcome.
struct ReleaseSmokeReport {
    std::string ProductId = "MorvaneSolutions.VKZUpdateManager";
    std::string Version = "unknown";
    bool NativeBuild = true;
    std::string Architecture;
    std::string BaseDirectory; // with a trailing separator
    std::string DataDirectory;
    bool Portable = false;
    bool StateRoundTrip = false;
    bool ProfileRoundTrip = false;
    bool BundledElevator = false;
    std::string ElevatorPath;
    bool PlanningAndServices = false;
    std::optional<std::string> Error; // the first failure's kind and message
    bool operator==(const ReleaseSmokeReport&) const = default;
};

// The one JSON form of the three reports: members by their declared names in declared order, every
// member written (a missing text as null), two spaces per level, CRLF between lines, the state
// file's default escaping.
class ReleaseSmokeJsonContext {
public:
    static std::string Write(const ElevationProbeReport& report);
    static std::string Write(const GsudoUpdateProbeReport& report);
    static std::string Write(const ReleaseSmokeReport& report);

    // Replaces `file` with `text` (UTF-8, no byte-order mark) in one step, its folder made first
    // when `createFolder` says so. A failure is logged (caller "TestModes") and answers false, so the
    // mode can end as failed instead of passing silently.
    static bool Save(const std::filesystem::path& file, std::string_view text, bool createFolder);
    // Saves the report's JSON as Save does and answers the mode's exit code: 0 when `passed` and the
    // report was written, else 1.
    template <class Report>
    static int SaveForExitCode(const std::filesystem::path& file, const Report& report, bool passed,
                               bool createFolder) {
        const bool written = Save(file, Write(report), createFolder);
        return passed && written ? 0 : 1;
    }
};

} // namespace VKZ::UpdateManager::TestModes
