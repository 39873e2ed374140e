#include "Lumapak/Core/Logging/Logger.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/SecretRedaction.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/FileSystem.h"
#include "Lumapak/Platform/NamedMutex.h"


namespace fs = std::filesystem;

namespace Lumapak::Core::Logging {

namespace {

Runtime::OverrideSlot<LogSink> gOverride;

} // namespace

LogSink& Logger::ProcessSink() {
    // Never destroyed: code that runs at process exit (save hooks, late timers) may still log.
    static LogSink& sink = *new LogSink;
    return sink;
}

LogSink& Logger::CurrentSink() {
    LogSink* sink = gOverride.Get();
    return sink != nullptr ? *sink : ProcessSink();
}

void Logger::SetSessionLogFolder(LogSink::FolderProvider provider) { ProcessSink().SetFolder(std::move(provider)); }

ScopedLogSinkOverride::ScopedLogSinkOverride(LogSink& sink) : ScopedOverride(gOverride, sink) {}

void Logger::Add(std::string_view message, int level, std::string_view) { CurrentSink().Add(Redact(message), level); }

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

std::string Logger::Redact(std::string_view text) { return SecretRedaction::Redact(text); }

std::vector<LogEntry> Logger::GetLogs() { return CurrentSink().Entries(); }

fs::path Logger::SessionLogPath() { return CurrentSink().SessionLogPath(); }

std::string Logger::SessionLogRotationMutexName() {
    // Per user: another account's programs rotate their own log and must not make ours wait.
    static const std::string& name =
        *new std::string("MorvaneSolutions.VKZUpdateManager.SessionLogRotation." + Platform::UserName());
    return name;
}

void Logger::AppendToSessionLog(std::string_view text) { CurrentSink().AppendToSessionLog(text); }

bool Logger::RotateLogFileIfTooLarge(const fs::path& path, std::uint64_t limitBytes, std::chrono::milliseconds wait) {
    try {
        std::error_code error;
        auto mutex = Platform::NamedMutex::Open(SessionLogRotationMutexName(), error);
        if (!mutex || !mutex->TryLockFor(wait)) {
            return false;
        }
        bool moved = false;
        const auto size = fs::file_size(path, error);
        if (!error && size >= limitBytes) {
            fs::path old = path;
            old += ".old";
            moved = !Platform::ReplaceFile(path, old);
        }
        mutex->Unlock();
        return moved;
    } catch (...) {
        return false;
    }
}

} // namespace Lumapak::Core::Logging
