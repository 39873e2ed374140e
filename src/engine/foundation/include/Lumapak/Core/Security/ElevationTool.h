#pragma once
// The calls the engine makes of the elevation tool (an outside program, CoreData::ElevationToolPath)
// and the answers it relies on. Arguments are built as argument vectors, each element one argument
// of the tool; nothing here starts a process.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::Core::Security {

class ElevationTool {
public:
    // Exit code and last output line of a run whose consent prompt the user refused.
    static constexpr int ConsentRefusedExitCode = 999;
    static constexpr std::string_view ConsentRefusedLine = "Error: The operation was canceled by the user.";
    // Text of the tool's error output when it does not know the status query.
    static constexpr std::string_view UnknownStatusKeyText = "not a valid Status Key";

    // The tool's arguments to run `targetPath` elevated with `targetArguments`: the target first.
    static std::vector<std::string> RunElevatedArguments(std::string_view targetPath,
                                                         const std::vector<std::string>& targetArguments);
    // "cache on --pid <id> -d 1": one consent, after which the tool runs further elevated commands
    // of that process without a prompt.
    static std::vector<std::string> CacheOnArguments(std::int64_t processId);
    // "status CacheAvailable": answered "true" or "false" on standard output.
    static std::vector<std::string> CacheStatusArguments();

    // The status answer read from the trimmed standard output ("true"/"false" in any letter case).
    static std::optional<bool> ReadCacheStatus(std::string_view standardOutput);
    // The error output of a tool that does not know the status query.
    static bool ReportsUnknownStatusQuery(std::string_view standardError);
    // The tool's code for a refused consent as this platform reports it (999, or its low 8 bits
    // where exit codes are 8 bits wide).
    static bool IsConsentRefusedExitCode(int exitCode);
    // A refused consent: that exit code with no output, or with the last line exactly the refusal line.
    static bool IsConsentRefused(int exitCode, const std::vector<std::string>& outputLines);

    // How the tool at `elevatorPath` caches rights, by its file name: "pkexec" has no caching run
    // at all, "sudo" caches with "-v" and cannot be asked for a cache status, any other tool (gsudo)
    // has a status-queryable cache.
    enum class CacheKind { None, Sudo, Queryable };
    static CacheKind CacheKindOf(std::string_view elevatorPath);
    // The caching run's arguments for the kind (empty for None).
    static std::vector<std::string> CachingArguments(CacheKind kind, std::int64_t processId);
};

} // namespace Lumapak::Core::Security
