#pragma once
// The engine's one process-wide log. Every message passes the secret redaction first.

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

struct LogEntry {
    std::string Content;
    int Severity = 0;
    std::chrono::system_clock::time_point Time;
    bool operator==(const LogEntry&) const = default;
};

// The caller's name is passed by every call (and defaults to the calling function) but is not
// recorded: only text, level and time are.
#define LUMAPAK_CALLER std::string_view caller = std::source_location::current().function_name()

class Logger {
public:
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

    static void AppendToSessionLog(std::string_view text);
    static bool RotateLogFileIfTooLarge(const std::filesystem::path& path, std::uint64_t limitBytes,
                                        std::chrono::milliseconds wait);
};

} // namespace Lumapak::Core::Logging
