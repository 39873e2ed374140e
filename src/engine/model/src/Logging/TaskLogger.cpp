#include "Lumapak/PackageEngine/Logging/TaskLogger.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"

namespace Lumapak::PackageEngine::Logging {

TaskLogger::TaskLogger() : start_(Core::Runtime::Clock::Current().LocalNow()) {}

void TaskLogger::Close(std::int32_t returnCode) {
    const auto now = Core::Runtime::Clock::Current().LocalNow();
    std::lock_guard guard(mutex_);
    returnCode_ = returnCode;
    end_ = now;
    open_ = false;
}

bool TaskLogger::IsOpen() const {
    std::lock_guard guard(mutex_);
    return open_;
}

std::int32_t TaskLogger::ReturnCode() const {
    std::lock_guard guard(mutex_);
    return returnCode_;
}

Core::Runtime::LocalTime TaskLogger::StartTime() const { return start_; }

std::optional<Core::Runtime::LocalTime> TaskLogger::EndTime() const {
    std::lock_guard guard(mutex_);
    return end_;
}

void TaskLogger::ThrowIfClosed() const {
    if (!open_) {
        throw Core::InvalidOperationError(std::string("Attempted to write log into an already-closed ") + KindName());
    }
}

void TaskLogger::Add(std::vector<std::string>& list, std::string_view line) {
    if (line.empty()) {
        return;
    }
    list.push_back(Core::Logging::Logger::Redact(line));
    if (list.size() > MaxLines) {
        list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(TrimmedLines));
    }
}

void TaskLogger::Append(std::vector<std::string>& list, std::span<const std::string> lines) {
    std::lock_guard guard(mutex_);
    ThrowIfClosed();
    for (const auto& line : lines) {
        Add(list, line);
    }
}

void TaskLogger::AppendText(std::vector<std::string>& list, std::string_view text) {
    std::lock_guard guard(mutex_);
    ThrowIfClosed();
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        Add(list, text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
}

std::vector<std::string> TaskLogger::Read(const std::vector<std::string>& list) const {
    std::lock_guard guard(mutex_);
    return list;
}

} // namespace Lumapak::PackageEngine::Logging
