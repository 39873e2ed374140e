#include "Lumapak/Core/Logging/Logger.h"

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/SecretRedaction.h"
#include "Lumapak/Core/Text/Formats.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/FileSystem.h"
#include "Lumapak/Platform/NamedMutex.h"

#include <mutex>

namespace fs = std::filesystem;

namespace Lumapak::Core::Logging {

namespace {

struct EntryList {
    std::mutex lock;
    std::vector<LogEntry> entries;
};

EntryList& Entries() {
    // Never destroyed: code that runs at process exit (save hooks, late timers) may still log.
    static EntryList& list = *new EntryList;
    return list;
}

// Serialises the appends within the process, and guards the countdown.
struct SessionFile {
    std::mutex lock;
    int countdown = 0;
};

SessionFile& File() {
    static SessionFile& file = *new SessionFile;
    return file;
}

} // namespace

void Logger::Add(std::string_view message, int level, std::string_view) {
    std::string text = Redact(message);
    AppendToSessionLog(text);
    const auto now = std::chrono::system_clock::now();
    EntryList& list = Entries();
    std::lock_guard guard(list.lock);
    list.entries.push_back(LogEntry{std::move(text), level, now});
    if (list.entries.size() > MaxEntries) {
        // In one batch, so the list moves between 10000 and 11000 entries.
        list.entries.erase(list.entries.begin(),
                           list.entries.begin() + static_cast<std::ptrdiff_t>(list.entries.size() - TrimmedEntries));
    }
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

std::string Logger::Redact(std::string_view text) { return SecretRedaction::Redact(text); }

std::vector<LogEntry> Logger::GetLogs() {
    EntryList& list = Entries();
    std::lock_guard guard(list.lock);
    return list.entries;
}

fs::path Logger::SessionLogPath() { return Data::AppPaths::ScratchDirectory() / "session.log"; }

std::string Logger::SessionLogRotationMutexName() {
    // Per user: another account's programs rotate their own log and must not make ours wait.
    static const std::string& name =
        *new std::string("MorvaneSolutions.VKZUpdateManager.SessionLogRotation." + Platform::UserName());
    return name;
}

void Logger::AppendToSessionLog(std::string_view text) {
    try {
        // Outside the file lock: the scratch folder may depend on the portable decision, whose
        // own messages come back here.
        const fs::path path = SessionLogPath();
        std::error_code error;
        fs::create_directories(path.parent_path(), error);
        if (error) {
            return;
        }
        SessionFile& file = File();
        std::lock_guard guard(file.lock);
        if (--file.countdown < 0) {
            file.countdown = LinesBetweenSizeChecks;
            RotateLogFileIfTooLarge(path, SessionLogLimit, RotationWait);
        }
        std::string line;
        line.reserve(text.size() + 32);
        line.append("[").append(Text::FormatLogTime(std::chrono::system_clock::now())).append("] ");
        line.append(text).append("\r\n");
        (void)Platform::AppendToFile(path, line);
    } catch (...) {
        // The log has no one to tell; the entry still reaches the list.
    }
}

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
