#pragma once
// The in-memory record of one task a manager did for the engine: open from construction until
// Close, which stores the task's return code. A closed logger refuses further lines. Every stored
// line has passed the secret redaction; empty lines are never stored.
//
// One task writes a logger; the log views may read it meanwhile, so the readers return copies.

#include "Lumapak/Core/Runtime/Clock.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Logging {

class TaskLogger {
public:
    // The return code of a task that has not been closed.
    static constexpr std::int32_t UnfinishedReturnCode = -200;
    // A line list that grows beyond MaxLines is cut back to its newest TrimmedLines.
    static constexpr std::size_t MaxLines = 1256;
    static constexpr std::size_t TrimmedLines = 1000;

    virtual ~TaskLogger() = default;
    TaskLogger(const TaskLogger&) = delete;
    TaskLogger& operator=(const TaskLogger&) = delete;

    // Stores the code and the end time and closes the logger; closing again overwrites both.
    void Close(std::int32_t returnCode);

    bool IsOpen() const;
    std::int32_t ReturnCode() const;
    Core::Runtime::LocalTime StartTime() const;
    std::optional<Core::Runtime::LocalTime> EndTime() const;

protected:
    TaskLogger();

    // "ProcessTaskLogger" or "NativeTaskLogger", for the refusal's message.
    virtual const char* KindName() const = 0;

    // Appends each non-empty line, redacted, to `list`; raises InvalidOperationError when closed.
    void Append(std::vector<std::string>& list, std::span<const std::string> lines);
    // The same for a text split at each line feed.
    void AppendText(std::vector<std::string>& list, std::string_view text);
    std::vector<std::string> Read(const std::vector<std::string>& list) const;

private:
    void ThrowIfClosed() const;
    static void Add(std::vector<std::string>& list, std::string_view line);

    mutable std::mutex mutex_;
    std::int32_t returnCode_ = UnfinishedReturnCode;
    bool open_ = true;
    Core::Runtime::LocalTime start_;
    std::optional<Core::Runtime::LocalTime> end_;
};

} // namespace Lumapak::PackageEngine::Logging
