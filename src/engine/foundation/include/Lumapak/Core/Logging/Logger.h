#pragma once
// The engine's one process-wide log. Every message passes the secret redaction first, is appended
// to "session.log" in the folder set at start-up (the scratch folder: Data::AppPaths::
// UseScratchDirectoryForSessionLog), and is kept in a bounded in-memory list. The state lives in a
// LogSink: the process's own, or the one a ScopedLogSinkOverride points the front at.

#include "Lumapak/Core/Logging/LogEntry.h"
#include "Lumapak/Core/Logging/LogSink.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::Core::Logging {

// Numeric levels: 0 Debug, 1 Info, 2 notice (only through Add), 3 Warn, 4 Error.
inline constexpr int LevelDebug = 0;
inline constexpr int LevelInfo = 1;
inline constexpr int LevelNotice = 2;
inline constexpr int LevelWarn = 3;
inline constexpr int LevelError = 4;

// The caller's name is passed by every call (and defaults to the calling function) but is not
// recorded: only text, level and time are.
#if defined(__cpp_lib_source_location)
#define LUMAPAK_CALLER std::string_view caller = std::source_location::current().function_name()
#else
// Without std::source_location (clang 14 over libstdc++ 12, the fuzzing compiler) the builtin it
// is made of names the caller.
#define LUMAPAK_CALLER std::string_view caller = __builtin_FUNCTION()
#endif

class Logger {
public:
    // The list keeps up to MaxEntries entries; the one after that cuts it back to TrimmedEntries.
    static constexpr std::size_t MaxEntries = 11000;
    static constexpr std::size_t TrimmedEntries = 10000;
    // "session.log" is moved aside when it has reached this size, checked before the first line
    // and then before every 201st line.
    static constexpr std::uint64_t SessionLogLimit = 5 * 1024 * 1024;
    static constexpr int LinesBetweenSizeChecks = 200;
    static constexpr std::chrono::milliseconds RotationWait{1000};

    static void Add(std::string_view message, int level, LUMAPAK_CALLER);
    static void Debug(std::string_view message, LUMAPAK_CALLER);
    static void Info(std::string_view message, LUMAPAK_CALLER);
    static void Warn(std::string_view message, LUMAPAK_CALLER);
    static void Error(std::string_view message, LUMAPAK_CALLER);
    // The exception's full text (type and message) at the level.
    static void Debug(const std::exception& error, LUMAPAK_CALLER);
    static void Warn(const std::exception& error, LUMAPAK_CALLER);
    static void Error(const std::exception& error, LUMAPAK_CALLER);
    static void Debug(const std::exception_ptr& error, LUMAPAK_CALLER);
    static void Warn(const std::exception_ptr& error, LUMAPAK_CALLER);
    static void Error(const std::exception_ptr& error, LUMAPAK_CALLER);

    static std::string Redact(std::string_view text);
    // Snapshot of the in-memory entries, oldest first.
    static std::vector<LogEntry> GetLogs();

    // The process's own sink, which the front uses unless a ScopedLogSinkOverride is in place.
    static LogSink& ProcessSink();
    // The sink the front writes to now.
    static LogSink& CurrentSink();
    // Sets the folder of the process's "session.log" (once, at start-up); until then lines reach
    // the in-memory list only.
    static void SetSessionLogFolder(LogSink::FolderProvider provider);

    // The current sink's folder / "session.log" (empty when it has no folder).
    static std::filesystem::path SessionLogPath();
    // The cross-process mutex that serialises rotations of one user's "session.log".
    static std::string SessionLogRotationMutexName();

    // Appends "[time] text" + CR LF to the current sink's session log. Never raises: a failure
    // loses the line.
    static void AppendToSessionLog(std::string_view text);
    // Moves `path` to `path` + ".old" (replacing an older copy) when it has reached `limitBytes`,
    // under the rotation mutex waited for up to `wait`. False when nothing was moved, also when
    // the mutex stayed taken or anything failed.
    static bool RotateLogFileIfTooLarge(const std::filesystem::path& path, std::uint64_t limitBytes,
                                        std::chrono::milliseconds wait);
};

} // namespace Lumapak::Core::Logging
