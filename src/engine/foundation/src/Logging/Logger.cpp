// Placeholder until the full logger lands: keeps entries in memory only.
#include "Lumapak/Core/Logging/Logger.h"

#include "Lumapak/Core/Errors.h"

#include <mutex>

namespace Lumapak::Core::Logging {

namespace {
std::mutex gListLock;
std::vector<LogEntry> gEntries;
} // namespace

void Logger::Add(std::string_view message, int level, std::string_view) {
    std::lock_guard lock(gListLock);
    gEntries.push_back(LogEntry{Redact(message), level, std::chrono::system_clock::now()});
}
void Logger::Debug(std::string_view m, std::string_view c) { Add(m, LevelDebug, c); }
void Logger::Info(std::string_view m, std::string_view c) { Add(m, LevelInfo, c); }
void Logger::Warn(std::string_view m, std::string_view c) { Add(m, LevelWarn, c); }
void Logger::Error(std::string_view m, std::string_view c) { Add(m, LevelError, c); }
void Logger::Debug(const std::exception& e, std::string_view c) { Add(DescribeException(e), LevelDebug, c); }
void Logger::Warn(const std::exception& e, std::string_view c) { Add(DescribeException(e), LevelWarn, c); }
void Logger::Error(const std::exception& e, std::string_view c) { Add(DescribeException(e), LevelError, c); }
void Logger::Debug(const std::exception_ptr& e, std::string_view c) { Add(DescribeException(e), LevelDebug, c); }
void Logger::Warn(const std::exception_ptr& e, std::string_view c) { Add(DescribeException(e), LevelWarn, c); }
void Logger::Error(const std::exception_ptr& e, std::string_view c) { Add(DescribeException(e), LevelError, c); }
std::string Logger::Redact(std::string_view text) { return std::string(text); }
std::vector<LogEntry> Logger::GetLogs() {
    std::lock_guard lock(gListLock);
    return gEntries;
}
void Logger::AppendToSessionLog(std::string_view) {}
bool Logger::RotateLogFileIfTooLarge(const std::filesystem::path&, std::uint64_t, std::chrono::milliseconds) {
    return false;
}

} // namespace Lumapak::Core::Logging
