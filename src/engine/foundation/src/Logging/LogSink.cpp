#include "Lumapak/Core/Logging/LogSink.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Text/Formats.h"
#include "Lumapak/Platform/FileSystem.h"

#include <chrono>
#include <mutex>

namespace fs = std::filesystem;

namespace Lumapak::Core::Logging {

struct LogSink::Impl {
    mutable std::mutex folderLock;
    FolderProvider folder;

    mutable std::mutex entriesLock;
    std::vector<LogEntry> entries;

    // Serialises the appends within the process and guards the open file and the countdown.
    std::mutex fileLock;
    int countdown = 0;
    fs::path openPath;
    Platform::AppendFile file;

    FolderProvider Folder() const {
        std::lock_guard guard(folderLock);
        return folder;
    }
};

LogSink::LogSink(FolderProvider folder) : impl_(std::make_unique<Impl>()) { impl_->folder = std::move(folder); }

LogSink::~LogSink() = default;

void LogSink::SetFolder(FolderProvider folder) {
    std::lock_guard guard(impl_->folderLock);
    impl_->folder = std::move(folder);
}

fs::path LogSink::SessionLogPath() const {
    const FolderProvider folder = impl_->Folder();
    return folder ? folder() / "session.log" : fs::path();
}

void LogSink::Add(std::string text, int level) {
    AppendToSessionLog(text);
    const auto now = std::chrono::system_clock::now();
    std::lock_guard guard(impl_->entriesLock);
    auto& entries = impl_->entries;
    entries.push_back(LogEntry{std::move(text), level, now});
    if (entries.size() > Logger::MaxEntries) {
        // In one batch, so the list moves between 10000 and 11000 entries.
        entries.erase(entries.begin(),
                      entries.begin() + static_cast<std::ptrdiff_t>(entries.size() - Logger::TrimmedEntries));
    }
}

std::vector<LogEntry> LogSink::Entries() const {
    std::lock_guard guard(impl_->entriesLock);
    return impl_->entries;
}

void LogSink::AppendToSessionLog(std::string_view text) {
    try {
        // Outside the file lock: the folder may depend on a decision whose own messages come back here.
        const fs::path path = SessionLogPath();
        if (path.empty()) {
            return;
        }
        Impl& state = *impl_;
        std::lock_guard guard(state.fileLock);
        if (state.file.IsOpen() && state.openPath.native() != path.native()) {
            state.file.Close();
        }
        std::error_code error;
        if (!state.file.IsOpen()) {
            error = Platform::CreatePrivateFolders(path.parent_path());
            if (error) {
                return;
            }
        }
        if (--state.countdown < 0) {
            state.countdown = Logger::LinesBetweenSizeChecks;
            Logger::RotateLogFileIfTooLarge(path, Logger::SessionLogLimit, Logger::RotationWait);
            // Moved aside by this process or by another one: the next write starts the new file.
            if (state.file.IsOpen() && !state.file.IsStillAt(path)) {
                state.file.Close();
            }
        }
        if (!state.file.IsOpen()) {
            state.file = Platform::AppendFile::Open(path, error);
            if (error) {
                return;
            }
            state.openPath = path;
        }
        std::string line;
        line.reserve(text.size() + 32);
        line.append("[").append(Text::FormatLogTime(std::chrono::system_clock::now())).append("] ");
        line.append(text).append("\r\n");
        (void)state.file.Append(line);
    } catch (...) {
        // The log has no one to tell; the entry still reaches the list.
    }
}

} // namespace Lumapak::Core::Logging
